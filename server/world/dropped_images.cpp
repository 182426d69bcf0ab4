/*
 * Turns a dropped-picture request into a script event for the object named in the job, and records
 * the drop in the session's activity.
 */
#include "server/world/dropped_images.h"

#include <cstring>

#include "foundation/bytes.h"
#include "protocol/jobs_scripts.h"
#include "server/core/object_events.h"
#include "server/core/sessions.h"
#include "server/world/object_request_frame.h"

namespace tavrin {

namespace {

using drop = request_event_drop_image;

// The fields start at 0, 16, 32, 36 and 48 without gaps and the last one ends at 60, so the
// caller's uninitialised buffer is filled completely.
void build_drop_event(const uint8_t user[16], const uint8_t* job,
                      uint8_t data[drop_image_event_size]) {
  std::memcpy(data, user, 16);
  std::memcpy(data + 16, job + drop::picture, 16);
  // The cast through int8_t keeps the sign: 0xFF becomes -1, not 255.
  put_i32le(data + 32, int32_t(int8_t(job[drop::value])));
  std::memcpy(data + 36, job + drop::position, 12);
  std::memcpy(data + 48, job + drop::direction, 12);
}

}  // namespace

int32_t treat_request_event_drop_image(uint8_t, uint32_t session, const uint8_t* job) {
  const session_state& s = session_of(session);
  if (s.admin_flag(admin_flag_hidden)) return 0;
  uint8_t data[drop_image_event_size];
  build_drop_event(s.at(session_signature), job, data);
  script_event e;
  e.event = script_event_drop_image;
  e.length = sizeof data;
  e.data = data;
  e.own_transaction = true;
  queue_object_event(s.at(session_signature), get_u32le(job + drop::object), e);
  note_object_activity(session, activity_image_dropped);
  return 0;
}

}  // namespace tavrin
