// client/core/chat_intake.h: the chat intake queue, where the chat channel
// leaves every received line for the conversation window.
//
// chat_event_record is the element of the chat queues:
//   kind          0 a chat line, 1 a session's information changed
//   window        the conversation window's index (always 0)
//   position      the speaker's world position (object lines), else zero
//   line_kind     0 avatar, 1 object, 2 attachment, 3 flooding notice
//   session       the speaking avatar (the wearer, the flooder); 0xFFFF for
//                 object lines
//   object_id     object lines: the object (-1: heard everywhere); else 0
//   sender_name   the 8-bit name of an object or attachment, else zero
//   text          the received UTF-16 text
//   color         low 24 bits the colour 0x00BBGGRR, top 8 bits the style
//   volume        0 whisper, 2 normal, 3 shout
//   info_session  kind 1: the session whose lines change
//
// Threads: the chat channel pushes, the render thread takes; the queue has
// its own lock and the pending flag tells that records wait.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace tavrin {

struct chat_event_record {
  int32_t kind = 0;
  int32_t window = 0;
  std::array<uint8_t, 12> position{};
  int32_t line_kind = 0;
  uint16_t session = 0;
  int32_t object_id = 0;
  std::array<uint8_t, 32> sender_name{};
  std::u16string text;
  uint32_t color = 0;
  int32_t volume = 0;
  uint16_t info_session = 0;
};

extern std::atomic<bool> chat_events_pending;

void push_chat_event(chat_event_record record);
// 0 and the oldest record, or -1 and a zeroed record when none waits.
int32_t take_chat_event(chat_event_record& record);
void clear_chat_intake();

}  // namespace tavrin
