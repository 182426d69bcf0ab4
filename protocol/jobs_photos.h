// protocol/jobs_photos.h: photos (pictures stored as containers, named by
// the signature of their bytes) handed to the server and fetched from it or
// from another server. See protocol/job_layout.h.
#pragma once
#include "protocol/job_layout.h"

namespace tavrin {

// The picture's bytes (at most 1048576) follow the head of the three jobs
// that hand a photo in.
#define TAVRIN_PUT_PHOTO_FIELDS(FIELD) FIELD(signature, 4, 16) /* of the picture's bytes */
TAVRIN_VARIABLE_JOB(request_put_photo2, REQUEST_TYPE_PUT_PHOTO2, TAVRIN_PUT_PHOTO_FIELDS)
TAVRIN_VARIABLE_JOB(request_put_photo4, REQUEST_TYPE_PUT_PHOTO4, TAVRIN_PUT_PHOTO_FIELDS)
TAVRIN_VARIABLE_JOB(request_sendme_photo, REQUEST_TYPE_SENDME_PHOTO, TAVRIN_PUT_PHOTO_FIELDS)

#define TAVRIN_GET_PHOTO_FIELDS(FIELD) \
  FIELD(tag, 4, 4) /* echoed */        \
  FIELD(signature, 8, 16)
TAVRIN_FIXED_JOB(request_get_photo, REQUEST_TYPE_GET_PHOTO, TAVRIN_GET_PHOTO_FIELDS)
// The picture's bytes follow the head (none when it is not stored).
TAVRIN_VARIABLE_JOB(reply_get_photo, REPLY_TYPE_GET_PHOTO, TAVRIN_GET_PHOTO_FIELDS)

// Asks the client to hand in the photo of the signature (REQUEST_TYPE_SENDME_PHOTO).
#define TAVRIN_SENDME_PHOTO_EVENT_FIELDS(FIELD) FIELD(signature, 4, 16)
TAVRIN_FIXED_JOB(event_sendme_photo, EVENT_TYPE_SENDME_PHOTO, TAVRIN_SENDME_PHOTO_EVENT_FIELDS)

}  // namespace tavrin
