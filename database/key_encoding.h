// database/key_encoding.h: index descriptors, index keys and search modes.
//
// Every index orders a table's records by a key: the indexed columns of a
// record turned into one byte string whose plain bytewise order (unsigned
// bytes, first byte most significant) is the natural order of the values,
// column by column in index order. Numbers become big-endian with the sign
// bit flipped (floats negated to sign-magnitude first); texts keep their
// bytes (UTF-16 units made big-endian) and are cut at their first zero.
//
// The index_descriptor is the stored description of one index; it is
// written once, when the index is created, into a block of its own and
// copied into memory when the table opens. Pure functions on caller memory:
// any thread, no lock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "database/schema.h"
#include "database/search_mode.h"
#include "foundation/bytes.h"
#include "foundation/str_desc.h"

namespace tavrin {

constexpr size_t db_key_capacity = 116;

// Key flag bits of a key part.
constexpr uint8_t key_flag_reverse = 0x01;  // little-endian bytes made big-endian
constexpr uint8_t key_flag_signed = 0x02;   // top bit of the first byte inverted
constexpr uint8_t key_flag_text8 = 0x04;    // 8-bit text, ignored after its first zero
constexpr uint8_t key_flag_text16 = 0x08;   // UTF-16 text, ignored after its first zero unit
constexpr uint8_t key_flag_float = 0x10;    // negative values negated first

// Compression flag bits of a key part (node entry encoding only).
constexpr uint8_t compress_text8 = 0x01;     // stored up to its first zero byte
constexpr uint8_t compress_trailing = 0x02;  // a trailing run of equal bytes stored once
constexpr uint8_t compress_text16 = 0x04;    // stored up to its first zero unit

// Descriptor flag bits.
constexpr uint8_t index_flag_prefix = 0x01;  // node entries share prefixes

struct key_part {
  uint16_t offset;
  uint16_t size;
  uint8_t key_flags;
  uint8_t compression_flags;
};

struct index_descriptor {
  char name[db_name_size];
  uint16_t key_length;
  uint8_t flags;
  uint8_t part_count;
  uint8_t compressed_count;
  key_part parts[db_max_index_parts];
};

// Stored layout of an index_descriptor inside a block's content.
constexpr size_t index_descriptor_name_offset = 0;
constexpr size_t index_descriptor_key_length_offset = 32;
constexpr size_t index_descriptor_flags_offset = 34;
constexpr size_t index_descriptor_part_count_offset = 35;
constexpr size_t index_descriptor_compressed_count_offset = 36;
constexpr size_t index_descriptor_parts_offset = 38;
constexpr size_t index_descriptor_part_size = 6;

uint8_t key_flags_for_type(uint8_t column_type);
// Compression flags of a column of that type and size (before the budget).
uint8_t compression_flags_for_column(uint8_t column_type, uint32_t size);

// Writes the descriptor into `content` (at least 508 bytes, zero past it).
void store_index_descriptor(const index_descriptor& descriptor, uint8_t* content);
// Reads a descriptor from block content (no checks).
void load_index_descriptor(const uint8_t* content, index_descriptor& descriptor);
// The checks of a stored descriptor against its table's record size:
// key length 1..116, part count 1..32, each part within the record, the
// parts' sizes adding up to the key length. 0 or -254.
int32_t check_index_descriptor(const index_descriptor& descriptor, uint32_t record_size);

// Builds the descriptor of a new index over the table's columns: 0, -221
// (a column name not in the table) or -220 (the key passes 116 bytes).
// Prefix compression and the compressed parts share the 116-byte budget.
int32_t build_index_descriptor(const table_definition& table, const index_definition& index,
                               str_desc index_name, index_descriptor& out);

// Fills key[0..115]: the parts in index order, zeros after key_length.
void build_key(const uint8_t* record, const index_descriptor& descriptor, uint8_t* key);

// memcpy for the few bytes of a key: inline copies for up to 32 bytes (the
// usual keys and prefixes), the library's call beyond.
inline void copy_key_bytes(uint8_t* to, const uint8_t* from, size_t n) {
  if (n > 32) {
    std::memcpy(to, from, n);
  } else if (n > 16) {
    uint8_t head[16], tail[16];
    std::memcpy(head, from, 16);
    std::memcpy(tail, from + n - 16, 16);
    std::memcpy(to, head, 16);
    std::memcpy(to + n - 16, tail, 16);
  } else if (n >= 8) {
    uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + n - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
  } else if (n >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
  } else {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

// <0, 0, >0 as a is below, equal to or above b over `length` bytes.
// Inline: keys are short, and a search compares one per entry it passes.
inline int compare_keys(const uint8_t* a, const uint8_t* b, size_t length) {
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    const uint64_t x = get_u64be(a + i), y = get_u64be(b + i);
    if (x != y) return x < y ? -1 : 1;
  }
  if (i + 4 <= length) {
    const uint32_t x = get_u32be(a + i), y = get_u32be(b + i);
    if (x != y) return x < y ? -1 : 1;
    i += 4;
  }
  for (; i < length; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

}  // namespace tavrin
