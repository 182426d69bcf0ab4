// chat/conversation_timer.h: the conversation's animation timer, watched by
// the chat edition's frame step.
//
//   arm_conversation_timer  after a full redraw with animated pictures on
//                           screen: the deadline is now + the soonest wait,
//                           at least 50 ms
//   render_timed_notify     the frame step: once the deadline has passed
//                           (an unsigned 32-bit difference below
//                           0x7FFFFFFF) the flag is cleared and the
//                           conversation notified with 400
//
// Threads: armed on the window thread, watched on the frame thread (atomic).
#pragma once
#include <cstdint>

namespace tavrin {

constexpr uint32_t shortest_animation_wait_ms = 50;

void arm_conversation_timer(uint32_t now_ms, uint32_t wait_ms);
void render_timed_notify(uint32_t now_ms);
void disarm_conversation_timer();

}  // namespace tavrin
