// database/db_header.h: field access on a 512-byte header block (block 0).
//
// The header is kept as raw bytes (its on-disk form, checksum slot included)
// and read and written only through these helpers. Pure functions on the
// caller's buffer; any thread.
#pragma once
#include <cstdint>
#include <cstring>
#include <string_view>

#include "database/block_format.h"
#include "foundation/bytes.h"

namespace tavrin {

inline uint32_t header_magic(const uint8_t* h) { return get_u32le(h + db_header_magic_offset); }
inline bool header_rollback_flag(const uint8_t* h) { return h[db_header_rollback_flag_offset] != 0; }
inline void set_header_rollback_flag(uint8_t* h, bool set) {
  h[db_header_rollback_flag_offset] = set ? 1 : 0;
}
inline int64_t header_journal_start(const uint8_t* h) {
  return get_i64le(h + db_header_journal_start_offset);
}
inline void set_header_journal_start(uint8_t* h, int64_t block) {
  put_i64le(h + db_header_journal_start_offset, block);
}
inline uint32_t header_commit_counter(const uint8_t* h) {
  return get_u32le(h + db_header_commit_counter_offset);
}
inline uint32_t header_commit_check(const uint8_t* h) {
  return get_u32le(h + db_header_commit_check_offset);
}
// Counts one more committed change: counter + 1, check + the new counter.
inline void advance_header_commit(uint8_t* h) {
  uint32_t counter = header_commit_counter(h) + 1;
  put_u32le(h + db_header_commit_counter_offset, counter);
  put_u32le(h + db_header_commit_check_offset, header_commit_check(h) + counter);
}
inline int64_t header_table_list(const uint8_t* h) {
  return get_i64le(h + db_header_table_list_offset);
}
inline void set_header_table_list(uint8_t* h, int64_t block) {
  put_i64le(h + db_header_table_list_offset, block);
}
inline int64_t header_block_count(const uint8_t* h) {
  return get_i64le(h + db_header_block_count_offset);
}
inline void set_header_block_count(uint8_t* h, int64_t count) {
  put_i64le(h + db_header_block_count_offset, count);
}
// The companion path: up to 76 bytes, ending at the first zero.
inline std::string_view header_companion_name(const uint8_t* h) {
  const char* name = reinterpret_cast<const char*>(h + db_header_companion_name_offset);
  size_t length = 0;
  while (length < db_companion_name_size && name[length] != 0) ++length;
  return std::string_view(name, length);
}
// False (and nothing changed) when the name does not fit the 76 bytes.
inline bool set_header_companion_name(uint8_t* h, std::string_view name) {
  if (name.size() > db_companion_name_size) return false;
  std::memset(h + db_header_companion_name_offset, 0, db_companion_name_size);
  std::memcpy(h + db_header_companion_name_offset, name.data(), name.size());
  return true;
}
inline int64_t header_overflow_head(const uint8_t* h) {
  return get_i64le(h + db_header_overflow_head_offset);
}
inline void set_header_overflow_head(uint8_t* h, int64_t block) {
  put_i64le(h + db_header_overflow_head_offset, block);
}
inline uint8_t* header_free_range_entry(uint8_t* h, size_t index) {
  return h + db_header_free_ranges_offset + index * db_free_range_entry_size;
}
inline const uint8_t* header_free_range_entry(const uint8_t* h, size_t index) {
  return h + db_header_free_ranges_offset + index * db_free_range_entry_size;
}
inline int64_t free_range_first(const uint8_t* h, size_t index) {
  return get_i64le(header_free_range_entry(h, index));
}
inline int64_t free_range_count(const uint8_t* h, size_t index) {
  return get_i64le(header_free_range_entry(h, index) + 8);
}
inline void set_free_range(uint8_t* h, size_t index, int64_t first, int64_t count) {
  put_i64le(header_free_range_entry(h, index), first);
  put_i64le(header_free_range_entry(h, index) + 8, count);
}

}  // namespace tavrin
