// protocol/jobs_chat.h: the public chat line of channel 3 and the events
// that relay it. Texts are UTF-16 units following the head. See
// protocol/job_layout.h.
#pragma once
#include "protocol/job_layout.h"

namespace tavrin {

// At most 512 text units follow the head. Bit 0x20 of `style` mutes the
// flooding complaint; volume 0 whispers, 3 shouts.
#define TAVRIN_SEND_PUBLIC_CHAT_LINE_FIELDS(FIELD) \
  FIELD(position, 4, 12) /* the sender's */        \
  FIELD(colour, 16, 3)                             \
  FIELD(style, 19, 1)                              \
  FIELD(volume, 20, 4) /* i32 */
TAVRIN_VARIABLE_JOB(request_send_public_chat_line, REQUEST_TYPE_SEND_PUBLIC_CHAT_LINE,
                    TAVRIN_SEND_PUBLIC_CHAT_LINE_FIELDS)

// The request's colour, style and volume as they came, then its text.
#define TAVRIN_RECEIVE_CHAT_LINE_FIELDS(FIELD) \
  FIELD(session_id, 4, 2) /* u16, the sender's */ \
  FIELD(colour_and_style, 6, 4)                \
  FIELD(volume, 10, 4)
TAVRIN_VARIABLE_JOB(event_receive_chat_line, EVENT_TYPE_RECEIVE_CHAT_LINE,
                    TAVRIN_RECEIVE_CHAT_LINE_FIELDS)

#define TAVRIN_RECEIVE_CHAT_FLOODING_COMPLAINT_FIELDS(FIELD) \
  FIELD(session_id, 4, 2) /* u16, the sender's */
TAVRIN_FIXED_JOB(event_receive_chat_flooding_complaint, EVENT_TYPE_RECEIVE_CHAT_FLOODING_COMPLAINT,
                 TAVRIN_RECEIVE_CHAT_FLOODING_COMPLAINT_FIELDS)

// An object's line (or the server's, object -1): the text's UTF-16 units
// (at most 1024) follow the head.
#define TAVRIN_RECEIVE_CHAT_LINE_FROM_OBJECT_FIELDS(FIELD) \
  FIELD(object_id, 4, 4) /* i32, -1: no place */          \
  FIELD(position, 8, 12)                                   \
  FIELD(name, 20, 32) /* 8-bit text */                     \
  FIELD(volume, 52, 4) /* i32 */
TAVRIN_VARIABLE_JOB(event_receive_chat_line_from_object, EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_OBJECT,
                    TAVRIN_RECEIVE_CHAT_LINE_FROM_OBJECT_FIELDS)

// A worn object's line: the wearer's session and the object's name; the
// text's UTF-16 units (at most 1024) follow the head.
#define TAVRIN_RECEIVE_CHAT_LINE_FROM_ATTACHMENT_FIELDS(FIELD) \
  FIELD(session_id, 4, 2) /* u16, the wearer's */              \
  FIELD(name, 6, 32)      /* 8-bit text */                     \
  FIELD(volume, 38, 4)    /* i32 */
TAVRIN_VARIABLE_JOB(event_receive_chat_line_from_attachment, EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_ATTACHMENT,
                    TAVRIN_RECEIVE_CHAT_LINE_FROM_ATTACHMENT_FIELDS)

}  // namespace tavrin
