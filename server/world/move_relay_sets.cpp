/*
 * Implements the pair table and the refresh queue of the move relay. Each change to a pair updates
 * the two arrays, the ordered set and the per-slot counts together, because lookups, walks by tick
 * and the quick all-due test each read a different one. The queue pairs a sorted set with per-slot
 * arrays that tell whether, and under which number, a slot is in it.
 */
#include "server/world/move_relay_sets.h"

#include <algorithm>

namespace tavrin {

// With the tick in the high half, entries sort by tick, then receiver, then subject. Tick 5 for
// receiver 2 and subject 3 gives 0x0000000500020003.
static uint64_t tick_entry(uint32_t tick, uint32_t key) { return uint64_t(tick) << 32 | key; }

constexpr uint32_t pair_count = relay_slot_count * relay_slot_count;

pair_tick_set::pair_tick_set()
    : tick_(pair_count), present_(pair_count), subject_tick_(pair_count), subject_present_(pair_count) {}

// For receiver 2 and subject 3 the indexes are 2051 and 3074. Both copies must be written, or the
// two find methods would disagree.
void pair_tick_set::store(uint32_t key, uint32_t tick, uint8_t present) {
  uint32_t i = receiver_major(key), j = subject_major(key);
  tick_[i] = subject_tick_[j] = tick;
  present_[i] = subject_present_[j] = present;
}

void pair_tick_set::count_in(uint32_t key, uint32_t tick) {
  uint32_t r = key_receiver(key), s = key_subject(key);
  ++receiver_count_[r];
  ++subject_count_[s];
  if (tick > receiver_bound_[r]) receiver_bound_[r] = tick;
  if (tick > subject_bound_[s]) subject_bound_[s] = tick;
}

// The bounds stay as they are; lowering them would need a scan of the slot's pairs.
void pair_tick_set::count_out(uint32_t key) {
  --receiver_count_[key_receiver(key)];
  --subject_count_[key_subject(key)];
}

bool pair_tick_set::insert(uint32_t key, uint32_t tick) {
  if (present_[receiver_major(key)]) return false;
  count_in(key, tick);
  store(key, tick, 1);
  by_tick_.insert(tick_entry(tick, key));
  return true;
}

void pair_tick_set::assign(uint32_t key, uint32_t tick) {
  uint32_t i = receiver_major(key);
  if (present_[i]) {
    if (tick_[i] == tick) return;
    // The set entry is found by its old tick, so it must go before store overwrites that tick.
    by_tick_.erase(tick_entry(tick_[i], key));
    count_out(key);
  }
  count_in(key, tick);
  store(key, tick, 1);
  by_tick_.insert(tick_entry(tick, key));
}

bool pair_tick_set::erase(uint32_t key) {
  uint32_t i = receiver_major(key);
  if (!present_[i]) return false;
  by_tick_.erase(tick_entry(tick_[i], key));
  count_out(key);
  store(key, 0, 0);
  return true;
}

void pair_tick_set::clear() {
  // Visits only the entries present instead of all 1048576 cells, so it must run before the set is
  // cleared.
  for (uint64_t e : by_tick_) store(entry_key(e), 0, 0);
  by_tick_.clear();
  std::fill(std::begin(receiver_count_), std::end(receiver_count_), 0u);
  std::fill(std::begin(subject_count_), std::end(subject_count_), 0u);
  std::fill(std::begin(receiver_bound_), std::end(receiver_bound_), 0u);
  std::fill(std::begin(subject_bound_), std::end(subject_bound_), 0u);
}

void pair_tick_set::rescan_tick_bounds(uint32_t slot) {
  uint32_t as_receiver = 0, as_subject = 0;
  for (uint32_t other = 0; other < relay_slot_count; ++other) {
    // One index serves both arrays: it means slot as receiver in the first and slot as subject in
    // the copy. A slot without entries ends with bounds of 0.
    uint32_t i = slot * relay_slot_count + other;
    if (present_[i] && tick_[i] > as_receiver) as_receiver = tick_[i];
    if (subject_present_[i] && subject_tick_[i] > as_subject) as_subject = subject_tick_[i];
  }
  receiver_bound_[slot] = as_receiver;
  subject_bound_[slot] = as_subject;
}

bool refresh_queue_set::insert(uint32_t slot) {
  // Queuing 5, 5 and 8 on a new queue gives 5 the number 1 and 8 the number 3.
  uint32_t sequence = ++counter_;
  if (queued_[slot]) return false;
  queued_[slot] = true;
  sequence_[slot] = sequence;
  order_.insert(uint64_t(sequence) << 32 | slot);
  return true;
}

bool refresh_queue_set::erase(uint32_t slot) {
  if (!queued_[slot]) return false;
  queued_[slot] = false;
  order_.erase(uint64_t(sequence_[slot]) << 32 | slot);
  return true;
}

bool refresh_queue_set::pop_first(uint32_t& slot) {
  if (order_.empty()) return false;
  slot = uint32_t(*order_.begin());
  queued_[slot] = false;
  order_.erase(order_.begin());
  return true;
}

void refresh_queue_set::clear() {
  counter_ = 0;
  std::fill(std::begin(queued_), std::end(queued_), false);
  order_.clear();
}

}  // namespace tavrin
