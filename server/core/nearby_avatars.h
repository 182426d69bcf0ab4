// server/core/nearby_avatars.h: what the chat relay and the webcam notices
// ask the world about avatars near each other: whether a session's avatar
// is relayed, its neighbours by coarse distance, and distances in metres
// less the move relay's tolerance.
//
// The world installs its view (set_nearby_avatars) when it binds its
// steps; without it no avatar is relayed.
//
// Threads: is_relayed, neighbours_of and nearby_sessions run with the
// session lock held by the caller. The two distances run without it: they
// take it to copy the moves and release it before they resolve seats,
// which reads the database (whose lock comes before the session lock).
#pragma once
#include <cstdint>
#include <vector>

#include "server/core/neighbours.h"

namespace tavrin {

class nearby_avatars {
 public:
  virtual ~nearby_avatars() = default;
  // Whether the session's relay record is in its relaying state.
  virtual bool is_relayed(uint32_t session) = 0;
  // The session's neighbours; nullptr when it has none.
  virtual const neighbour_set* neighbours_of(uint32_t session) = 0;
  // Metres between two avatars, seated ones at their seats' places, less
  // the tolerance, at least 0.
  virtual double distance_between_avatars(uint32_t a, uint32_t b) = 0;
  // Metres from a place (x, y, z, 24.8 fixed point) to an avatar, a seated
  // one at its seat's place, less the tolerance, at least 0.
  virtual double distance_to_avatar(const uint8_t position[12], uint32_t b) = 0;
  // The sessions near the avatar, nearest first, at most max.
  virtual std::vector<uint32_t> nearby_sessions(uint32_t session, uint32_t max) = 0;
};

nearby_avatars& nearby_avatar_view();
// nullptr restores the core's view.
void set_nearby_avatars(nearby_avatars* view);

// Calls visit(s) for each session near the avatar (nearest first, at most
// 1024, as the installed view lists them); under the session lock.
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
  for (uint32_t other : nearby_avatar_view().nearby_sessions(session, session_slot_count))
    visit(other);
}

}  // namespace tavrin
