/*
 * Keeps the current view in one atomic pointer and gives callers a reference, falling back to a
 * built-in view while the pointer is null. Release on store and acquire on load let another thread
 * use a view that was fully built before it was installed. The pointer is not owned.
 */
#include "server/core/nearby_avatars.h"

#include <atomic>

namespace tavrin {

namespace {

// Before the world binds its steps: nobody is relayed.
class no_relay_view : public nearby_avatars {
 public:
  bool is_relayed(uint32_t) override { return false; }
  const neighbour_set* neighbours_of(uint32_t) override { return nullptr; }
  double distance_between_avatars(uint32_t, uint32_t) override { return 0; }
  double distance_to_avatar(const uint8_t*, uint32_t) override { return 0; }
  std::vector<uint32_t> nearby_sessions(uint32_t, uint32_t) override { return {}; }
};

no_relay_view& core_view() {
  static no_relay_view view;
  return view;
}

std::atomic<nearby_avatars*> installed{nullptr};

}  // namespace

nearby_avatars& nearby_avatar_view() {
  nearby_avatars* view = installed.load(std::memory_order_acquire);
  return view ? *view : core_view();
}

void set_nearby_avatars(nearby_avatars* view) { installed.store(view, std::memory_order_release); }

}  // namespace tavrin
