// protocol/jobs_webcams.h: webcams: starting and stopping one, viewing
// another's (channel 2), and the pictures relayed through the server
// (channel 7). A session id is a u16: the session's generation plus its
// slot. See protocol/job_layout.h.
#pragma once
#include "protocol/job_layout.h"

namespace tavrin {

// ---- Direct viewing ----

#define TAVRIN_START_STOP_WEBCAM_FIELDS(FIELD) FIELD(on, 4, 1)
TAVRIN_FIXED_JOB(request_start_stop_webcam, REQUEST_TYPE_START_STOP_WEBCAM,
                 TAVRIN_START_STOP_WEBCAM_FIELDS)

#define TAVRIN_VIEW_WEBCAM_FIELDS(FIELD)        \
  FIELD(broadcaster, 4, 2) /* u16 session id */ \
  FIELD(option, 6, 1)
TAVRIN_FIXED_JOB(request_view_webcam, REQUEST_TYPE_VIEW_WEBCAM, TAVRIN_VIEW_WEBCAM_FIELDS)

// To both ends: the other end, and the address at which to reach it.
#define TAVRIN_VIEW_WEBCAM_EVENT_FIELDS(FIELD) \
  FIELD(peer, 4, 2) /* u16 session id */       \
  FIELD(option, 6, 1)                          \
  FIELD(you_broadcast, 7, 1)                   \
  FIELD(address, 8, 16)                        \
  FIELD(port, 24, 2) /* u16 */
TAVRIN_FIXED_JOB(event_view_webcam, EVENT_TYPE_VIEW_WEBCAM, TAVRIN_VIEW_WEBCAM_EVENT_FIELDS)

// To the sessions nearby: a webcam turned on (1) or off (0).
#define TAVRIN_WEBCAM_AVAILABLE_FIELDS(FIELD)   \
  FIELD(broadcaster, 4, 2) /* u16 session id */ \
  FIELD(on, 6, 1)
TAVRIN_FIXED_JOB(event_webcam_available, EVENT_TYPE_WEBCAM_AVAILABLE, TAVRIN_WEBCAM_AVAILABLE_FIELDS)

// ---- Relayed pictures ----

// `counter`: the picture counter last seen (0 at first).
#define TAVRIN_ASK_RELAY_IMAGE_FIELDS(FIELD)    \
  FIELD(broadcaster, 4, 2) /* u16 session id */ \
  FIELD(counter, 6, 4) /* u32 */
TAVRIN_FIXED_JOB(request_ask_relay_image, REQUEST_TYPE_ASK_RELAY_IMAGE, TAVRIN_ASK_RELAY_IMAGE_FIELDS)
// The picture's bytes follow the head (none when withheld).
TAVRIN_VARIABLE_JOB(reply_ask_relay_image, REPLY_TYPE_ASK_RELAY_IMAGE, TAVRIN_ASK_RELAY_IMAGE_FIELDS)

TAVRIN_FIXED_JOB(request_relay_image, REQUEST_TYPE_RELAY_IMAGE, TAVRIN_NO_JOB_FIELDS)
// The picture's bytes follow the type.
TAVRIN_VARIABLE_JOB(reply_relay_image, REPLY_TYPE_RELAY_IMAGE, TAVRIN_NO_JOB_FIELDS)

}  // namespace tavrin
