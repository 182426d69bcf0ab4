/*
 * Puts blocks into the file in a fixed order: the backup hook runs while the old content is still
 * there, the database is marked written and its read-ahead dropped, then the write happens.
 * Committed copies change only after it succeeds.
 */
#include "database/tracked_write.h"

#include <cstring>

#include "database/block_checksum.h"
#include "database/block_io.h"

namespace tavrin {

namespace {

void let_backup_copy(open_database& db, int64_t block_number) {
  if (db.backup && db.copy_before_write) db.copy_before_write(db.backup, db.file, block_number);
}

void update_copy(open_database& db, int64_t block_number, const uint8_t data[512]) {
  if (!find_committed_block(db.committed, block_number)) return;
  // The caller's data is const, so the checksum goes into a local copy.
  uint8_t stored[db_block_size];
  std::memcpy(stored, data, db_block_size);
  store_block_checksum(block_number, stored);
  update_committed_block(db.committed, block_number, stored);
}

}  // namespace

int write_tracked_block(open_database& db, int64_t block_number, const uint8_t data[512]) {
  let_backup_copy(db, block_number);
  // Set before the write, so that even a failed one makes settle_committed_copies drop the copies
  // unless the transaction commits.
  db.wrote_blocks = true;
  forget_read_ahead(db.read_ahead);
  int rc = write_db_block(db.file, block_number, data);
  if (rc == 0) update_copy(db, block_number, data);
  return rc;
}

int write_tracked_blocks(open_database& db, int64_t first_block, const uint8_t* const* blocks,
                         size_t count) {
  for (size_t i = 0; i < count; ++i) let_backup_copy(db, first_block + int64_t(i));
  db.wrote_blocks = true;
  forget_read_ahead(db.read_ahead);
  int rc = write_db_blocks(db.file, first_block, blocks, count);
  if (rc == 0) {
    for (size_t i = 0; i < count; ++i) update_copy(db, first_block + int64_t(i), blocks[i]);
  }
  return rc;
}

// Leaves committed copies stale on return; in a flush, write_run_out brings them up to date
// through note_written.
int write_tracked_buffers(open_database& db, int64_t first_block, uint8_t* const* blocks, size_t count) {
  for (size_t i = 0; i < count; ++i) let_backup_copy(db, first_block + int64_t(i));
  db.wrote_blocks = true;
  forget_read_ahead(db.read_ahead);
  return write_db_blocks_storing_checksums(db.file, first_block, blocks, count);
}

}  // namespace tavrin
