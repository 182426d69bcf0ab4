/*
 * Packs the on flag behind a four-byte little-endian request type and hands the five bytes over as
 * a server job.
 */
#include "webcam/capture/webcam_start_stop.h"

#include "client/core/server_connection.h"
#include "foundation/bytes.h"
#include "transport/job_types.h"

namespace tavrin {

void send_start_stop_webcam(uint8_t on) {
  uint8_t job[start_stop_webcam_size];
  put_u32le(job, REQUEST_TYPE_START_STOP_WEBCAM);
  job[4] = on;
  put_server_job(4, job, sizeof job);
}

}  // namespace tavrin
