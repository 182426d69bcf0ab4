// server/world/object_errors.h: the refusal that every object request
// answers with, EVENT_TYPE_OBJECT_ERROR {refused request type, code}.
//
// Codes: 1 the area's weight quota is full, 2 no right, 3 the area is not
// listened to or its domain is blocked, 4 no such object, 5 the object was
// deleted; the mesh requests add 6 and 7.
#pragma once

#include <cstdint>

namespace tavrin {

constexpr uint32_t object_error_event_size = 12;

// Puts EVENT_TYPE_OBJECT_ERROR to one session on the channel.
void send_object_error(uint8_t channel, uint32_t session, uint32_t request_type, uint32_t code);

}  // namespace tavrin
