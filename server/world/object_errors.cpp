/*
 * Builds the refusal in a small fixed buffer, the job type first, then the refused request's type
 * and the code, and puts it to the one session that asked.
 */
#include "server/world/object_errors.h"

#include "foundation/bytes.h"
#include "protocol/jobs_objects.h"
#include "server/core/dispatch_io.h"
#include "transport/job_types.h"

namespace tavrin {

void send_object_error(uint8_t channel, uint32_t session, uint32_t request_type, uint32_t code) {
  uint8_t event[object_error_event_size];
  put_u32le(event, EVENT_TYPE_OBJECT_ERROR);
  put_u32le(event + event_object_error::request_type, request_type);
  put_u32le(event + event_object_error::reason, code);
  server_io().put_job(channel_number{channel}, connection_number{session}, event, sizeof event);
}

}  // namespace tavrin
