#include "database/transaction.h"

#include <algorithm>
#include <cstring>

#include "database/block_io.h"
#include "database/companion_file.h"
#include "database/db_errors.h"
#include "database/db_header.h"
#include "database/file_locks.h"
#include "database/global_lock.h"
#include "database/header_checks.h"
#include "database/journal.h"
#include "database/tracked_write.h"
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

// Steps 3..6 of a transaction start, under the block-0 lock. `copies_valid`
// tells whether the file is still in the state the committed copies were
// taken from: every commit that changes the file changes the header's commit
// counter and check, and a header left by a crash (rollback flag or journal
// start set) never equals a committed one.
int prepare_header(open_database& db, bool& copies_valid) {
  copies_valid = false;
  int rc = read_db_block(db.file, 0, db.header);
  if (rc < 0) return rc;
  // The checksum slot is left out: the kept copy carries the one of the last
  // read, the file the one of the last write, both of the same content.
  copies_valid = db.committed_valid &&
                 std::memcmp(db.header, db.committed_header, db_checksum_offset) == 0;
  if (!copies_valid) clear_committed_blocks(db.committed);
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

// ---- the write steps of a flush, in the order that keeps a crash safe ----

bool skipped(const block_buffer* buffer, bool skip_locked) {
  return skip_locked && buffer->nb_locks != 0;
}

bool is_old(const open_database& db, const block_buffer* buffer) {
  return buffer->block_number < db.block_count_at_start;
}

// The buffer (its checksum stored before the write) was written in place:
// it reads as the file does now. Its committed copy, when there is one,
// follows. A block the transaction loaded or took more than once, or a new
// index node, is likely taken again (the nodes of an index, a record block
// that takes more rows): the final flush keeps a copy of it, an
// intermediate flush too when its slot is free (or can be freed by growing
// the store), so that it is not read back from the file after its buffer
// is evicted. A block made whole once (bulk work: a container's pages) gets
// no new copy: it would only push the working set out of the copies and
// touch fresh memory for each of its blocks.
void note_written(open_database& db, block_buffer* buffer, bool intermediate) {
  cache_mark_written(db, buffer);
  if (!buffer->has_before_image && !buffer->taken_again) {
    update_committed_block(db.committed, buffer->block_number, buffer->data);
  } else if (intermediate) {
    fill_committed_block(db.committed, buffer->block_number, buffer->data);
  } else {
    keep_committed_block(db.committed, buffer->block_number, buffer->data);
  }
}

// a. Changed old blocks without a before-image (taken as new blocks) get
// their stored content.
int read_missing_before_images(open_database& db, block_buffer* const* changed, size_t count,
                               bool skip_locked) {
  for (size_t i = 0; i < count; ++i) {
    block_buffer* b = changed[i];
    if (!is_old(db, b) || b->has_before_image || skipped(b, skip_locked)) continue;
    if (const uint8_t* kept = find_committed_block(db.committed, b->block_number)) {
      std::memcpy(b->before_image, kept, db_block_size);
    } else if (int rc = read_db_block(db.file, b->block_number, b->before_image); rc < 0) {
      return rc;
    }
    b->has_before_image = 1;
  }
  return 0;
}

// Buffers of consecutive blocks that go to the file in one write.
struct write_run {
  bool intermediate = false;  // written by an intermediate flush
  size_t count = 0;
  block_buffer* buffers[db_write_run_blocks];
  uint8_t* data[db_write_run_blocks];
};

// Writes the run's buffers in place and notes them written; with
// `refresh_before_images` their before-images become the written content.
// Each buffer gets its checksum stored as it is written.
int write_run_out(open_database& db, write_run& run, bool refresh_before_images) {
  if (run.count == 0) return 0;
  int rc = write_tracked_buffers(db, run.buffers[0]->block_number, run.data, run.count);
  if (rc < 0) return rc;
  for (size_t i = 0; i < run.count; ++i) {
    block_buffer* b = run.buffers[i];
    note_written(db, b, run.intermediate);
    if (refresh_before_images) std::memcpy(b->before_image, b->data, db_block_size);
  }
  run.count = 0;
  return 0;
}

// Adds a buffer (in ascending block order) to the run, first writing the
// run out when the buffer does not continue it or it is full.
int extend_run(open_database& db, write_run& run, block_buffer* b, bool refresh_before_images) {
  if (run.count > 0 &&
      (run.count == db_write_run_blocks ||
       b->block_number != run.buffers[0]->block_number + int64_t(run.count))) {
    if (int rc = write_run_out(db, run, refresh_before_images); rc < 0) return rc;
  }
  run.buffers[run.count] = b;
  run.data[run.count++] = b->data;
  return 0;
}

// b. Blocks added by this transaction are outside the committed state: they
// are written in place without a journal, a run of consecutive ones at a time.
constexpr size_t new_blocks_fetched_ahead = 16;

int write_new_blocks(open_database& db, block_buffer* const* changed, size_t count,
                     bool skip_locked) {
  bool grown = false;
  write_run run;
  run.intermediate = skip_locked;
  for (size_t i = 0; i < count; ++i) {
    // The headers were last read a whole list ago: the ones further on are
    // asked for while this one is read.
    if (i + new_blocks_fetched_ahead < count) __builtin_prefetch(changed[i + new_blocks_fetched_ahead]);
    block_buffer* b = changed[i];
    if (is_old(db, b) || skipped(b, skip_locked)) continue;
    if (!grown) {
      int rc = grow_db_file(db.file, header_block_count(db.header));
      if (rc < 0) return rc;
      grown = true;
    }
    if (int rc = extend_run(db, run, b, false); rc < 0) return rc;
  }
  return write_run_out(db, run, false);
}

// c. Before-images of changed old blocks, 61 to a group, ascending.
int write_before_images(open_database& db, block_buffer* const* changed, size_t count,
                        bool skip_locked) {
  int64_t homes[db_journal_group_capacity];
  block_buffer* buffers[db_journal_group_capacity];
  size_t grouped = 0;
  auto write_group = [&]() -> int {
    int rc = write_journal_group(db, grouped, homes, buffers);
    if (rc < 0) return rc;
    for (size_t i = 0; i < grouped; ++i) buffers[i]->journaled = 1;
    grouped = 0;
    return 0;
  };
  for (size_t i = 0; i < count; ++i) {
    block_buffer* b = changed[i];
    if (!is_old(db, b) || !b->dirty || b->journaled || skipped(b, skip_locked)) continue;
    homes[grouped] = b->block_number;
    buffers[grouped] = b;
    if (++grouped == db_journal_group_capacity) {
      if (int rc = write_group(); rc < 0) return rc;
    }
  }
  if (grouped > 0 || (db.header_changed && header_journal_start(db.header) == 0)) return write_group();
  return 0;
}

// d. The flagged header reaches the disk before any old block is overwritten.
int write_flagged_header(open_database& db) {
  if (!db.header_changed) return 0;
  int rc = sync_db_file(db.file);
  if (rc < 0) return rc;
  set_header_rollback_flag(db.header, true);
  rc = write_db_block(db.file, 0, db.header);
  if (rc < 0) return rc;
  return sync_db_file(db.file);
}

// e. Journaled changed blocks are written in place, a run of consecutive
// ones at a time. An intermediate flush leaves their journaled flag set, so
// that they are not journaled twice.
int write_journaled_blocks(open_database& db, block_buffer* const* changed, size_t count,
                           bool skip_locked) {
  write_run run;
  run.intermediate = skip_locked;
  for (size_t i = 0; i < count; ++i) {
    block_buffer* b = changed[i];
    if (!is_old(db, b) || !b->dirty || !b->journaled || skipped(b, skip_locked)) continue;
    if (int rc = extend_run(db, run, b, true); rc < 0) return rc;
  }
  return write_run_out(db, run, true);
}

// Steps a to e over the transaction's changed buffers (locked ones skipped
// in an intermediate flush). Records what the journal groups took.
int write_changes(open_database& db, bool skip_locked) {
  block_cache& cache = db.cache;
  cache.flush_first_group = 0;
  cache.flush_total_blocks = 0;
  cache.flush_previous_journal_start = header_journal_start(db.header);
  size_t count = 0;
  block_buffer* const* changed = cache_changed_buffers(db, &count);
  // The list is in block order: the old blocks come first, the new ones
  // after them, and each step looks only at its own part.
  const size_t old_count = size_t(
      std::partition_point(changed, changed + count, [&](const block_buffer* b) { return is_old(db, b); }) -
      changed);
  int rc = read_missing_before_images(db, changed, old_count, skip_locked);
  if (rc == 0) rc = write_new_blocks(db, changed + old_count, count - old_count, skip_locked);
  if (rc == 0) rc = write_before_images(db, changed, old_count, skip_locked);
  if (rc == 0) rc = write_flagged_header(db);
  if (rc == 0) rc = write_journaled_blocks(db, changed, old_count, skip_locked);
  return rc;
}

// The cache's hook when memory runs short (an intermediate flush): evict;
// when that frees too little, write the changes through the journal and
// evict again.
int make_cache_room(open_database& db) {
  // When the dirty buffers alone keep an eviction from freeing enough, the
  // flush comes at once: the eviction after it frees the same buffers and
  // nodes as the two would have.
  if (cache_eviction_may_free_enough(db.cache)) {
    cache_evict(db);
    if (cache_eviction_freed_enough(db.cache)) return 0;
  }
  int rc = write_changes(db, true);
  if (rc < 0) return rc;
  cache_forget_written_buffers(db);
  cache_evict(db);
  return 0;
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
  forget_committed_blocks(db.committed, block_count - cache.flush_total_blocks, block_count);
}

// Whether the committed copies may serve the next transaction: after a
// commit, or a transaction that wrote nothing to the file.
void settle_committed_copies(open_database& db) {
  if (db.transaction_committed) {
    db.committed_valid = true;
    std::memcpy(db.committed_header, db.header, db_block_size);
  } else if (!db.wrote_blocks) {
    db.committed_valid = true;
    std::memcpy(db.committed_header, db.header_at_start, db_block_size);
  } else {
    db.committed_valid = false;
    clear_committed_blocks(db.committed);
  }
}

}  // namespace

