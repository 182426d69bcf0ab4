#include "meshio/export_map.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "foundation/program_error.h"

namespace tavrin {

namespace {

using field = export_map_entry_field;

uint8_t* entry_at(export_map& map, int32_t entry) {
  return map.entries[size_t(entry) >> export_map_block_bits].get() +
         (size_t(entry) & (export_map_block_entries - 1)) * map.entry_size;
}
const uint8_t* entry_at(const export_map& map, int32_t entry) {
  return map.entries[size_t(entry) >> export_map_block_bits].get() +
         (size_t(entry) & (export_map_block_entries - 1)) * map.entry_size;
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
    case 24:
      return ((load64(a) ^ load64(b)) | (load64(a + 8) ^ load64(b + 8)) | (load64(a + 16) ^ load64(b + 16))) == 0;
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
  if (size_t(e) == map.entries.size() * export_map_block_entries)
    map.entries.push_back(std::make_unique_for_overwrite<uint8_t[]>(export_map_block_entries * map.entry_size));
  uint8_t* entry = entry_at(map, e);
  std::memcpy(entry, key, map.key_size);
  set_field(entry, map, field::value, value);
  set_field(entry, map, field::hash, hash);
  link_entry(map, e);
  ++map.live_count;
  const uint64_t n = map.buckets.size();
  if (map.grow && uint64_t(map.entries_in_use) >= n / 4 * 3) double_buckets(map);
}

// The one-at-a-time hash, written once: the public call and the forms for
// fixed key sizes (whose loops the compiler unrolls, so that the hashes of
// neighbouring keys overlap) both inline it.
inline uint32_t one_at_a_time(const uint8_t* bytes, size_t size) {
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

template <size_t N>
uint32_t hash_of_size(const uint8_t* bytes) {
  return one_at_a_time(bytes, N);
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

// The memo: a direct-mapped table of recently numbered keys in front of the
// map, found through a cheap hash of the key's words. A slot holds a key,
// its value and whether it is filled; it only ever holds a pair the map
// holds too, and is emptied with the map. It has as many slots as the map
// has buckets, from 64 up to 4096: a small map gets a small memo, and a
// memo that grows starts again empty. Once the map holds more than 4096
// keys the memo is no longer used (until the map is cleared).
constexpr uint32_t memo_least_bits = 6, memo_most_bits = 12;
constexpr uint32_t memo_largest_key = 32;

size_t memo_stride(const export_map& map) { return map.key_size + 8; }  // key, value, filled

size_t memo_slot_of(const uint8_t* key, const export_map& map) {
  uint64_t h = 0;
  uint32_t i = 0;
  for (; i + 8 <= map.key_size; i += 8) h = (h ^ load64(key + i)) * 0x9E3779B97F4A7C15ull;
  for (; i + 4 <= map.key_size; i += 4) h = (h ^ load32(key + i)) * 0x9E3779B97F4A7C15ull;
  for (; i < map.key_size; ++i) h = (h ^ key[i]) * 0x9E3779B97F4A7C15ull;
  return size_t(h >> (64 - map.memo_bits));
}

// Sizes the memo after the bucket table.
void fit_memo(export_map& map) {
  uint32_t bits = memo_least_bits;
  while (bits < memo_most_bits && (size_t(1) << bits) < map.buckets.size()) ++bits;
  if (bits == map.memo_bits) return;
  map.memo_bits = bits;
  map.memo.assign((size_t(1) << bits) * memo_stride(map), 0);
}

// The memo stands in front of a map that it could hold whole: there it
// answers nearly every key without the one-at-a-time hash. In front of a
// larger map it would mostly miss, and is left aside.
bool memo_in_use(const export_map& map) {
  return map.key_size <= memo_largest_key && map.entries_in_use <= int32_t(1) << memo_most_bits;
}

bool memo_lookup(const export_map& map, const uint8_t* key, uint32_t& value) {
  const uint8_t* slot = map.memo.data() + memo_slot_of(key, map) * memo_stride(map);
  if (load32(slot + map.key_size + 4) == 0 || !keys_equal(slot, key, map.key_size)) return false;
  value = load32(slot + map.key_size);
  return true;
}

void memo_store(export_map& map, const uint8_t* key, uint32_t value) {
  uint8_t* slot = map.memo.data() + memo_slot_of(key, map) * memo_stride(map);
  const uint32_t filled = 1;
  std::memcpy(slot, key, map.key_size);
  std::memcpy(slot + map.key_size, &value, 4);
  std::memcpy(slot + map.key_size + 4, &filled, 4);
}

// The keys of one round that the memo did not answer, side by side, with
// their places in the round and their hashes.
struct round_misses {
  size_t count = 0;
  uint32_t place[keys_per_round];
  uint32_t hash[keys_per_round];
  uint8_t keys[keys_per_round * memo_largest_key];
  const uint8_t* first_key = nullptr;  // keys too long for the memo stay where they are
};

// Answers what the memo can of one round of keys; hashes the rest and
// fetches their buckets and then their first entries ahead of the lookups
// (hints only: the lookups read the table as it is then).
void prepare_round(export_map& map, const uint8_t* keys, size_t count, uint32_t* values, round_misses& misses) {
  misses.count = 0;
  if (memo_in_use(map)) {
    fit_memo(map);
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* key = keys + i * map.key_size;
      if (memo_lookup(map, key, values[i])) continue;
      std::memcpy(misses.keys + misses.count * map.key_size, key, map.key_size);
      misses.place[misses.count++] = uint32_t(i);
    }
    misses.first_key = misses.keys;
  } else {
    for (size_t i = 0; i < count; ++i) misses.place[misses.count++] = uint32_t(i);
    misses.first_key = keys;
  }
  hash_keys(misses.first_key, misses.count, map.key_size, misses.hash);
  const int32_t* buckets = map.buckets.data();
  for (size_t j = 0; j < misses.count; ++j) __builtin_prefetch(buckets + bucket_of(map, misses.hash[j]));
  for (size_t j = 0; j < misses.count; ++j) {
    const int32_t e = buckets[bucket_of(map, misses.hash[j])];
    if (e >= 0) __builtin_prefetch(entry_at(map, e));
  }
}

// Finds (and with `insert`, numbers) the keys of one round in order.
void run_round(export_map& map, const uint8_t* keys, size_t count, uint32_t* values, bool insert) {
  round_misses misses;
  prepare_round(map, keys, count, values, misses);
  for (size_t j = 0; j < misses.count; ++j) {
    const uint8_t* key = misses.first_key + j * map.key_size;
    const int32_t e = find_entry(map, key, misses.hash[j]);
    uint32_t value = 0;
    if (e >= 0) {
      value = get_field(entry_at(map, e), map, field::value);
    } else if (insert) {
      value = uint32_t(map.entries_in_use);
      add_entry(map, key, misses.hash[j], value);
    }
    values[misses.place[j]] = value;
    if ((e >= 0 || insert) && memo_in_use(map) && !map.memo.empty()) memo_store(map, key, value);
  }
}

}  // namespace

uint32_t export_map_bucket_count(uint32_t requested_size) {
  uint32_t n = 1;
  while (n < requested_size && n < export_map_max_initial_buckets) n <<= 1;
  return n;
}

uint32_t one_at_a_time_hash(const uint8_t* bytes, size_t size) { return one_at_a_time(bytes, size); }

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
  for (size_t first = 0; first < count; first += keys_per_round)
    run_round(map, k + first * map.key_size, std::min(keys_per_round, count - first), values + first, true);
}

void export_map_find_keys(export_map& map, const void* keys, size_t count, uint32_t* values) {
  if (map.buckets.empty()) {
    std::fill(values, values + count, 0u);
    return;
  }
  const uint8_t* k = static_cast<const uint8_t*>(keys);
  for (size_t first = 0; first < count; first += keys_per_round)
    run_round(map, k + first * map.key_size, std::min(keys_per_round, count - first), values + first, false);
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
  map.memo.clear();
  map.memo_bits = 0;
  map.entries_in_use = 0;
  map.live_count = 0;
}

void export_map_release(export_map& map) { map = export_map{}; }

}  // namespace tavrin
