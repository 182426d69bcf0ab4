/*
 * Keeps one pending animation deadline, which a frame step turns into a single notification.
 */
#include "chat/conversation_timer.h"

#include <algorithm>
#include <atomic>

#include "chat/chat_queue.h"
#include "client/core/dialog_notes.h"

namespace tavrin {

namespace {

std::atomic<bool> armed{false};
std::atomic<uint32_t> deadline{0};

}  // namespace

void arm_conversation_timer(uint32_t now_ms, uint32_t wait_ms) {
  // The deadline is stored before the flag, so a frame that sees the flag finds the new deadline.
  deadline = now_ms + std::max(wait_ms, shortest_animation_wait_ms);
  armed = true;
}

void render_timed_notify(uint32_t now_ms) {
  if (!armed || now_ms - deadline.load() >= 0x7FFFFFFFu) return;
  // The exchange lets one caller through per arming.
  if (!armed.exchange(false)) return;
  note_dialog(conversation_window_id, 400);
}

void disarm_conversation_timer() { armed = false; }

}  // namespace tavrin
