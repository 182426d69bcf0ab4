// client/core/client_events.h: the client event queue, the locked FIFO of
// `client_event` records by which the network handlers tell the render
// thread about avatars (new skin, shape, attachments, webcam...). The render
// thread drains it once per frame.
//
// A record: kind, the session of the avatar concerned, then the kind's data
// bytes in the order the kind defines.
//
// Any thread pushes; the drain takes everything queued so far.
#pragma once
#include <cstdint>
#include <vector>

namespace tavrin {

enum client_event_kind : int32_t {
  client_event_avatar_moved = 0,      // {36-byte move record}
  client_event_avatar_gone = 1,
  client_event_people_list = 4,
  client_event_new_skin = 7,
  client_event_skin_slot = 8,
  client_event_skin_atlas = 9,
  client_event_new_shape = 10,
  client_event_new_attachment = 12,
  client_event_attachment_change = 13,
  client_event_webcam_available = 14,
  client_event_view_webcam = 15,
  client_event_webcam_picture = 16,   // {picture width u32, height u32, connection i32, RGBA pixels}
  client_event_stop_seeing_webcams = 18,
  client_event_new_animation_override = 19,
  client_event_voice_level = 20,
  client_event_attachment_animation = 21,
};

struct client_event {
  int32_t kind = 0;
  uint16_t session = 0;
  std::vector<uint8_t> data;
};

void push_client_event(client_event event);
std::vector<client_event> take_client_events();
// Drops the waiting events of one kind (the others keep their order).
void drop_client_events(int32_t kind);

}  // namespace tavrin
