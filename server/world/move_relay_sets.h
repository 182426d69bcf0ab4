// server/world/move_relay_sets.h: the move relay's tables of pairs and its
// refresh queue.
//
// pair_tick_set holds entries {key, tick} with key = receiver << 16 |
// subject (both slots below 1024), at most one per key, in two orders: by
// key and by (tick, key), ticks compared as unsigned values. The key order
// is a slot-indexed array kept twice (receiver-major and subject-major) so
// that a mover's pairs in both directions are read from contiguous memory;
// the (tick, key) order is a sorted set. For each slot the set also counts
// its entries as receiver and as subject and keeps an upper bound of their
// ticks, so that a caller can tell in one step that every pair of a slot is
// present with a tick that has passed.
//
// refresh_queue_set holds each slot at most once under a sequence number
// taken from a counter that grows at every attempt to queue, and yields the
// slots in (sequence, slot) order.
//
// Threads: guarded by the session lock, like the relay records.
#pragma once
#include <cstdint>
#include <set>
#include <vector>

namespace tavrin {

constexpr uint32_t relay_slot_count = 1024;

inline uint32_t pair_key(uint32_t receiver, uint32_t subject) { return receiver << 16 | subject; }
inline uint32_t key_receiver(uint32_t key) { return key >> 16; }
inline uint32_t key_subject(uint32_t key) { return key & 0xFFFFu; }

class pair_tick_set {
 public:
  pair_tick_set();

  // The tick of (receiver, subject); false when absent.
  bool find(uint32_t receiver, uint32_t subject, uint32_t& tick) const {
    uint32_t i = receiver * relay_slot_count + subject;
    if (!present_[i]) return false;
    tick = tick_[i];
    return true;
  }
  // The same, read from the subject-major copy (contiguous over receivers).
  bool find_by_subject(uint32_t receiver, uint32_t subject, uint32_t& tick) const {
    uint32_t i = subject * relay_slot_count + receiver;
    if (!subject_present_[i]) return false;
    tick = subject_tick_[i];
    return true;
  }
  // false (nothing changed) when the key is present.
  bool insert(uint32_t key, uint32_t tick);
  // Inserts or replaces.
  void assign(uint32_t key, uint32_t tick);
  // false when the key is absent.
  bool erase(uint32_t key);
  void clear();
  uint32_t size() const { return uint32_t(by_tick_.size()); }

  // Entries with the slot as receiver, and as subject.
  uint32_t count_as_receiver(uint32_t slot) const { return receiver_count_[slot]; }
  uint32_t count_as_subject(uint32_t slot) const { return subject_count_[slot]; }
  // Whether every entry with the slot as receiver or subject has a tick at
  // most `tick` (unsigned compare). May answer false when it holds: the
  // bounds only grow, until rescan_tick_bounds makes them exact.
  bool ticks_at_most(uint32_t slot, uint32_t tick) const {
    return receiver_bound_[slot] <= tick && subject_bound_[slot] <= tick;
  }
  // The highest tick bound of the slot (as receiver or subject).
  uint32_t tick_bound(uint32_t slot) const {
    return receiver_bound_[slot] > subject_bound_[slot] ? receiver_bound_[slot] : subject_bound_[slot];
  }
  // Sets the slot's bounds to the largest ticks it holds.
  void rescan_tick_bounds(uint32_t slot);

  // (tick << 32 | key), ascending.
  using tick_order = std::set<uint64_t>;
  const tick_order& by_tick() const { return by_tick_; }
  static uint32_t entry_key(uint64_t e) { return uint32_t(e); }
  static uint32_t entry_tick(uint64_t e) { return uint32_t(e >> 32); }

 private:
  static uint32_t receiver_major(uint32_t key) {
    return key_receiver(key) * relay_slot_count + key_subject(key);
  }
  static uint32_t subject_major(uint32_t key) {
    return key_subject(key) * relay_slot_count + key_receiver(key);
  }
  void store(uint32_t key, uint32_t tick, uint8_t present);
  void count_in(uint32_t key, uint32_t tick);
  void count_out(uint32_t key);
  std::vector<uint32_t> tick_;     // receiver-major
  std::vector<uint8_t> present_;   // receiver-major
  std::vector<uint32_t> subject_tick_;    // subject-major copy
  std::vector<uint8_t> subject_present_;  // subject-major copy
  tick_order by_tick_;
  uint32_t receiver_count_[relay_slot_count] = {};
  uint32_t subject_count_[relay_slot_count] = {};
  uint32_t receiver_bound_[relay_slot_count] = {};
  uint32_t subject_bound_[relay_slot_count] = {};
};

class refresh_queue_set {
 public:
  // false when the slot is queued already (the counter grows either way).
  bool insert(uint32_t slot);
  bool erase(uint32_t slot);
  // Takes the slot with the lowest (sequence, slot); false when empty.
  bool pop_first(uint32_t& slot);
  uint32_t size() const { return uint32_t(order_.size()); }
  void clear();

 private:
  uint32_t counter_ = 0;
  uint32_t sequence_[relay_slot_count] = {};
  bool queued_[relay_slot_count] = {};
  std::set<uint64_t> order_;  // sequence << 32 | slot
};

}  // namespace tavrin
