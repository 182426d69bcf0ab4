/*
 * Adds an index in one pass: check the names, make sure the table is not open, build the
 * descriptor, fill a new tree from an existing one, then enter the result in the table descriptor
 * and the log. The table descriptor is altered only after the tree is complete, so a duplicate key
 * is reported before any slot names the new index. Later failures are left to the caller's
 * transaction.
 */
#include "database/index_creation.h"

#include <cstring>
#include <vector>

#include "database/block_allocation.h"
#include "database/block_cache.h"
#include "database/btree.h"
#include "database/companion_file.h"
#include "database/db_errors.h"
#include "database/file_locks.h"
#include "database/key_encoding.h"
#include "database/records.h"
#include "database/table_catalog.h"
#include "foundation/bytes.h"

namespace tavrin {

namespace {

// Gives the cache block back on every return path; the many early returns below depend on it.
struct buffer_guard {
  open_database& db;
  block_buffer* buffer = nullptr;
  ~buffer_guard() { cache_release_block(db, buffer); }
};

int check_index_definition(const index_definition& definition) {
  if (definition.part_count < 1 || definition.part_count > db_max_index_parts)
    return db_error_index_part_count;
  for (size_t i = 0; i < definition.part_count; ++i) {
    int rc = check_db_name(str_desc(definition.names[i], db_name_length(definition.names[i])));
    if (rc < 0) return rc;
  }
  return 0;
}

// Strings are logged as a length followed by their bytes, without a terminator. Table "ab", index
// "x" and the single column "c" give the opcode, then 2 ab, 1 x, the part count 1, and 1 c. The
// first failing append stops the rest.
int log_create_index(open_database& db, str_desc table_name, str_desc index_name,
                     const index_definition& definition) {
  int rc = log_append_u8(db, db_log_create_index);
  if (rc == 0) rc = log_append_u8(db, uint32_t(table_name.size()));
  if (rc == 0) rc = log_append(db, table_name.data(), table_name.size());
  if (rc == 0) rc = log_append_u8(db, uint32_t(index_name.size()));
  if (rc == 0) rc = log_append(db, index_name.data(), index_name.size());
  if (rc == 0) rc = log_append_u8(db, definition.part_count);
  for (size_t i = 0; rc == 0 && i < definition.part_count; ++i) {
    size_t length = db_name_length(definition.names[i]);
    rc = log_append_u8(db, uint32_t(length));
    if (rc == 0) rc = log_append(db, definition.names[i], length);
  }
  return rc;
}

}  // namespace

int create_index(open_database& db, str_desc table_name, str_desc index_name,
                 const index_definition& definition,
                 const std::function<bool(int64_t descriptor_block)>& open_here, bool& record) {
  table_name = db_text(table_name);
  index_name = db_text(index_name);
  record = false;
  int rc = check_db_name(table_name);
  if (rc == 0) rc = check_db_name(index_name);
  if (rc == 0) rc = check_index_definition(definition);
  if (rc < 0) return rc;

  int64_t table_block = 0;
  buffer_guard descriptor{db};
  rc = find_table(db, table_name, &table_block, &descriptor.buffer);
  if (rc < 0) return rc;
  if (table_block == 0) return db_error_no_such_table;

  // No handle of the table may be open, here or in another process.
  if (open_here(table_block)) return db_error_region_locked;
  file_lock_record whole_block{};
  // Only a probe: each opener of the table keeps one byte of this block locked, so the whole block
  // can be had only when no other handle has the table open. It is released at once, and an opener
  // that stays makes the call fail with -33 after the wait limit.
  rc = lock_db_block(db.file, get_i64le(descriptor.buffer->data + table_lock_block_offset),
                     whole_block);
  if (rc < 0) return rc;
  unlock_file_lock(whole_block);

  table_definition table;
  rc = read_table_definition(db, table_block, table);
  if (rc < 0) {
    // A table definition that can't be read means damaged stored data, unlike the refusals above,
    // which blame the request.
    record = true;
    return rc;
  }
  index_descriptor built;
  rc = build_index_descriptor(table, definition, index_name, built);
  if (rc < 0) return rc;

  int free_slot = -1, walked_slot = -1;
  index_descriptor walked{};
  // One pass finds the first empty slot, compares every existing index name with the new one, and
  // picks the first index with a non-zero root as the source of records. It goes on after an empty
  // slot, so a name clash in a later slot is still found, and is reported ahead of a full table.
  for (size_t slot = 0; slot < db_index_slots; ++slot) {
    int64_t block = table_index_block(descriptor.buffer->data, slot);
    if (block == 0) {
      if (free_slot < 0) free_slot = int(slot);
      continue;
    }
    buffer_guard existing{db};
    rc = cache_get_block(db, block, false, &existing.buffer);
    if (rc < 0) return rc;
    if (std::memcmp(existing.buffer->data, built.name, db_name_size) == 0)
      return db_error_name_used;
    if (walked_slot < 0 && table_index_root(descriptor.buffer->data, slot) != 0) {
      walked_slot = int(slot);
      load_index_descriptor(existing.buffer->data, walked);
      // The stored descriptor is checked against the record size before it is used to walk the
      // tree.
      rc = check_index_descriptor(walked, table.record_size);
      if (rc < 0) return rc;
    }
  }
  if (free_slot < 0) return db_error_too_many_indexes;

  // Root 0 is an empty tree. It stays 0 when no index has a root, as there are then no records to
  // enter.
  int64_t root = 0;
  if (walked_slot >= 0) {
    std::vector<uint8_t> stored(table.record_size);
    uint8_t key[db_key_capacity];
    bool duplicate = false;
    // Each record reached through the old index is read whole, its key for the new index is built,
    // and the same record number is entered in the new tree. btree_insert updates root as the tree
    // grows.
    rc = btree_walk(db, walked, table_index_root(descriptor.buffer->data, size_t(walked_slot)),
                    [&](int64_t first) {
                      int step = read_record(db, first, stored.data(), stored.size(), nullptr);
                      if (step < 0) return step;
                      build_key(stored.data(), built, key);
                      step = btree_insert(db, built, root, key, first, nullptr);
                      // An insert result of 1 means the key is already there. The negative code
                      // stops the walk, and the flag tells this case from an error of the walk
                      // itself.
                      if (step == 1) {
                        duplicate = true;
                        return db_error_duplicate_key;
                      }
                      return step;
                    });
    if (duplicate) {
      // The partly built tree is given back, since nothing refers to it yet. An error while
      // freeing it takes precedence over the duplicate key.
      int freed = btree_free(db, built, root);
      return freed < 0 ? freed : db_error_duplicate_key;
    }
    if (rc < 0) return rc;
  }

  int64_t block = allocate_db_block(db, table_block, 1);
  if (block < 0) return int(block);
  cache_mark_dirty(db, descriptor.buffer);
  set_table_index_block(descriptor.buffer->data, size_t(free_slot), block);
  // The root lives in the table descriptor's slot, beside the number of the block that holds the
  // index descriptor.
  set_table_index_root(descriptor.buffer->data, size_t(free_slot), root);
  buffer_guard stored{db};
  rc = cache_get_block(db, block, true, &stored.buffer);
  if (rc < 0) return rc;
  store_index_descriptor(built, stored.buffer->data);
  return log_create_index(db, table_name, index_name, definition);
}

}  // namespace tavrin
