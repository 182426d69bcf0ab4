/*
 * Collects events for avatars from many threads under one mutex and hands them over in a single
 * batch, in the order pushed.
 */
#include "client/core/client_events.h"

#include <mutex>

namespace tavrin {

namespace {

std::mutex event_mutex;
std::vector<client_event> events;  // guarded by event_mutex

}  // namespace

void push_client_event(client_event event) {
  std::lock_guard<std::mutex> hold(event_mutex);
  events.push_back(std::move(event));
}

std::vector<client_event> take_client_events() {
  std::lock_guard<std::mutex> hold(event_mutex);
  std::vector<client_event> taken;
  // Swapping keeps the lock short: the caller works through the batch while others push into the
  // emptied queue.
  taken.swap(events);
  return taken;
}

void drop_client_events(int32_t kind) {
  std::lock_guard<std::mutex> hold(event_mutex);
  // Events already taken are out of reach.
  std::erase_if(events, [kind](const client_event& e) { return e.kind == kind; });
}

}  // namespace tavrin
