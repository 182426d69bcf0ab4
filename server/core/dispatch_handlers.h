// server/core/dispatch_handlers.h: the shapes of the server's job handlers.
//
// A handler returns 0 or more when it handled the job and a negative value
// to have the session disconnected. Its arguments follow the form of its row
// in server/core/dispatch_list.h: the channel number, the session (the
// connection number 0..1023), then the job's bytes in the row's shape. The
// dispatcher has checked the job's size against the row before the call, so
// a handler may read every byte its size rule promises, and the sender
// against the row's peer rule: the handler of a `session` row may count on a
// logged-in session, that of a `server` row on this server's poll
// connection.
//
// A stand-in handler serves any row whatever its form: it receives the row
// itself instead of the job's bytes (the start-up binds one to every row
// that no subsystem serves yet).
//
// Each handler runs on the thread of its channel only; handlers of one
// channel never run at the same time.
#pragma once
#include <cstdint>

namespace tavrin {

struct dispatch_row;

using fixed_job_handler = int32_t(uint8_t channel, uint32_t session, const uint8_t* job);
using sized_job_handler = int32_t(uint8_t channel, uint32_t session, uint32_t size,
                                  const uint8_t* job);
using after_type_job_handler = int32_t(uint8_t channel, uint32_t session, uint32_t size,
                                       const uint8_t* bytes);
using kind_byte_job_handler = int32_t(uint8_t channel, uint32_t session, uint8_t kind,
                                      uint32_t size, const uint8_t* bytes);
using value_and_kind_job_handler = int32_t(uint8_t channel, uint32_t session, uint32_t value,
                                           uint8_t kind, uint32_t size, const uint8_t* bytes);
using session_only_job_handler = int32_t(uint32_t session);
using stand_in_job_handler = int32_t(const dispatch_row& row, uint8_t channel, uint32_t session);

}  // namespace tavrin
