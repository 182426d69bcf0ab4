// server/world/appearance_requests.h: the user's changes to its avatar's
// appearance (channel 6): the six skins, the body shape and the animation
// overrides, the stop of every animation after a teleport, and the notice
// that all clothes were sent.
//
// A SET request names a container: when the server stores it, the value is
// taken and the nearby sessions hear it on channel 2; when it does not, the
// user is told which one is missing (SKIN_UNKNOWN, SHAPE_UNKNOWN,
// ANIMATION_OVERRIDE_UNKNOWN on the request's channel), the previous value
// stays, and a missing skin or override keeps the clothes from being ready
// until a later request for that slot succeeds.
//
// Handlers return 0, or -1 to have the session disconnected: the session is
// not valid, or a skin slot of 6 or more or an override slot of 9 or more.
//
// Threads: the channel-6 thread. Each handler opens its own transactions
// and takes the session lock around the records; neither is held by the
// caller.
#pragma once
#include <cstdint>

namespace tavrin {

// REQUEST_TYPE_SET_SKIN, 24 bytes: +4 u32 skin slot; +8 picture signature.
int32_t treat_request_set_skin(uint8_t channel, uint32_t session, const uint8_t* job);
// REQUEST_TYPE_SET_SHAPE, 20 bytes: +4 shape signature.
int32_t treat_request_set_shape(uint8_t channel, uint32_t session, const uint8_t* job);
// REQUEST_TYPE_SET_ANIMATION_OVERRIDE, 24 bytes: +4 u32 override slot;
// +8 animation signature (null clears the slot).
int32_t treat_request_set_animation_override(uint8_t channel, uint32_t session,
                                             const uint8_t* job);
// REQUEST_TYPE_STOP_ALL_ANIMATIONS_AFTER_TELEPORT, 4 bytes: every animation
// not started by an attachment and the personal animation stop; a vehicle
// the user controls is let go (its seat script hears AVATAR_UNSITS).
int32_t treat_request_stop_all_animations_after_teleport(uint8_t channel, uint32_t session,
                                                         const uint8_t* job);
// REQUEST_TYPE_ALL_CLOTHES_SENT, any size: always 0, no validity test.
int32_t treat_request_all_clothes_sent(uint32_t session);

// Releases the scripts waiting for the avatar's clothes once all were sent
// and no skin or override is still missing (and they were not released
// already).
void check_clothes_ready(uint32_t slot);

}  // namespace tavrin
