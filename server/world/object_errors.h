// server/world/object_errors.h: the refusal that every object request
// answers with, EVENT_TYPE_OBJECT_ERROR {refused request type, code}.
#pragma once

#include <cstdint>

#include "protocol/jobs_objects.h"

namespace tavrin {

constexpr uint32_t object_error_event_size = event_object_error::size;

// Codes of EVENT_TYPE_OBJECT_ERROR.
constexpr uint32_t object_error_quota_full = 1;
constexpr uint32_t object_error_no_right = 2;
constexpr uint32_t object_error_not_listening = 3;  // or the area's domain is blocked
constexpr uint32_t object_error_not_found = 4;
constexpr uint32_t object_error_deleted = 5;
constexpr uint32_t object_error_bad_mesh = 6;  // bad part number, too many parts, mesh not stored
constexpr uint32_t object_error_locked = 7;
constexpr uint32_t object_error_payment_failed = 9;

// Puts EVENT_TYPE_OBJECT_ERROR to one session on the channel.
void send_object_error(uint8_t channel, uint32_t session, uint32_t request_type, uint32_t code);

}  // namespace tavrin
