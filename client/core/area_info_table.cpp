/*
 * Keeps nine bytes per area in a dense vector, with a hash map from area to vector index, so
 * lookup, change and removal need no scan. Each public function takes area_mutex once and does its
 * whole work under it; find_locked expects the lock to be held already. Reads copy the bytes out,
 * so a caller keeps no pointer into a vector that may move.
 */
#include "client/core/area_info_table.h"
#include "client/core/lookup_lock.h"

#include <array>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace tavrin {

namespace {

constexpr uint32_t info_growth = 16;

struct area_info_entry {
  uint16_t area = 0;
  std::array<uint8_t, 9> info{};
};

std::mutex area_mutex;
std::vector<area_info_entry> entries;               // guarded by area_mutex
std::unordered_map<uint16_t, int32_t> entry_of;     // guarded by area_mutex

int32_t find_locked(uint16_t area) {
  auto at = entry_of.find(area);
  if (at == entry_of.end() || entries[size_t(at->second)].area != area) return -1;
  return at->second;
}

}  // namespace

bool get_area_short_info(uint16_t area, uint8_t out[9]) {
  lookup_lock_guard hold(area_mutex);
  int32_t index = find_locked(area);
  if (index < 0) {
    std::memset(out, 0, 9);
    return false;
  }
  std::memcpy(out, entries[size_t(index)].info.data(), 9);
  return true;
}

void add_area_short_info(uint16_t area, const uint8_t short_info[9]) {
  lookup_lock_guard hold(area_mutex);
  if (entries.size() == entries.capacity()) entries.reserve(entries.size() + info_growth);
  area_info_entry entry;
  entry.area = area;
  std::memcpy(entry.info.data(), short_info, 9);
  entry_of[area] = int32_t(entries.size());
  entries.push_back(entry);
}

void set_area_short_info(uint16_t area, const uint8_t short_info[9]) {
  lookup_lock_guard hold(area_mutex);
  int32_t index = find_locked(area);
  if (index >= 0) std::memcpy(entries[size_t(index)].info.data(), short_info, 9);
}

void remove_area_short_info(uint16_t area) {
  lookup_lock_guard hold(area_mutex);
  int32_t index = find_locked(area);
  if (index < 0) return;
  entry_of.erase(area);
  // The last entry fills the hole and its map index follows: removing index 1 of four moves entry
  // 3 to 1. When the removed entry is itself the last, writing entry_of here would bring back the
  // key just erased.
  if (size_t(index) != entries.size() - 1) {
    entries[size_t(index)] = entries.back();
    entry_of[entries[size_t(index)].area] = index;
  }
  entries.pop_back();
}

// The lock is released on return, so the index is a snapshot: a later removal may move the entry.
int32_t find_area_short_info_index(uint16_t area) {
  lookup_lock_guard hold(area_mutex);
  return find_locked(area);
}

uint32_t area_short_info_count() {
  lookup_lock_guard hold(area_mutex);
  return uint32_t(entries.size());
}

void clear_area_short_info() {
  lookup_lock_guard hold(area_mutex);
  entries.clear();
  entry_of.clear();
}

}  // namespace tavrin
