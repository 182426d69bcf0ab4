#include "database/transaction.h"

#include <cstring>

#include "database/block_io.h"
#include "database/companion_file.h"
#include "database/db_errors.h"
#include "database/db_header.h"
#include "database/file_locks.h"
#include "database/global_lock.h"
#include "database/header_checks.h"
#include "database/journal.h"
#include "foundation/assert.h"

namespace tavrin {

int take_file_lock(open_database& db) {
  if (db.file_lock_depth == 0) {
    int rc = lock_db_block(db.file, 0, db.file_lock);
    if (rc < 0) return rc;
  }
  ++db.file_lock_depth;
  return 0;
}

void drop_file_lock(open_database& db) {
  if (db.file_lock_depth == 0) return;
  if (--db.file_lock_depth == 0) unlock_file_lock(db.file_lock);
}

namespace {

// Steps 3..6 of a transaction start, under the block-0 lock. `cache_valid`
// tells whether the file is still in the state the kept cache was left in:
// every commit that changes the file changes the header's commit counter and
// check, and a header left by a crash (rollback flag or journal start set)
// never equals a kept one.
int prepare_header(open_database& db, bool& cache_valid) {
  cache_valid = false;
  int rc = read_db_block(db.file, 0, db.header);
  if (rc < 0) return rc;
  // The checksum slot is left out: the kept copy carries the one of the last
  // read, the file the one of the last write, both of the same content. A
  // cache size lowered since then below the memory held drops the cache.
  cache_valid = db.cache_kept && std::memcmp(db.header, db.header_kept, db_checksum_offset) == 0 &&
                db.cache.chunk_count <= db.cache_size;
  if (header_magic(db.header) != db_header_magic) return db_error_bad_magic;
  int64_t file_blocks = 0;
  rc = check_header_extent(db.file, db.header, file_blocks);
  if (rc < 0) return rc;
  if (header_rollback_flag(db.header)) {
    rc = replay_journal(db, db.header);
    if (rc < 0) return rc;
    if (header_rollback_flag(db.header)) return db_error_rollback_flag_stays;
  }
  if (header_journal_start(db.header) != 0) {
    rc = free_journal(db);
    if (rc < 0) return rc;
  }
  return settle_companion_slots(db);
}

// Cuts the final flush's groups off the end of the file when nothing lies
// after them; they are no longer needed once the flag is clear.
void cut_final_groups(open_database& db) {
  const block_cache& cache = db.cache;
  if (cache.flush_total_blocks == 0) return;
  const int64_t block_count = header_block_count(db.header);
  if (cache.flush_first_group + cache.flush_total_blocks != block_count) return;
  set_header_journal_start(db.header, cache.flush_previous_journal_start);
  set_header_block_count(db.header, block_count - cache.flush_total_blocks);
}

// After a successful commit: the cache may serve the next transaction as long
// as nobody changes the file in between.
int keep_cache(open_database& db) {
  db.cache_kept = !db.cache.stale_risk && db.cache.chunk_count <= db_cache_memory_rule_chunks;
  if (db.cache_kept) std::memcpy(db.header_kept, db.header, db_block_size);
  return 0;
}

}  // namespace

int open_transaction(open_database& db) {
  TAVRIN_ASSERT(!db.in_transaction);  // idle -> implicit or explicit
  db.recorded_error = 0;
  int rc = take_file_lock(db);
  if (rc < 0) return rc;
  bool cache_valid = false;
  rc = prepare_header(db, cache_valid);
  db.cache_kept = false;
  if (cache_valid && rc == 0) {
    cache_keep_for_transaction(db);
  } else {
    cache_free_memory(db.cache);
  }
  if (rc < 0) {
    drop_file_lock(db);
    return rc;
  }
  db.in_transaction = true;
  db.block_count_at_start = header_block_count(db.header);
  db.header_changed = false;
  std::memcpy(db.header_at_start, db.header, db_block_size);
  take_db_global_lock();
  return 0;
}

int commit_transaction(open_database& db) {
  TAVRIN_ASSERT(db.in_transaction && !db.explicit_transaction && db.recorded_error == 0);
  int rc = cache_flush(db, true);
  if (rc < 0) return rc;
  if (!db.header_changed && !header_rollback_flag(db.header)) return keep_cache(db);
  rc = sync_db_file(db.file);
  if (rc < 0) return rc;
  advance_header_commit(db.header);
  rc = commit_companion_file(db);
  if (rc < 0) return rc;
  set_header_rollback_flag(db.header, false);
  cut_final_groups(db);
  rc = write_db_block(db.file, 0, db.header);
  if (rc == 0) rc = sync_db_file(db.file);
  if (rc < 0) return rc;
  if (header_journal_start(db.header) != 0) {
    rc = free_journal(db);
    if (rc < 0) return rc;
  }
  return keep_cache(db);
}

int rollback_transaction(open_database& db) {
  TAVRIN_ASSERT(db.in_transaction && !db.explicit_transaction);
  if (!header_rollback_flag(db.header)) return 0;
  return replay_journal(db, db.header);
}

void release_transaction(open_database& db) {
  TAVRIN_ASSERT(db.in_transaction && !db.explicit_transaction);  // -> idle
  drop_file_lock(db);
  if (!db.cache_kept) cache_free_memory(db.cache);
  db.in_transaction = false;
  drop_db_global_lock();
}

int enter_operation(open_database& db) {
  if (db.explicit_transaction) {
    TAVRIN_ASSERT(db.in_transaction);
    return db.recorded_error;
  }
  return open_transaction(db);
}

int leave_operation(open_database& db, int result, bool record_flag) {
  TAVRIN_ASSERT(db.in_transaction);
  if (db.explicit_transaction) {
    // explicit -> explicit with a recorded error
    if (record_flag && result != 0 && db.recorded_error == 0) db.recorded_error = result;
    return result;
  }
  if (result == 0) {
    int rc = commit_transaction(db);
    release_transaction(db);
    return rc;
  }
  rollback_transaction(db);
  release_transaction(db);
  return result;
}

int begin_explicit_transaction(open_database& db) {
  if (db.explicit_transaction) return db_error_transaction_open;
  int rc = open_transaction(db);
  if (rc < 0) return rc;
  db.explicit_transaction = true;  // idle -> explicit
  return 0;
}

int end_explicit_transaction(open_database& db) {
  if (!db.explicit_transaction) return db_error_no_transaction;
  TAVRIN_ASSERT(db.in_transaction);
  db.explicit_transaction = false;
  if (db.recorded_error == 0) {
    db.recorded_error = commit_transaction(db);
  } else {
    rollback_transaction(db);
  }
  release_transaction(db);
  return db.recorded_error;
}

int cancel_explicit_transaction(open_database& db) {
  if (!db.explicit_transaction) return db_error_no_transaction;
  TAVRIN_ASSERT(db.in_transaction);
  db.explicit_transaction = false;
  rollback_transaction(db);
  release_transaction(db);
  return 0;
}

}  // namespace tavrin
