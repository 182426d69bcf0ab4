#include "database/journal.h"

#include <cstring>
#include <vector>

#include "database/block_io.h"
#include "database/db_errors.h"
#include "database/db_header.h"
#include "database/free_ranges.h"
#include "database/tracked_write.h"
#include "foundation/bytes.h"

namespace tavrin {

namespace {

struct group_directory {
  int64_t next;
  size_t count;
  int64_t homes[db_journal_group_capacity];
};

// Reads and checks directory block g: at most 61 images, an older group below
// it, home blocks after the header. A damaged directory reads as corrupted.
int read_group_directory(open_database& db, int64_t g, group_directory& dir) {
  uint8_t block[db_block_size];
  int rc = read_db_block(db.file, g, block);
  if (rc < 0) return rc;
  dir.next = get_i64le(block + db_journal_next_offset);
  dir.count = get_u16le(block + db_journal_count_offset);
  if (dir.count > db_journal_group_capacity || dir.next < 0 || dir.next >= g) {
    return db_error_corrupted_block;
  }
  for (size_t i = 0; i < dir.count; ++i) {
    dir.homes[i] = get_i64le(block + db_journal_homes_offset + i * 8);
    if (dir.homes[i] <= 0 || dir.homes[i] >= g) return db_error_corrupted_block;
  }
  return 0;
}

// Journal and overflow blocks are written beside the block cache (the
// committed copy of the block, if any, follows the write).
int write_beside_cache(open_database& db, int64_t block_number, const uint8_t* data) {
  return write_tracked_block(db, block_number, data);
}

// The block count shrinks to `count`: copies of the blocks cut off would
// not follow what later comes to stand there.
void cut_block_count(open_database& db, uint8_t* header, int64_t count) {
  forget_committed_blocks(db.committed, count, header_block_count(header));
  set_header_block_count(header, count);
}

int64_t group_size(const group_directory& dir) {
  return int64_t(dir.count) + 1 + (dir.next == 0 ? 1 : 0);
}

// Enters a freed group as a free range, turning its last block into an
// overflow block when the table is full.
int free_group_range(open_database& db, int64_t g, int64_t size) {
  if (add_free_range(g, size, db.header) == 0) return 0;
  if (size < 2) return db_error_journal_free;
  const int64_t overflow_block = g + size - 1;
  uint8_t overflow[db_block_size];
  spill_free_ranges(db.header, overflow_block, overflow);
  int rc = write_beside_cache(db, overflow_block, overflow);
  if (rc < 0) return rc;
  return add_free_range(g, size - 1, db.header) == 0 ? 0 : db_error_journal_free;
}

int write_header_durably(open_database& db) {
  int rc = sync_db_file(db.file);
  if (rc == 0) rc = write_db_block(db.file, 0, db.header);
  if (rc == 0) rc = sync_db_file(db.file);
  return rc;
}

}  // namespace

int write_journal_group(open_database& db, size_t count, const int64_t* homes,
                        block_buffer* const* buffers) {
  const int64_t next = header_journal_start(db.header);
  const int64_t block_count = header_block_count(db.header);
  const int64_t size = int64_t(count) + 1 + (next == 0 ? 1 : 0);
  if (db_largest_block_count - size <= block_count) return db_error_short_write;
  int rc = grow_db_file(db.file, block_count + size);
  if (rc < 0) return rc;

  const int64_t g = block_count;
  uint8_t directory[db_block_size] = {};
  put_i64le(directory + db_journal_next_offset, next);
  put_u16le(directory + db_journal_count_offset, uint16_t(count));
  for (size_t i = 0; i < count; ++i) put_i64le(directory + db_journal_homes_offset + i * 8, homes[i]);
  // The group's blocks are consecutive: one write takes them all.
  static_assert(db_journal_group_capacity + 2 <= db_write_run_blocks);
  const uint8_t* blocks[db_journal_group_capacity + 2];
  blocks[0] = directory;
  for (size_t i = 0; i < count; ++i) blocks[1 + i] = buffers[i]->before_image;
  if (next == 0) blocks[1 + count] = db.header_at_start;
  rc = write_tracked_blocks(db, g, blocks, size_t(size));
  if (rc < 0) return rc;

  block_cache& cache = db.cache;
  if (cache.flush_total_blocks == 0) {
    cache.flush_first_group = g;
    cache.flush_previous_journal_start = next;
  }
  cache.flush_total_blocks += size;
  set_header_journal_start(db.header, g);
  set_header_block_count(db.header, block_count + size);
  mark_header_changed(db);
  return 0;
}

int replay_journal(open_database& db, uint8_t* header) {
  int64_t g = header_journal_start(header);
  // The images go back to their homes and the block count to the saved one.
  if (g != 0) clear_committed_blocks(db.committed);
  std::vector<uint8_t> images((db_journal_group_capacity + 1) * db_block_size);
  while (g != 0) {
    group_directory dir;
    int rc = read_group_directory(db, g, dir);
    if (rc < 0) return rc;
    const size_t blocks = dir.count + (dir.next == 0 ? 1 : 0);
    for (size_t i = 0; i < blocks; ++i) {
      rc = read_db_block(db.file, g + 1 + int64_t(i), images.data() + i * db_block_size);
      if (rc < 0) return rc;
    }
    for (size_t i = 0; i < dir.count; ++i) {
      rc = write_beside_cache(db, dir.homes[i], images.data() + i * db_block_size);
      if (rc < 0) return rc;
    }
    if (dir.next == 0) {
      rc = sync_db_file(db.file);
      if (rc < 0) return rc;
      const uint8_t* saved = images.data() + dir.count * db_block_size;
      if (header_rollback_flag(saved)) return db_error_saved_header_flag;
      std::memcpy(header, saved, db_block_size);
      rc = write_db_block(db.file, 0, header);
      if (rc == 0) rc = sync_db_file(db.file);
      if (rc < 0) return rc;
    }
    g = dir.next;
  }
  return 0;
}

int free_journal(open_database& db) {
  uint8_t* header = db.header;
  if (header_rollback_flag(header)) return db_error_rollback_pending;
  while (int64_t g = header_journal_start(header)) {
    group_directory dir;
    int rc = read_group_directory(db, g, dir);
    if (rc < 0) return rc;
    const int64_t size = group_size(dir);
    if (g + size == header_block_count(header)) {
      cut_block_count(db, header, g);
      size_t n = count_free_ranges(header);
      if (n > 0 && free_range_first(header, n - 1) + free_range_count(header, n - 1) == g) {
        cut_block_count(db, header, g - free_range_count(header, n - 1));
        remove_free_range(header, n - 1);
      }
    } else {
      rc = free_group_range(db, g, size);
      if (rc < 0) return rc;
    }
    set_header_journal_start(header, dir.next);
  }
  return write_header_durably(db);
}

}  // namespace tavrin
