// client/core/channel3_events.h: the chat channel's handlers.
//
// The four chat lines become chat_event_records on the chat intake queue
// (chat_intake.h); a line whose size breaks its rule (text of an odd
// length, too long or too short) is refused (-1, the connection drops), and
// one whose volume is outside 0..3 is dropped with a trace line. Object and
// attachment lines carry the fixed object colour with style 0; a flooding
// notice has no text, its own colour and volume 2.
//
// An avatar that left becomes an avatar-gone record of the scene's avatar
// queue and its basic information expires 60 s later. An earthquake sets
// the earthquake state that the camera step reads.
//
// Threads: the channel-3 thread writes; the earthquake state has its lock.
#pragma once
#include <cstdint>

namespace tavrin {

constexpr uint32_t object_chat_colour = 0xB4D2F6;
constexpr uint32_t flooding_chat_colour = 0x8080FF;
constexpr int32_t flooding_chat_volume = 2;

struct earthquake_state {
  uint32_t end_ms = 0;  // client clock
  float strength = 0;
  bool active = false;
  uint32_t serial = 0;  // advances with every start
};
earthquake_state copy_earthquake();
void reset_earthquake();

int32_t treat_event_avatar_disconnected(uint8_t, uint32_t, const uint8_t* job, uint32_t size);
int32_t treat_event_receive_chat_line(uint8_t, uint32_t, const uint8_t* job, uint32_t size);
int32_t treat_event_receive_chat_line_from_object(uint8_t, uint32_t, const uint8_t* job, uint32_t size);
int32_t treat_event_receive_chat_line_from_attachment(uint8_t, uint32_t, const uint8_t* job, uint32_t size);
int32_t treat_event_receive_chat_flooding_complaint(uint8_t, uint32_t, const uint8_t* job, uint32_t size);
int32_t treat_event_start_earthquake(uint8_t, uint32_t, const uint8_t* job, uint32_t size);

}  // namespace tavrin
