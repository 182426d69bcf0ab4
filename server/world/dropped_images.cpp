#include "server/world/dropped_images.h"

#include <cstring>

#include "foundation/bytes.h"
#include "server/core/object_events.h"
#include "server/core/sessions.h"
#include "server/world/object_request_frame.h"

namespace tavrin {

namespace {

// Offsets of the request.
enum : uint32_t {
  drop_picture = 4,
  drop_object = 20,
  drop_value = 24,
  drop_position = 25,
  drop_direction = 37,
};

void build_drop_event(const uint8_t user[16], const uint8_t* job,
                      uint8_t data[drop_image_event_size]) {
  std::memcpy(data, user, 16);
  std::memcpy(data + 16, job + drop_picture, 16);
  put_i32le(data + 32, int32_t(int8_t(job[drop_value])));
  std::memcpy(data + 36, job + drop_position, 12);
  std::memcpy(data + 48, job + drop_direction, 12);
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
  queue_object_event(s.at(session_signature), get_u32le(job + drop_object), e);
  note_object_activity(session, activity_image_dropped);
  return 0;
}

}  // namespace tavrin
