// server/world/personal_animation_requests.h: the user's requests for its
// personal animation (server/world/personal_animation.h).
//
// SET_PERSONAL_ANIMATION checks that animation_a and then animation_b
// (animation containers; null counts as present) are stored, each in a
// transaction of its own, touching the stored ones; with both present the
// animation starts, else EVENT_TYPE_PERSONAL_ANIMATION_UNKNOWN goes back
// with the request's fields and one byte per missing animation. Either way
// the session's activity mask gets its personal-animation bit. Always 0.
//
// AUTHORIZATION_PERSONAL_ANIMATION_GRANTED: the session agrees to play with
// the asker; a consent for an asker that no longer waits for this session
// is ignored. Always 0.
//
// Channel-6 thread; the caller holds neither the session lock nor a
// transaction.
#pragma once
#include <cstdint>

namespace tavrin {

constexpr uint32_t activity_personal_animation = 0x4000;

int32_t treat_request_set_personal_animation(uint8_t channel, uint32_t session,
                                             const uint8_t* job);
int32_t treat_request_authorization_personal_animation_granted(uint8_t channel, uint32_t session,
                                                               const uint8_t* job);

}  // namespace tavrin
