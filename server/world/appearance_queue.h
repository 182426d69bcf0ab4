// server/world/appearance_queue.h: the pairs of avatars that came into each
// other's appearance range, waiting for the appearance step of the world
// tick: {b, a} means session a is to receive b's appearance.
//
// The queue is bounded: a pair that finds it full is dropped and counted.
//
// Threads: guarded by the session lock (session_lock(),
// server/core/sessions.h); the pending flag is a plain byte that the
// channel-6 tick reads and clears.
#pragma once
#include <cstdint>
#include <deque>

namespace tavrin {

struct appearance_pair {
  uint32_t b = 0;  // whose appearance
  uint32_t a = 0;  // who receives it
};

class appearance_queue {
 public:
  static constexpr uint32_t capacity = 65536;

  // Appends the pair and raises the pending flag; false (and the pair
  // counted as dropped) when the queue is full.
  bool push(uint32_t b, uint32_t a);
  // Takes the oldest pair; false when the queue is empty.
  bool pop(appearance_pair& out);
  uint32_t size() const { return uint32_t(pairs_.size()); }
  uint64_t dropped() const { return dropped_; }
  void clear();

  uint8_t pending = 0;

 private:
  std::deque<appearance_pair> pairs_;
  uint64_t dropped_ = 0;
};

appearance_queue& avatar_appearance_queue();

}  // namespace tavrin
