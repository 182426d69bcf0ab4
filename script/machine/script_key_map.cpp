#include "script/machine/script_key_map.h"

namespace tavrin {

namespace {
constexpr size_t first_capacity = 16;
}

size_t script_key_map::home(uint64_t key) const {
  // Object ids are dense and the item number sits in the high half: mix all
  // bits before taking the low ones.
  key ^= key >> 33;
  key *= 0xff51afd7ed558ccdull;
  key ^= key >> 33;
  return size_t(key) & (places_.size() - 1);
}

int32_t script_key_map::find(uint64_t key) const {
  if (places_.empty()) return -1;
  const size_t mask = places_.size() - 1;
  for (size_t at = home(key);; at = (at + 1) & mask) {
    const pair& p = places_[at];
    if (p.slot < 0) return -1;
    if (p.key == key) return p.slot;
  }
}

bool script_key_map::insert(uint64_t key, int32_t slot) {
  if (size_t(count_ + 1) * 4 > places_.size() * 3) grow();
  const size_t mask = places_.size() - 1;
  for (size_t at = home(key);; at = (at + 1) & mask) {
    pair& p = places_[at];
    if (p.slot < 0) {
      p = {key, slot};
      count_ += 1;
      return true;
    }
    if (p.key == key) return false;
  }
}

bool script_key_map::erase(uint64_t key) {
  if (places_.empty()) return false;
  const size_t mask = places_.size() - 1;
  size_t hole = home(key);
  while (places_[hole].slot >= 0 && places_[hole].key != key) hole = (hole + 1) & mask;
  if (places_[hole].slot < 0) return false;
  // Pull back every later pair of the run whose home does not lie
  // (cyclically) after the hole, so each stays reachable from its home.
  for (size_t at = (hole + 1) & mask; places_[at].slot >= 0; at = (at + 1) & mask) {
    const size_t wanted = home(places_[at].key);
    const bool reachable_past_hole =
        hole <= at ? (wanted > hole && wanted <= at) : (wanted > hole || wanted <= at);
    if (reachable_past_hole) continue;
    places_[hole] = places_[at];
    hole = at;
  }
  places_[hole] = pair{};
  count_ -= 1;
  return true;
}

void script_key_map::clear() {
  places_.clear();
  places_.shrink_to_fit();
  count_ = 0;
}

void script_key_map::grow() {
  std::vector<pair> old = std::move(places_);
  places_.assign(old.empty() ? first_capacity : old.size() * 2, pair{});
  const size_t mask = places_.size() - 1;
  for (const pair& p : old) {
    if (p.slot < 0) continue;
    size_t at = home(p.key);
    while (places_[at].slot >= 0) at = (at + 1) & mask;
    places_[at] = p;
  }
}

}  // namespace tavrin
