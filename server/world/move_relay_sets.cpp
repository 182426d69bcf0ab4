#include "server/world/move_relay_sets.h"

#include <algorithm>

namespace tavrin {

static uint64_t tick_entry(uint32_t tick, uint32_t key) { return uint64_t(tick) << 32 | key; }

constexpr uint32_t pair_count = relay_slot_count * relay_slot_count;

pair_tick_set::pair_tick_set()
    : tick_(pair_count), present_(pair_count), subject_tick_(pair_count), subject_present_(pair_count) {}

void pair_tick_set::store(uint32_t key, uint32_t tick, uint8_t present) {
  uint32_t i = receiver_major(key), j = subject_major(key);
  tick_[i] = subject_tick_[j] = tick;
  present_[i] = subject_present_[j] = present;
}

bool pair_tick_set::insert(uint32_t key, uint32_t tick) {
  if (present_[receiver_major(key)]) return false;
  store(key, tick, 1);
  by_tick_.insert(tick_entry(tick, key));
  return true;
}

void pair_tick_set::assign(uint32_t key, uint32_t tick) {
  uint32_t i = receiver_major(key);
  if (present_[i]) {
    if (tick_[i] == tick) return;
    by_tick_.erase(tick_entry(tick_[i], key));
  }
  store(key, tick, 1);
  by_tick_.insert(tick_entry(tick, key));
}

bool pair_tick_set::erase(uint32_t key) {
  uint32_t i = receiver_major(key);
  if (!present_[i]) return false;
  by_tick_.erase(tick_entry(tick_[i], key));
  store(key, 0, 0);
  return true;
}

void pair_tick_set::clear() {
  for (uint64_t e : by_tick_) store(entry_key(e), 0, 0);
  by_tick_.clear();
}

bool refresh_queue_set::insert(uint32_t slot) {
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
