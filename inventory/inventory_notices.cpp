/*
 * Passes tree changes from the threads that make them to the window through a locked queue, with a
 * separate call that tells the listener to collect them.
 */
#include "inventory/inventory_notices.h"

#include <deque>

#include "platform/sync.h"

namespace tavrin {

namespace {

critical_section notice_lock;
inventory_notice_listener notice_listener = nullptr;  // guarded by notice_lock
std::deque<inventory_notice> notice_queue;            // guarded by notice_lock

}  // namespace

void set_inventory_notice_listener(inventory_notice_listener listener) {
  section_guard guard(notice_lock);
  notice_listener = listener;
  if (!listener) notice_queue.clear();
}

bool inventory_window_listens() {
  section_guard guard(notice_lock);
  return notice_listener != nullptr;
}

void push_inventory_notice(const inventory_notice& notice) {
  section_guard guard(notice_lock);
  // Tested under the same lock as the removal, so nothing is queued once the listener has gone.
  if (notice_listener) notice_queue.push_back(notice);
}

void notify_inventory_window() {
  inventory_notice_listener listener;
  {
    // Only the copy is made under the lock, so the listener can call take_inventory_notices
    // itself.
    section_guard guard(notice_lock);
    listener = notice_listener;
  }
  if (listener) listener(inventory_notice_value);
}

std::vector<inventory_notice> take_inventory_notices() {
  section_guard guard(notice_lock);
  std::vector<inventory_notice> out(notice_queue.begin(), notice_queue.end());
  notice_queue.clear();
  return out;
}

}  // namespace tavrin
