// server/world/dropped_images.h: a picture that a user dropped onto an
// object, handed to the object's scripts.
//
// REQUEST_TYPE_EVENT_DROP_IMAGE (49 bytes): type; the picture's signature
// (16) at 4; the object id at 20; a signed byte at 24 and two 12-byte values
// at 25 and 37 (the client's hit position and direction, passed on as they
// came). Every running script of the object that handles it gets event 12
// with 60 bytes: the user's signature, the picture's signature, the signed
// byte widened to 32 bits, then the two 12-byte values; the user's rank in
// the domain of the object's area must be 0 or more. An observer's drop
// (administrator flag 3) is ignored. The session's activity mask gets
// 0x8000.
//
// Channel-6 thread; the queueing has its own transaction.
#pragma once
#include <cstdint>

namespace tavrin {

constexpr uint32_t script_event_drop_image = 12;
constexpr uint32_t drop_image_event_size = 60;
constexpr uint32_t activity_image_dropped = 0x8000;

// Always 0.
int32_t treat_request_event_drop_image(uint8_t channel, uint32_t session, const uint8_t* job);

}  // namespace tavrin
