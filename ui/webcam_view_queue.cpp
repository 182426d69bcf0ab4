/*
 * Collects view records from any thread and hands them to the Webcams window in one batch, waking
 * it with few notices.
 */
#include "ui/webcam_view_queue.h"

#include <mutex>
#include <utility>

#include "gui/dialogs.h"

namespace tavrin {

namespace {

std::mutex queue_lock;
std::vector<webcam_view_event> queued;
uint32_t posted_since_drain = 0;

}  // namespace

void post_webcam_window_message(webcam_view_event message) {
  bool notify;
  {
    std::lock_guard<std::mutex> hold(queue_lock);
    notify = posted_since_drain % webcam_notice_period == 0;
    ++posted_since_drain;
    queued.push_back(std::move(message));
  }
  // Sent after the lock is released, so a window that drains at once does not wait for this
  // thread.
  if (notify) notify_dialog(webcams_window_id, webcam_messages_notice);
}

std::vector<webcam_view_event> take_webcam_window_messages() {
  std::lock_guard<std::mutex> hold(queue_lock);
  posted_since_drain = 0;
  return std::exchange(queued, {});
}

void discard_webcam_window_messages() {
  std::lock_guard<std::mutex> hold(queue_lock);
  queued.clear();
}

}  // namespace tavrin
