/*
 * Passes chat records between threads in order of arrival, with one mutex around both the queue
 * and each change of its pending flag.
 */
#include "client/core/chat_intake.h"

#include <deque>
#include <mutex>

namespace tavrin {

std::atomic<bool> chat_events_pending{false};

namespace {
std::mutex intake_mutex;
std::deque<chat_event_record> intake;  // guarded by intake_mutex
}  // namespace

void push_chat_event(chat_event_record record) {
  std::lock_guard<std::mutex> hold(intake_mutex);
  intake.push_back(std::move(record));
  chat_events_pending = true;
}

// Taking the last record leaves chat_events_pending set; an empty queue is known by the -1.
int32_t take_chat_event(chat_event_record& record) {
  std::lock_guard<std::mutex> hold(intake_mutex);
  if (intake.empty()) {
    record = chat_event_record{};
    return -1;
  }
  record = std::move(intake.front());
  intake.pop_front();
  return 0;
}

void clear_chat_intake() {
  std::lock_guard<std::mutex> hold(intake_mutex);
  intake.clear();
  chat_events_pending = false;
}

}  // namespace tavrin
