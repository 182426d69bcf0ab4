// server/world/unsit.h: getting an avatar up from the object it sits on.
//
// The seat is the session's seated flag and seat object id (session_state,
// server/core/sessions.h); the driving flag is in the slot's vehicle-control
// record (server/world/vehicle_control.h). They are read without a lock and
// cleared under the session lock, which the channel-0 relay also takes.
#pragma once
#include <cstdint>

namespace tavrin {

// Channel-6 thread, inside the caller's transaction: stops the avatar's
// animations; when it is seated, a vehicle it was driving (its seat
// object) stops being one, the seat is cleared, and the session gets
// EVENT_TYPE_UNSIT on channel 2. The appearance keeps no seat state of its
// own and worn objects are not parts of the vehicle, so nothing else of
// the appearance changes.
void unsit_session(uint32_t session);

// Stops every animation of the avatar that no worn object started (the
// avatar and its nearby sessions are told).
void stop_all_avatar_animations(uint32_t session);

}  // namespace tavrin
