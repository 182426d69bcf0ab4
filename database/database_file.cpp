/*
 * Turns a path into a usable open_database record and back, and writes the single header block of
 * a new database. Opening holds the block-0 lock around the header check, journal replay and
 * companion step, and a failure in any of them closes the file and resets the record. Closing
 * works in the opposite direction: it rolls back first, then ends the threads, closes the files,
 * frees the memory and resets the record last.
 */
#include "database/database_file.h"

#include <atomic>
#include <cstring>
#include <string>

#include "database/block_io.h"
#include "database/companion_file.h"
#include "database/db_errors.h"
#include "database/db_header.h"
#include "database/file_locks.h"
#include "database/header_checks.h"
#include "database/journal.h"
#include "database/transaction.h"
#include "foundation/bytes.h"
#include "foundation/trace.h"

namespace tavrin {

namespace {

std::atomic<uint32_t> creation_counter{0};

std::string_view until_zero(std::string_view text) {
  size_t zero = text.find('\0');
  return zero == std::string_view::npos ? text : text.substr(0, zero);
}

// A header that promises more than the file holds is refused, with a trace
// line naming the file and both sizes.
int check_extent_at_open(const open_database& db, std::string_view path) {
  int64_t file_blocks = 0;
  int rc = check_header_extent(db.file, db.header, file_blocks);
  if (rc == db_error_file_too_short) {
    const std::string name(path);
    write_trace("database %s refused: %s (file %d blocks, block count %d)\n", name.c_str(),
                db_error_text(rc), file_blocks, header_block_count(db.header));
  }
  return rc;
}

// Steps under the block-0 lock: header check, replay, companion.
int check_and_repair(open_database& db, std::string_view path, bool with_companion) {
  int rc = read_db_block(db.file, 0, db.header);
  if (rc < 0) return rc;
  if (header_magic(db.header) != db_header_magic) return db_error_bad_magic;
  // The magic is tested first because the other header fields mean nothing without it. The extent
  // check comes before the replay, so a file that is too short is refused before its journal is
  // applied.
  rc = check_extent_at_open(db, path);
  if (rc < 0) return rc;
  if (header_rollback_flag(db.header)) {
    rc = replay_journal(db, db.header);
    if (rc < 0) return rc;
  }
  return with_companion ? open_companion_file(db) : 0;
}

}  // namespace

// For the path "ab" with the counter at 3 the result is 3 + 97 + (98 << 1) = 296; sums wrap modulo
// 2^32. The cast through uint8_t keeps bytes above 127 from being sign-extended where char is
// signed.
uint32_t creation_commit_check(std::string_view path) {
  uint32_t check = creation_counter.fetch_add(1);
  for (size_t i = 0; i < path.size(); ++i) check += uint32_t(uint8_t(path[i])) << (i % 16);
  return check;
}

int open_db_file(open_database& db, std::string_view path, bool exclusive, bool with_companion) {
  path = until_zero(path);
  int file = open_db_file_handle(path, exclusive, false);
  if (file < 0) return file;
  db = open_database{};
  db.file = file;
  db.exclusive = exclusive;
  int rc = lock_db_block(file, 0, db.file_lock);
  if (rc == 0) {
    rc = check_and_repair(db, path, with_companion);
    // Runs whether or not the check succeeded, so the lock is given up before a failure closes the
    // handle.
    unlock_file_lock(db.file_lock);
  }
  if (rc < 0) {
    close_db_file_handle(file);
    db = open_database{};
    return rc;
  }
  db.cache_size = db_cache_default_chunks;
  return 0;
}

int close_db_file(open_database& db) {
  if (db.in_transaction) {
    db.explicit_transaction = false;
    rollback_transaction(db);
    release_transaction(db);
  }
  end_read_ahead_stream(db.read_ahead);  // its threads read the file
  int rc = close_db_file_handle(db.file);
  if (db.companion_file != invalid_file) {
    int companion_rc = close_db_file_handle(db.companion_file);
    // The first error wins: a companion failure is returned only when the database file itself
    // closed without one.
    if (rc == 0) rc = companion_rc;
  }
  cache_free_memory(db.cache);
  free_committed_blocks(db.committed);
  free_read_ahead(db.read_ahead);
  db = open_database{};
  return rc;
}

int create_db_file(std::string_view path) {
  path = until_zero(path);
  int file = open_db_file_handle(path, true, true);
  if (file < 0) return file;
  uint8_t header[db_block_size] = {};
  put_u32le(header + db_header_magic_offset, db_header_magic);
  set_header_block_count(header, 1);
  put_u32le(header + db_header_commit_check_offset, creation_commit_check(path));
  // Cutting the file to zero length discards whatever a file already at this path held. Each later
  // step runs only if the one before it succeeded, but the handle is closed in every case.
  int rc = file_set_size(file, 0);
  if (rc == 0) rc = write_db_block(file, 0, header);
  if (rc == 0) rc = grow_db_file(file, 1);
  if (rc == 0) rc = sync_db_file(file);
  int close_rc = close_db_file_handle(file);
  return rc < 0 ? rc : close_rc;
}

}  // namespace tavrin
