#include "meshio/export_map.h"

#include <algorithm>
#include <cstring>

#include "foundation/program_error.h"

namespace tavrin {

namespace {

using field = export_map_entry_field;

uint8_t* entry_at(export_map& map, int32_t entry) { return map.entries.data() + size_t(entry) * map.entry_size; }
const uint8_t* entry_at(const export_map& map, int32_t entry) {
  return map.entries.data() + size_t(entry) * map.entry_size;
}

uint32_t get_field(const uint8_t* entry, const export_map& map, size_t at) {
  uint32_t v;
  std::memcpy(&v, entry + map.key_size + at, 4);
  return v;
}
void set_field(uint8_t* entry, const export_map& map, size_t at, uint32_t v) {
  std::memcpy(entry + map.key_size + at, &v, 4);
}

int32_t next_of(const uint8_t* entry, const export_map& map) { return int32_t(get_field(entry, map, field::next)); }

uint32_t bucket_of(const export_map& map, uint32_t hash) { return hash & uint32_t(map.buckets.size() - 1); }

uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Byte for byte, with the writers' key sizes compared as whole words.
bool keys_equal(const uint8_t* a, const uint8_t* b, uint32_t size) {
  switch (size) {
    case 8: return load64(a) == load64(b);
    case 12: return load64(a) == load64(b) && load32(a + 8) == load32(b + 8);
    case 24: return ((load64(a) ^ load64(b)) | (load64(a + 8) ^ load64(b + 8)) | (load64(a + 16) ^ load64(b + 16))) == 0;
    default: return std::memcmp(a, b, size) == 0;
  }
}

// The entry holding the key, or -1.
int32_t find_entry(const export_map& map, const uint8_t* key, uint32_t hash) {
  for (int32_t e = map.buckets[bucket_of(map, hash)]; e >= 0;) {
    const uint8_t* entry = entry_at(map, e);
    if (get_field(entry, map, field::hash) == hash && keys_equal(entry, key, map.key_size)) return e;
    e = next_of(entry, map);
  }
  return -1;
}

void link_entry(export_map& map, int32_t e) {
  uint8_t* entry = entry_at(map, e);
  const uint32_t b = bucket_of(map, get_field(entry, map, field::hash));
  set_field(entry, map, field::next, uint32_t(map.buckets[b]));
  map.buckets[b] = e;
}

void double_buckets(export_map& map) {
  map.buckets.assign(map.buckets.size() * 2, -1);
  for (int32_t e = 0; e < map.entries_in_use; ++e) link_entry(map, e);
}

// Adds the absent key at the head of its chain.
void add_entry(export_map& map, const uint8_t* key, uint32_t hash, uint32_t value) {
  const int32_t e = map.entries_in_use++;
  map.entries.resize(map.entries.size() + map.entry_size);
  uint8_t* entry = entry_at(map, e);
  std::memcpy(entry, key, map.key_size);
  set_field(entry, map, field::value, value);
  set_field(entry, map, field::hash, hash);
  link_entry(map, e);
  ++map.live_count;
  const uint64_t n = map.buckets.size();
  if (map.grow && uint64_t(map.entries_in_use) >= n / 4 * 3) double_buckets(map);
}

// The one-at-a-time hash of a key of N bytes: the same value as
// one_at_a_time_hash, unrolled so that the hashes of neighbouring keys
// overlap.
template <size_t N>
uint32_t hash_of_size(const uint8_t* bytes) {
  uint32_t h = 0;
  for (size_t i = 0; i < N; ++i) {
    h += bytes[i];
    h += h << 10;
    h ^= h >> 6;
  }
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  return h;
}

// The hashes of `count` keys of N bytes, eight at a time side by side (each
// hash is a chain of dependent steps; eight chains keep the processor busy).
template <size_t N>
void hash_keys_of_size(const uint8_t* keys, size_t count, uint32_t* hashes) {
  constexpr size_t lanes = 8;
  size_t i = 0;
  for (; i + lanes <= count; i += lanes) {
    const uint8_t* k = keys + N * i;
    uint32_t h[lanes] = {};
    for (size_t b = 0; b < N; ++b)
      for (size_t l = 0; l < lanes; ++l) {
        h[l] += k[N * l + b];
        h[l] += h[l] << 10;
        h[l] ^= h[l] >> 6;
      }
    for (size_t l = 0; l < lanes; ++l) {
      h[l] += h[l] << 3;
      h[l] ^= h[l] >> 11;
      h[l] += h[l] << 15;
      hashes[i + l] = h[l];
    }
  }
  for (; i < count; ++i) hashes[i] = hash_of_size<N>(keys + N * i);
}

void hash_keys(const uint8_t* keys, size_t count, uint32_t key_size, uint32_t* hashes) {
  switch (key_size) {
    case 8: return hash_keys_of_size<8>(keys, count, hashes);
    case 12: return hash_keys_of_size<12>(keys, count, hashes);
    case 24: return hash_keys_of_size<24>(keys, count, hashes);
    default:
      for (size_t i = 0; i < count; ++i) hashes[i] = one_at_a_time_hash(keys + size_t(key_size) * i, key_size);
  }
}

constexpr size_t keys_per_round = 32;

// The keys' hashes, with their buckets and then their first entries
// fetched ahead of the lookups (hints only: the lookups read the table as
// it is then).
void prepare_round(const export_map& map, const uint8_t* keys, size_t count, uint32_t* hashes) {
  hash_keys(keys, count, map.key_size, hashes);
  const int32_t* buckets = map.buckets.data();
  for (size_t i = 0; i < count; ++i) __builtin_prefetch(buckets + bucket_of(map, hashes[i]));
  for (size_t i = 0; i < count; ++i) {
    const int32_t e = buckets[bucket_of(map, hashes[i])];
    if (e >= 0) __builtin_prefetch(entry_at(map, e));
  }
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
  map.entry_size = key_size + uint32_t(field::size);
  map.buckets.assign(export_map_bucket_count(requested_size), -1);
  map.grow = grow;
  map.reset_on_clear = reset_on_clear;
}

bool export_map_find(const void* key, uint32_t& value, const export_map& map) {
  value = 0;
  if (map.buckets.empty()) return false;
  const uint8_t* k = static_cast<const uint8_t*>(key);
  const int32_t e = find_entry(map, k, one_at_a_time_hash(k, map.key_size));
  if (e < 0) return false;
  value = get_field(entry_at(map, e), map, field::value);
  return true;
}

void export_map_insert(const void* key, uint32_t value, export_map& map) {
  if (map.buckets.empty()) program_error("export_map_insert: the map was not created");
  const uint8_t* k = static_cast<const uint8_t*>(key);
  const uint32_t hash = one_at_a_time_hash(k, map.key_size);
  if (find_entry(map, k, hash) >= 0) program_error("export_map_insert: the key is present");
  add_entry(map, k, hash, value);
}

void export_map_number_keys(export_map& map, const void* keys, size_t count, uint32_t* values) {
  if (map.buckets.empty()) program_error("export_map_number_keys: the map was not created");
  const uint8_t* k = static_cast<const uint8_t*>(keys);
  uint32_t hashes[keys_per_round];
  for (size_t first = 0; first < count; first += keys_per_round) {
    const size_t n = std::min(keys_per_round, count - first);
    const uint8_t* round = k + first * map.key_size;
    prepare_round(map, round, n, hashes);
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* key = round + i * map.key_size;
      const int32_t e = find_entry(map, key, hashes[i]);
      if (e >= 0) {
        values[first + i] = get_field(entry_at(map, e), map, field::value);
      } else {
        values[first + i] = uint32_t(map.entries_in_use);
        add_entry(map, key, hashes[i], uint32_t(map.entries_in_use));
      }
    }
  }
}

void export_map_find_keys(const export_map& map, const void* keys, size_t count, uint32_t* values) {
  const uint8_t* k = static_cast<const uint8_t*>(keys);
  if (map.buckets.empty()) {
    std::fill(values, values + count, 0u);
    return;
  }
  uint32_t hashes[keys_per_round];
  for (size_t first = 0; first < count; first += keys_per_round) {
    const size_t n = std::min(keys_per_round, count - first);
    const uint8_t* round = k + first * map.key_size;
    prepare_round(map, round, n, hashes);
    for (size_t i = 0; i < n; ++i) {
      const int32_t e = find_entry(map, round + i * map.key_size, hashes[i]);
      values[first + i] = e >= 0 ? get_field(entry_at(map, e), map, field::value) : 0;
    }
  }
}

const uint8_t* export_map_key(const export_map& map, int32_t entry) {
  if (entry < 0 || entry >= map.entries_in_use) program_error("export_map_key: no such entry");
  return entry_at(map, entry);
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
  map.entries.clear();
  map.entries_in_use = 0;
  map.live_count = 0;
}

void export_map_release(export_map& map) { map = export_map{}; }

}  // namespace tavrin
