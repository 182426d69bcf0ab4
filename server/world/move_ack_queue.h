// server/world/move_ack_queue.h: the acknowledgements the relay owes to
// movers and drivers. A report queues {slot, checksum, due = now + 1000};
// a newer report of the same slot replaces the pending one, so a client is
// acknowledged once, 1000 ms after its last report.
//
// Two queues exist: one for avatar moves, one for vehicle moves. Both are
// touched by the channel-0 thread only (no lock).
#pragma once
#include <cstdint>

namespace tavrin {

// A tick t has come when (now - t), as unsigned 32 bits, is at most
// 1,000,000,000.
inline bool tick_has_come(uint32_t now, uint32_t t) { return now - t <= 1000000000u; }

// Entries are kept in arrival order in an array walked from a head; a
// removed entry is marked and skipped, and the slot's place in the array is
// indexed, so that a report replaces its slot's entry without moving the
// others. The array is compacted when its end is reached.
class move_ack_queue {
 public:
  static constexpr uint32_t capacity = 1024;  // also the number of slots
  struct entry {
    uint32_t slot = 0, checksum = 0, due = 0;
  };
  move_ack_queue();

  // Removes the slot's pending entry (the first found) and appends the new
  // one; more than 1024 entries is a program error.
  void replace(uint32_t slot, uint32_t checksum, uint32_t due);
  // Removes the slot's entry, if any (the first found).
  void drop(uint32_t slot);
  // Sends {event_type, checksum} (8 bytes, channel 0) to every leading
  // entry whose due tick has come, in arrival order, and removes them.
  void send_due(uint32_t event_type, uint32_t now);

  uint32_t size() const { return count_; }
  // The i-th entry in arrival order (i below size()).
  const entry& at(uint32_t i) const;

 private:
  static constexpr uint32_t no_place = 0xFFFFFFFFu;
  static constexpr uint32_t removed = 0xFFFFFFFFu;  // the slot of a removed entry
  void compact();

  entry entries_[2 * capacity];
  uint32_t head_ = 0, tail_ = 0;  // entries_[head_ .. tail_) hold the queue
  uint32_t count_ = 0;            // entries not removed
  uint32_t place_[capacity];      // index in entries_ of each slot's entry
};

move_ack_queue& avatar_move_acks();
move_ack_queue& vehicle_move_acks();

// The first close notice of a connection on channel 0: its pending
// acknowledgements go from both queues.
void drop_pending_acks(uint32_t slot);

}  // namespace tavrin
