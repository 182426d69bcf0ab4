// meshio/export_map.h: the writers' de-duplication map, from a key of
// a fixed number of bytes to a 32-bit number.
//
// Chained hashing over a power-of-two bucket table, with the one-at-a-time
// hash. Entries sit in one table in the order they were inserted, each
// holding its key, its value, the index of the next entry of its chain and
// its key's hash; a bucket holds the index of its first entry (-1 ends
// both). Keys are compared byte for byte, so two doubles that are equal as
// numbers but differ in bits (0.0 and -0.0) are different keys. With
// `grow`, the table doubles when the entries reach three quarters of the
// buckets, re-linking the entries in entry order; with `reset_on_clear`,
// clearing gives back the memory and starts again from one bucket.
//
// The writers number many keys at once (export_map_number_keys): while the
// map is small, a memo of recently numbered keys answers most keys without
// the hash; the others' hashes are taken side by side and their buckets
// fetched ahead, so that one key's wait for memory overlaps the next keys'
// work.
//
// One map belongs to one writer call on one thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tavrin {

// The largest bucket count a map is created with.
inline constexpr uint32_t export_map_max_initial_buckets = uint32_t(1) << 27;

// One entry of the table: the key, then these fields.
struct export_map_entry_field {
  static constexpr size_t value = 0;  // u32, after the key
  static constexpr size_t next = 4;   // i32: the next entry of the chain, or -1
  static constexpr size_t hash = 8;   // u32: the key's hash
  static constexpr size_t size = 12;
};

inline constexpr uint32_t export_map_block_bits = 10;
inline constexpr size_t export_map_block_entries = size_t(1) << export_map_block_bits;

struct export_map {
  uint32_t key_size = 0;
  uint32_t entry_size = 0;       // key_size + export_map_entry_field::size
  std::vector<int32_t> buckets;  // first entry of each chain, or -1
  // entry_size bytes per entry, in insertion order, in blocks of
  // export_map_block_entries entries (a full table never moves).
  std::vector<std::unique_ptr<uint8_t[]>> entries;
  std::vector<uint8_t> memo;     // recently numbered keys (export_map_number_keys)
  uint32_t memo_bits = 0;        // the memo has 2^memo_bits slots (0: none yet)
  int32_t entries_in_use = 0;    // entries handed out
  int32_t live_count = 0;
  bool grow = false;
  bool reset_on_clear = false;
};

// The one-at-a-time hash of the bytes (start value 0).
uint32_t one_at_a_time_hash(const uint8_t* bytes, size_t size);

// The smallest power of two at least requested_size, at most 2^27.
uint32_t export_map_bucket_count(uint32_t requested_size);
// Creates the map with export_map_bucket_count(requested_size) buckets.
void export_map_create(export_map& map, uint32_t key_size, uint32_t requested_size, bool grow,
                       bool reset_on_clear);
// True and the value when the key is present; false and 0 otherwise.
bool export_map_find(const void* key, uint32_t& value, const export_map& map);
// The key must be absent (a program error otherwise).
void export_map_insert(const void* key, uint32_t value, export_map& map);
void export_map_clear(export_map& map);
void export_map_release(export_map& map);

// The key of entry e (0 <= e < entries_in_use), the e-th key inserted.
const uint8_t* export_map_key(const export_map& map, int32_t entry);

// For each of `count` keys lying key_size bytes apart: its value, when the
// key is present; otherwise the key is inserted with the value
// entries_in_use (so that a map filled only this way numbers its keys 0, 1,
// ... in order of first use) and that value is given. The same as a find
// and, when absent, an insert for each key in turn.
void export_map_number_keys(export_map& map, const void* keys, size_t count, uint32_t* values);
// For each of `count` keys lying key_size bytes apart: export_map_find.
void export_map_find_keys(export_map& map, const void* keys, size_t count, uint32_t* values);

}  // namespace tavrin
