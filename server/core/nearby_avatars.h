// server/core/nearby_avatars.h: what the chat relay and the webcam notices
// ask the world about avatars near each other: whether a session's avatar
// is relayed, its neighbours by coarse distance, and distances in metres
// less the move relay's tolerance.
//
// The world installs its own view (set_nearby_avatars); until then the
// core's view answers from the session places and from neighbour lists
// that the world (or a test) fills with place_neighbour. Its tolerance is
// 0 (avatars have no parent objects yet).
//
// Threads: every call runs with the session lock held by the caller.
#pragma once
#include <cstdint>

#include "server/core/neighbours.h"

namespace tavrin {

class nearby_avatars {
 public:
  virtual ~nearby_avatars() = default;
  // Whether the session's relay record is in its relaying state.
  virtual bool is_relayed(uint32_t session) = 0;
  // The session's neighbours; nullptr when it has none.
  virtual const neighbour_set* neighbours_of(uint32_t session) = 0;
  // Metres between two avatars, less the tolerance, at least 0.
  virtual double distance_between_avatars(uint32_t a, uint32_t b) = 0;
  // Metres from a place (x, y, z, 24.8 fixed point) to an avatar, less the
  // tolerance, at least 0.
  virtual double distance_to_avatar(const uint8_t position[12], uint32_t b) = 0;
};

nearby_avatars& nearby_avatar_view();
// nullptr restores the core's view.
void set_nearby_avatars(nearby_avatars* view);

// The core's view: marks a session relayed, sets one directed neighbour
// entry, or forgets a session.
void set_session_relayed(uint32_t session, bool relayed);
void place_neighbour(uint32_t session, uint32_t neighbour, uint32_t coarse_distance);
void forget_nearby_session(uint32_t session);

// Calls visit(s) for each session near the avatar (the appearance range of
// its neighbour list, increasing distance), at most 1024; under the
// session lock.
template <class Visit>
void for_each_nearby_session(uint32_t session, Visit visit);

// Metres of a 24.8 fixed-point coordinate.
inline double place_metres(uint32_t v) { return double(v >> 8) / 1000.0; }

}  // namespace tavrin

#include "server/core/sessions.h"

namespace tavrin {

template <class Visit>
void for_each_nearby_session(uint32_t session, Visit visit) {
  section_guard guard(session_lock());
  const neighbour_set* set = nearby_avatar_view().neighbours_of(session);
  if (!set) return;
  uint32_t n = 0;
  for (const auto& [distance, other] : set->by_distance) {
    if (distance >= appearance_leave_above || n++ >= session_slot_count) break;
    visit(other);
  }
}

}  // namespace tavrin
