#include "meshio/export_map.h"

#include <algorithm>
#include <cstring>

#include "foundation/program_error.h"

namespace tavrin {

namespace {

uint32_t bucket_of(const export_map& map, const uint8_t* key) {
  return one_at_a_time_hash(key, map.key_size) & uint32_t(map.buckets.size() - 1);
}

const uint8_t* key_at(const export_map& map, int32_t entry) {
  return map.keys.data() + size_t(entry) * map.key_size;
}

void link_entry(export_map& map, int32_t entry) {
  const uint32_t b = bucket_of(map, key_at(map, entry));
  map.next[size_t(entry)] = map.buckets[b];
  map.buckets[b] = entry;
}

void double_buckets(export_map& map) {
  map.buckets.assign(map.buckets.size() * 2, -1);
  for (int32_t e = 0; e < map.entries_in_use; ++e) link_entry(map, e);
}

}  // namespace

uint32_t export_map_bucket_count(uint32_t requested_size) {
  uint32_t n = 1;
  while (n < requested_size && n < export_map_max_initial_buckets) n <<= 1;
  return n;
}

uint32_t one_at_a_time_hash(const uint8_t* bytes, size_t size) {
  uint32_t h = 0;
  for (size_t i = 0; i < size; ++i) {
    h += bytes[i];
    h += h << 10;
    h ^= h >> 6;
  }
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  return h;
}

void export_map_create(export_map& map, uint32_t key_size, uint32_t requested_size, bool grow,
                       bool reset_on_clear) {
  if (key_size == 0) program_error("export_map_create: a key has at least one byte");
  map = export_map{};
  map.key_size = key_size;
  map.buckets.assign(export_map_bucket_count(requested_size), -1);
  map.grow = grow;
  map.reset_on_clear = reset_on_clear;
}

bool export_map_find(const void* key, uint32_t& value, const export_map& map) {
  value = 0;
  if (map.buckets.empty()) return false;
  const uint8_t* k = static_cast<const uint8_t*>(key);
  for (int32_t e = map.buckets[bucket_of(map, k)]; e >= 0; e = map.next[size_t(e)]) {
    if (std::memcmp(key_at(map, e), k, map.key_size) == 0) {
      value = map.values[size_t(e)];
      return true;
    }
  }
  return false;
}

void export_map_insert(const void* key, uint32_t value, export_map& map) {
  if (map.buckets.empty()) program_error("export_map_insert: the map was not created");
  const uint8_t* k = static_cast<const uint8_t*>(key);
  const uint32_t b = bucket_of(map, k);
  for (int32_t e = map.buckets[b]; e >= 0; e = map.next[size_t(e)])
    if (std::memcmp(key_at(map, e), k, map.key_size) == 0)
      program_error("export_map_insert: the key is present");
  const int32_t entry = map.entries_in_use++;
  map.keys.insert(map.keys.end(), k, k + map.key_size);
  map.values.push_back(value);
  map.next.push_back(map.buckets[b]);
  map.buckets[b] = entry;
  ++map.live_count;
  const uint64_t n = map.buckets.size();
  if (map.grow && uint64_t(map.entries_in_use) >= n / 4 * 3) double_buckets(map);
}

void export_map_clear(export_map& map) {
  if (map.reset_on_clear) {
    const uint32_t key_size = map.key_size;
    const bool grow = map.grow;
    export_map_release(map);
    export_map_create(map, key_size, 0, grow, true);
    return;
  }
  std::fill(map.buckets.begin(), map.buckets.end(), -1);
  map.keys.clear();
  map.values.clear();
  map.next.clear();
  map.entries_in_use = 0;
  map.live_count = 0;
}

void export_map_release(export_map& map) { map = export_map{}; }

}  // namespace tavrin
