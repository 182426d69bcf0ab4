#include "server/core/nearby_avatars.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "foundation/bytes.h"
#include "server/core/session_places.h"

namespace tavrin {

namespace {

double metres_between(const uint8_t a[12], const uint8_t b[12]) {
  double dx = place_metres(get_u32le(a)) - place_metres(get_u32le(b));
  double dy = place_metres(get_u32le(a + 4)) - place_metres(get_u32le(b + 4));
  double dz = place_metres(get_u32le(a + 8)) - place_metres(get_u32le(b + 8));
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

class session_place_view : public nearby_avatars {
 public:
  bool is_relayed(uint32_t session) override { return session < session_count && relayed_[session]; }
  const neighbour_set* neighbours_of(uint32_t session) override {
    return session < session_count ? &sets_[session] : nullptr;
  }
  double distance_between_avatars(uint32_t a, uint32_t b) override {
    uint8_t place_a[place_size], place_b[place_size];
    get_session_position(a, place_a);
    get_session_position(b, place_b);
    return metres_between(place_a, place_b);
  }
  double distance_to_avatar(const uint8_t position[12], uint32_t b) override {
    uint8_t place_b[place_size];
    get_session_position(b, place_b);
    return metres_between(position, place_b);
  }

  bool relayed_[session_count] = {};
  neighbour_set sets_[session_count];
};

session_place_view& core_view() {
  static session_place_view view;
  return view;
}

std::atomic<nearby_avatars*> installed{nullptr};

}  // namespace

nearby_avatars& nearby_avatar_view() {
  nearby_avatars* view = installed.load(std::memory_order_acquire);
  return view ? *view : core_view();
}

void set_nearby_avatars(nearby_avatars* view) { installed.store(view, std::memory_order_release); }

void set_session_relayed(uint32_t session, bool relayed) {
  section_guard guard(session_lock());
  core_view().relayed_[session] = relayed;
}

void place_neighbour(uint32_t session, uint32_t neighbour, uint32_t coarse_distance) {
  section_guard guard(session_lock());
  neighbour_set& set = core_view().sets_[session];
  if (!set.update(neighbour, coarse_distance)) set.insert(neighbour, coarse_distance);
}

void forget_nearby_session(uint32_t session) {
  section_guard guard(session_lock());
  core_view().relayed_[session] = false;
  core_view().sets_[session].clear();
  for (neighbour_set& set : core_view().sets_) set.erase(session);
}

}  // namespace tavrin
