// server/world/pushes.h: a client pushing another avatar, or the driver of
// a vehicle, with vectors that the pushing client computed. The server only
// forwards them, on channel 0.
//
// A push whose vectors hold a value that is not a finite float is dropped
// (with a trace line): the receiving client would not survive it.
#pragma once
#include <cstdint>

namespace tavrin {

// REQUEST_TYPE_PUSH_AVATAR, 18 bytes: type, slot of the pushed avatar
// (u16), push vector (3 floats). The pushed session gets
// EVENT_TYPE_PUSH_AVATAR {type, pusher's account signature, vector, 1}
// unless it is not a valid session or the pusher is hidden. Always 0.
int32_t treat_request_push_avatar(uint8_t channel, uint32_t session, const uint8_t* job);

// REQUEST_TYPE_PUSH_VEHICLE, 32 bytes: type, vehicle id, two vectors of 3
// floats. The vehicle's driver (the first valid session driving it with
// control granted) gets EVENT_TYPE_PUSH_VEHICLE {type, the two vectors}.
// -1 when the pusher is not valid, else 0.
int32_t treat_request_push_vehicle(uint8_t channel, uint32_t session, const uint8_t* job);

}  // namespace tavrin
