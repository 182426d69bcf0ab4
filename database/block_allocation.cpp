/*
 * Hands out and takes back single blocks by editing the free ranges in the working header. An
 * allocation tries the table, then the overflow chain, then file growth; a release enters the
 * block in the table or turns it into an overflow block. Each successful path marks the header
 * changed.
 */
#include "database/block_allocation.h"

#include <cstring>

#include "database/block_io.h"
#include "database/db_errors.h"
#include "database/db_header.h"
#include "database/free_ranges.h"
#include "foundation/bytes.h"

namespace tavrin {

namespace {

int64_t grow_by_one_block(open_database& db) {
  // Blocks count from 0, so the old count is the new block's number: with 100 blocks, block 100 is
  // returned and the count becomes 101.
  const int64_t block = header_block_count(db.header);
  if (block >= db_largest_addressable_block) return db_error_short_write;
  // Inside a transaction the file only grows, and only through this
  // handle: a size it reached need not be asked of the system again.
  const int64_t grown_blocks = db_file_blocks_after_growth(block + 1);
  if (grown_blocks > db.file_blocks_at_least) {
    int rc = grow_db_file(db.file, block + 1);
    if (rc < 0) return rc;
    db.file_blocks_at_least = grown_blocks;
  }
  // Set only after the file has grown, so a failed growth leaves the count as it was.
  set_header_block_count(db.header, block + 1);
  mark_header_changed(db);
  return block;
}

// Refills the empty table with the 12 ranges of the head overflow block and
// frees the overflow block itself.
int reload_from_overflow(open_database& db) {
  const int64_t overflow_block = header_overflow_head(db.header);
  block_buffer* buffer;
  int rc = cache_get_block(db, overflow_block, false, &buffer);
  if (rc < 0) return rc;
  uint8_t content[db_block_size];
  std::memcpy(content, buffer->data, db_block_size);
  cache_release_block(db, buffer);

  set_header_overflow_head(db.header, get_i64le(content + db_overflow_next_offset));
  for (size_t i = 0; i < db_free_range_capacity; ++i) set_free_range(db.header, i, 0, 0);
  std::memcpy(header_free_range_entry(db.header, 0), content + db_overflow_entries_offset,
              db_free_range_spill_count * db_free_range_entry_size);
  mark_header_changed(db);
  if (add_free_range(overflow_block, 1, db.header) < 0) return db_error_overflow_reload;
  return count_free_ranges(db.header) == 0 ? db_error_no_free_range : 0;
}

// Picks the first range starting below near_block, or the last entry if none does. If it is too
// short, only its two neighbours are tried: counts 3, 5, 9 with entry 1 picked and wanted_run 8
// give entry 2. n must be at least 1.
size_t choose_range(const uint8_t* header, size_t n, int64_t near_block, int64_t wanted_run) {
  size_t i = n - 1;
  for (size_t k = 0; k < n; ++k) {
    if (free_range_first(header, k) < near_block) {
      i = k;
      break;
    }
  }
  if (free_range_count(header, i) < wanted_run) {
    if (i + 1 < n && free_range_count(header, i + 1) >= wanted_run) return i + 1;
    if (i > 0 && free_range_count(header, i - 1) >= wanted_run) return i - 1;
  }
  return i;
}

}  // namespace

int64_t allocate_db_block(open_database& db, int64_t near_block, int64_t wanted_run) {
  size_t n = count_free_ranges(db.header);
  if (n == 0) {
    if (header_overflow_head(db.header) == 0) return grow_by_one_block(db);
    int rc = reload_from_overflow(db);
    if (rc < 0) return rc;
    n = count_free_ranges(db.header);
  }
  const size_t i = choose_range(db.header, n, near_block, wanted_run);
  const int64_t block = free_range_first(db.header, i);
  const int64_t count = free_range_count(db.header, i);
  if (count <= 1) {
    remove_free_range(db.header, i);
  } else {
    // Three free blocks from 40 give up block 40 and stay as two from 41.
    set_free_range(db.header, i, block + 1, count - 1);
  }
  mark_header_changed(db);
  return block;
}

int release_db_block(open_database& db, int64_t block_number) {
  cache_discard_block(db, block_number);
  if (add_free_range(block_number, 1, db.header) == 0) {
    mark_header_changed(db);
    return 0;
  }
  block_buffer* buffer;
  // Taken as new, the block is zeroed without a file read and already dirty, so the spilled ranges
  // get written.
  int rc = cache_get_block(db, block_number, true, &buffer);
  if (rc < 0) return rc;
  spill_free_ranges(db.header, block_number, buffer->data);
  cache_release_block(db, buffer);
  mark_header_changed(db);
  return 0;
}

}  // namespace tavrin