int open_transaction(open_database& db) {
  TAVRIN_ASSERT(!db.in_transaction);  // idle -> implicit or explicit
  db.recorded_error = 0;
  int rc = take_file_lock(db);
  if (rc < 0) return rc;
  size_committed_blocks(db.committed, db.cache_size);
  bool copies_valid = false;
  rc = prepare_header(db, copies_valid);
  db.committed_valid = false;
  if (rc < 0) {
    clear_committed_blocks(db.committed);
    drop_file_lock(db);
    return rc;
  }
  cache_reset(db.cache, db.cache_size);
  forget_read_ahead(db.read_ahead);
  db.cache.room_hook = &make_cache_room;
  db.wrote_blocks = false;
  db.transaction_committed = false;
  db.file_blocks_at_least = 0;
  db.in_transaction = true;
  db.block_count_at_start = header_block_count(db.header);
  db.header_changed = false;
  std::memcpy(db.header_at_start, db.header, db_block_size);
  take_db_global_lock();
  return 0;
}

// The durable order of a commit: changed new blocks in place, before-images
// to the journal, flush, flagged header, flush, changed old blocks in place
// (write_changes); then flush, count the commit, companion, clear the flag
// (cutting the groups just written off the end of the file), header, flush,
// and free what is left of the journal.
int commit_transaction(open_database& db) {
  TAVRIN_ASSERT(db.in_transaction && !db.explicit_transaction && db.recorded_error == 0);
  int rc = write_changes(db, false);
  if (rc < 0) return rc;
  cache_check_settled(db);
  if (db.header_changed || header_rollback_flag(db.header)) {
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
  }
  db.transaction_committed = true;
  return 0;
}

int rollback_transaction(open_database& db) {
  TAVRIN_ASSERT(db.in_transaction && !db.explicit_transaction);
  if (!header_rollback_flag(db.header)) return 0;
  return replay_journal(db, db.header);
}

void release_transaction(open_database& db) {
  TAVRIN_ASSERT(db.in_transaction && !db.explicit_transaction);  // -> idle
  settle_committed_copies(db);
  drop_file_lock(db);
  cache_reset(db.cache, db.cache_size);
  ready_committed_blocks(db.committed);
  forget_read_ahead(db.read_ahead);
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
