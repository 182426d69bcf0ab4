/*
 * Keeps table definitions in database blocks: descriptors chained from the header, with the
 * columns packed behind one another. store_new_table allocates the blocks, puts the new descriptor
 * at the head of the list, packs the columns and logs the result; read_table_definition unpacks
 * the same bytes and checks the definition again. Lookups walk the list block by block through the
 * cache. A buffer got from the cache stays locked until released, so the functions release what
 * they get, except where find_table hands the buffer to its caller.
 */
#include "database/table_catalog.h"

#include <cstring>

#include "database/block_allocation.h"
#include "database/block_format.h"
#include "database/companion_file.h"
#include "database/db_errors.h"
#include "database/db_header.h"
#include "foundation/bytes.h"

namespace tavrin {

namespace {

// Offset and size take 2 bytes each, type and name length 1 each. The name follows without
// padding, so a checked column takes 7 to 38 bytes.
constexpr size_t packed_column_fixed = 6;

// Releases a locked buffer at the end of a scope.
struct buffer_guard {
  open_database& db;
  block_buffer* buffer = nullptr;
  ~buffer_guard() { cache_release_block(db, buffer); }
};

size_t packed_size(const column_definition& column) {
  return packed_column_fixed + db_name_length(column.name);
}

void pack_column(uint8_t* out, const column_definition& column) {
  size_t length = db_name_length(column.name);
  // The 16-bit fields lose nothing, as check_table_definition holds offset and size to 65500.
  put_u16le(out, uint16_t(column.offset));
  put_u16le(out + 2, uint16_t(column.size));
  out[4] = column.type;
  out[5] = uint8_t(length);
  std::memcpy(out + 6, column.name, length);
}

// Unpacks `count` columns from an area of `room` bytes.
int unpack_columns(const uint8_t* area, size_t room, size_t count, table_definition& out) {
  size_t position = 0;
  for (size_t i = 0; i < count; ++i) {
    if (out.column_count >= db_max_columns) return db_error_bad_definition_block;
    // The fixed bytes must fit before p[5] is read, and the name it announces must fit before it
    // is copied.
    if (position + packed_column_fixed > room) return db_error_bad_definition_block;
    const uint8_t* p = area + position;
    size_t length = p[5];
    if (length < 1 || length > db_name_size || position + packed_column_fixed + length > room)
      return db_error_bad_definition_block;
    column_definition& column = out.columns[out.column_count++];
    column.offset = get_u16le(p);
    column.size = get_u16le(p + 2);
    column.type = p[4];
    // Restores the padding that packing dropped; the duplicate check and table_definitions_equal
    // compare all 32 bytes.
    std::memset(column.name, 0, db_name_size);
    std::memcpy(column.name, p + 6, length);
    position += packed_column_fixed + length;
  }
  return 0;
}

int log_create_table(open_database& db, str_desc name, const table_definition& d) {
  // Each append runs only if those before it succeeded, so the first error is the one returned and
  // nothing is appended after it.
  int rc = log_append_u8(db, db_log_create_table);
  if (rc == 0) rc = log_append_u8(db, uint32_t(name.size()));
  if (rc == 0) rc = log_append(db, name.data(), name.size());
  if (rc == 0) rc = log_append_u16(db, d.record_size);
  if (rc == 0) rc = log_append_u16(db, d.column_count);
  for (uint32_t i = 0; rc == 0 && i < d.column_count; ++i) {
    const column_definition& column = d.columns[i];
    size_t length = db_name_length(column.name);
    rc = log_append_u16(db, column.offset);
    if (rc == 0) rc = log_append_u16(db, column.size);
    if (rc == 0) rc = log_append_u8(db, column.type);
    if (rc == 0) rc = log_append_u8(db, uint32_t(length));
    if (rc == 0) rc = log_append(db, column.name, length);
  }
  return rc;
}

}  // namespace

// The caller keeps `slot` below db_index_slots. The 16 entries of 8 bytes run from 40 up to 168,
// where the roots begin, and the roots end at 296, where the record size is stored.
int64_t table_index_block(const uint8_t* descriptor, size_t slot) {
  return get_i64le(descriptor + table_index_blocks_offset + 8 * slot);
}
int64_t table_index_root(const uint8_t* descriptor, size_t slot) {
  return get_i64le(descriptor + table_index_roots_offset + 8 * slot);
}
void set_table_index_block(uint8_t* descriptor, size_t slot, int64_t block) {
  put_i64le(descriptor + table_index_blocks_offset + 8 * slot, block);
}
void set_table_index_root(uint8_t* descriptor, size_t slot, int64_t root) {
  put_i64le(descriptor + table_index_roots_offset + 8 * slot, root);
}

int find_table(open_database& db, str_desc name, int64_t* block, block_buffer** held) {
  char wanted[db_name_size];
  copy_db_name(wanted, name);
  *block = 0;
  int64_t current = header_table_list(db.header);
  // A list longer than the file has blocks would be a loop.
  for (int64_t steps = 0; current != 0; ++steps) {
    if (steps > header_block_count(db.header)) return db_error_bad_definition_block;
    block_buffer* buffer = nullptr;
    int rc = cache_get_block(db, current, false, &buffer);
    if (rc < 0) return rc;
    if (std::memcmp(buffer->data + table_name_offset, wanted, db_name_size) == 0) {
      *block = current;
      // With `held` the lock passes to the caller, who must release it. When the table is absent
      // or an error is returned, *held is left untouched.
      if (held)
        *held = buffer;
      else
        cache_release_block(db, buffer);
      return 0;
    }
    current = get_i64le(buffer->data + table_next_offset);
    cache_release_block(db, buffer);
  }
  return 0;
}

int read_table_definition(open_database& db, int64_t block, table_definition& out) {
  std::memset(&out, 0, sizeof out);
  buffer_guard guard{db};
  int rc = cache_get_block(db, block, false, &guard.buffer);
  if (rc < 0) return rc;
  const uint8_t* data = guard.buffer->data;
  out.record_size = get_u16le(data + table_record_size_offset);
  rc = unpack_columns(data + table_columns_offset, table_columns_room,
                      get_u16le(data + table_column_count_offset), out);
  if (rc < 0) return rc;
  int64_t next = get_i64le(data + table_columns_link_offset);
  while (next != 0) {
    // A chain that goes on after 64 columns is refused before another block is read.
    if (out.column_count >= db_max_columns) return db_error_bad_definition_block;
    buffer_guard link{db};
    rc = cache_get_block(db, next, false, &link.buffer);
    if (rc < 0) return rc;
    rc = unpack_columns(link.buffer->data + column_block_columns_offset, column_block_room,
                        get_u16le(link.buffer->data + column_block_count_offset), out);
    if (rc < 0) return rc;
    next = get_i64le(link.buffer->data + column_block_next_offset);
  }
  return check_table_definition(out);
}

int store_new_table(open_database& db, str_desc name, const table_definition& d) {
  name = db_text(name);
  int64_t block = allocate_db_block(db, 0, 1);
  if (block < 0) return int(block);
  buffer_guard current{db};
  int rc = cache_get_block(db, block, true, &current.buffer);
  if (rc < 0) return rc;
  uint8_t* data = current.buffer->data;
  // The old head goes into the new block before the header changes; the other way round the
  // descriptor would point to itself and the older tables would drop off the list.
  put_i64le(data + table_next_offset, header_table_list(db.header));
  set_header_table_list(db.header, block);
  mark_header_changed(db);
  copy_db_name(reinterpret_cast<char*>(data + table_name_offset), name);
  put_u16le(data + table_record_size_offset, uint16_t(d.record_size));
  int64_t lock_block = allocate_db_block(db, 0, 1);
  if (lock_block < 0) return int(lock_block);
  put_i64le(data + table_lock_block_offset, lock_block);

  // These describe the block being filled. They start with the descriptor's own layout and switch
  // to that of a continuation block when the first one is needed.
  size_t area_offset = table_columns_offset, room = table_columns_room;
  size_t count_offset = table_column_count_offset, link_offset = table_columns_link_offset;
  size_t used = 0, count = 0;
  int64_t current_block = block;
  for (uint32_t i = 0; i < d.column_count; ++i) {
    size_t size = packed_size(d.columns[i]);
    // A column is never split across blocks. With 2-byte names each takes 8 bytes, so 23 fill 184
    // of the descriptor's 186 bytes and the 24th opens a continuation block.
    if (used + size > room) {
      put_u16le(current.buffer->data + count_offset, uint16_t(count));
      int64_t next = allocate_db_block(db, current_block, 1);
      if (next < 0) return int(next);
      put_i64le(current.buffer->data + link_offset, next);
      cache_release_block(db, current.buffer);
      // Cleared so that the guard does not release the old buffer a second time if the get below
      // fails.
      current.buffer = nullptr;
      rc = cache_get_block(db, next, true, &current.buffer);
      if (rc < 0) return rc;
      current_block = next;
      area_offset = column_block_columns_offset;
      room = column_block_room;
      count_offset = column_block_count_offset;
      link_offset = column_block_next_offset;
      used = 0;
      count = 0;
    }
    pack_column(current.buffer->data + area_offset + used, d.columns[i]);
    used += size;
    ++count;
  }
  // The loop writes a count only when it leaves a block, so the last block gets its count here.
  put_u16le(current.buffer->data + count_offset, uint16_t(count));
  cache_release_block(db, current.buffer);
  current.buffer = nullptr;
  return log_create_table(db, name, d);
}

int table_name_at(open_database& db, uint32_t n, char* name) {
  int64_t current = header_table_list(db.header);
  for (int64_t steps = 0; current != 0; ++steps) {
    if (steps > header_block_count(db.header)) return db_error_bad_definition_block;
    buffer_guard guard{db};
    int rc = cache_get_block(db, current, false, &guard.buffer);
    if (rc < 0) return rc;
    // Counting starts at the list's head, so 0 is the newest table. An n at or past the list's
    // length runs off the end and gives db_error_end_of_list.
    if (steps == int64_t(n)) {
      std::memcpy(name, guard.buffer->data + table_name_offset, db_name_size);
      return 0;
    }
    current = get_i64le(guard.buffer->data + table_next_offset);
  }
  return db_error_end_of_list;
}

}  // namespace tavrin
