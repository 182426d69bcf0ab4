// database/open_database.h: one open database file and the storage layer
// beneath the tables: blocks, block cache, transactions with their rollback
// journal, free space, and the locks against other threads and processes.
//
// Layer contract (the table, index and record layers build on this):
//   Files and header   open_db_file / close_db_file / create_db_file
//                      (database_file.h). The working header copy is
//                      db.header (512 bytes); read and change its fields with
//                      db_header.h, and call mark_header_changed after a change.
//   Transactions       enter_operation / leave_operation around every data
//                      function; begin_explicit_transaction /
//                      end_explicit_transaction / cancel_explicit_transaction
//                      for the caller's explicit ones; underneath
//                      open_transaction, commit_transaction,
//                      rollback_transaction, release_transaction
//                      (transaction.h). Journal replay and freeing: journal.h.
//   Blocks             cache_get_block / cache_mark_dirty /
//                      cache_release_block / cache_discard_block (block_cache.h),
//                      only inside a transaction.
//   Free space         allocate_db_block / release_db_block
//                      (block_allocation.h) on the free ranges of the header
//                      (free_ranges.h).
//   Locks              the process-wide global lock (global_lock.h); block-range
//                      and byte locks against other processes (file_locks.h).
//   Operation log      log_append and its 8- and 16-bit forms
//                      (companion_file.h); nothing when there is no companion.
//   Errors             db_errors.h; failed file calls give negated system codes.
//
// Below it: platform/file.h for positioned reads, writes, flushes and
// open-file byte-range locks; foundation/crypto for Adler-32 and AES.
//
// Invariants: between transactions the file holds one committed state. A
// transaction changes blocks only in its cache; the commit appends the
// before-images of changed blocks to the end of the file as journal groups,
// sets the header's rollback flag, writes the blocks in place and clears the
// flag, flushing to disk between these steps. A crash leaves either the old
// state (the journal is replayed at the next open or transaction start, by
// this or another process) or the new one.
//
// Threads: the record belongs to the thread that holds the global lock; a
// transaction keeps the global lock and the lock on block 0 (against other
// processes and other handles of this process) from its start to its end.
// Transaction states (transaction.h):
//
//   idle --enter_operation/open_transaction--> implicit ----+
//   idle --begin_explicit_transaction--> explicit ------+   |
//   explicit --(error with record flag)--> explicit+recorded error
//   any open --commit_transaction or rollback_transaction,
//              then release_transaction--> idle
#pragma once
#include <cstdint>

#include "database/block_cache.h"
#include "database/block_format.h"
#include "database/committed_blocks.h"
#include "database/read_ahead.h"
#include "platform/file.h"

namespace tavrin {

// A held byte-range lock; all zero when none is held.
struct file_lock_record {
  file_handle file;
  int64_t offset;
  uint32_t length;
};

// The running backup of this database, defined by the backup code. Before any
// block (other than the header) of the file is overwritten, the engine calls
// copy_before_write so that the backup can take the block's old content.
struct backup_tracker;
using backup_copy_hook = void (*)(backup_tracker* tracker, file_handle file, int64_t block_number);

struct open_database {
  file_handle file = invalid_file;
  file_handle companion_file = invalid_file;
  file_lock_record file_lock{};  // the block-0 lock of the transactions
  uint8_t header[db_block_size]{};  // working copy, read at each transaction start
  uint8_t companion_header[db_companion_header_size]{};
  uint32_t file_lock_depth = 0;
  bool in_transaction = false;
  bool explicit_transaction = false;
  int32_t recorded_error = 0;
  int64_t block_count_at_start = 0;
  uint8_t header_at_start[db_block_size]{};
  bool header_changed = false;
  block_cache cache{};
  // Copies of blocks as the file holds them (committed_blocks.h). They are
  // trusted at a transaction start only when the file still has header
  // `committed_header`, the header this handle last left or found in it.
  committed_blocks committed{};
  bool committed_valid = false;
  // Runs of blocks read ahead in this transaction (read_ahead.h).
  read_ahead_window read_ahead{};
  // A table check leaves its stream in read_ahead for the next check
  // (db_keep_check_stream).
  bool check_stream_kept = false;
  uint8_t committed_header[db_block_size]{};
  // A block of the file was written in this transaction (in place, journal
  // or overflow): its copies may describe changes that did not commit.
  bool wrote_blocks = false;
  bool transaction_committed = false;  // this transaction's commit succeeded
  // Blocks the file is known to hold in this transaction (it grew to at
  // least this many through this handle); 0 at every transaction start.
  int64_t file_blocks_at_least = 0;
  uint32_t cache_size = db_cache_default_chunks;  // 1 MiB chunks, 1 .. 512
  backup_tracker* backup = nullptr;
  backup_copy_hook copy_before_write = nullptr;
  bool exclusive = false;  // opened without sharing
};

inline void mark_header_changed(open_database& db) { db.header_changed = true; }

}  // namespace tavrin
