// The media thread's message queue and the picture hand-over: what other
// threads call on a player.
#include <chrono>

#include "media/media_player.h"

namespace tavrin {

// The lock is released before the notify, so the woken thread can take it at once.
void media_message_queue::post(media_message message) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    messages_.push_back(std::move(message));
  }
  arrived_.notify_one();
}

bool media_message_queue::take(media_message& out, uint32_t timeout_ms) {
  std::unique_lock<std::mutex> hold(lock_);
  // A timeout of 0 only looks; the predicate keeps a spurious wake-up from ending the wait.
  if (messages_.empty() && timeout_ms > 0)
    arrived_.wait_for(hold, std::chrono::milliseconds(timeout_ms), [this] { return !messages_.empty(); });
  if (messages_.empty()) return false;
  out = std::move(messages_.front());
  messages_.pop_front();
  return true;
}

void post_media_message(media_player& player, media_message message) {
  // Counted before the message is queued, so that a blocking network call is interrupted and the
  // thread gets round to reading the queue.
  if (message.id == media_message_close || message.id == media_message_quit) ++player.stops_posted;
  player.queue.post(std::move(message));
}

bool grab_video_image(media_player& player, rgba_image& destination) {
  std::lock_guard<std::mutex> hold(player.picture.lock);
  // Without a newer picture the destination stays untouched.
  if (player.picture.serial == player.shown_serial || player.picture.picture.pixels.empty()) return false;
  destination = player.picture.picture;
  player.shown_serial = player.picture.serial;
  return true;
}

}  // namespace tavrin
