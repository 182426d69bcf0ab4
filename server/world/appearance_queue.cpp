/*
 * A first-in, first-out queue of avatar pairs with a fixed capacity, reached through one shared
 * instance.
 */
#include "server/world/appearance_queue.h"

namespace tavrin {

bool appearance_queue::push(uint32_t b, uint32_t a) {
  if (pairs_.size() >= capacity) {
    ++dropped_;
    return false;
  }
  pairs_.push_back({b, a});
  pending = 1;
  return true;
}

// Leaves pending as it is, even when the last pair goes.
bool appearance_queue::pop(appearance_pair& out) {
  if (pairs_.empty()) return false;
  out = pairs_.front();
  pairs_.pop_front();
  return true;
}

void appearance_queue::clear() {
  pairs_.clear();
  dropped_ = 0;
  pending = 0;
}

appearance_queue& avatar_appearance_queue() {
  static appearance_queue queue;
  return queue;
}

}  // namespace tavrin
