// database/backup.h: the online backup of an open database.
//
// db_backup_database writes a consistent copy of an open database, as it was
// when the backup started, while other threads go on reading and changing
// it. Set-up and end run under the global lock; the copying runs in the
// caller's thread outside it. While the backup runs, its backup_tracker is
// installed in the database's record and every write of a block other than
// the header passes backup_copy_before_write first: a block not copied yet is
// copied with its old content before it is overwritten. Blocks added after
// the start are not copied, and the header written last is the one of the
// start; so the backup file is the database at the start, without the
// journal groups of later commits.
//
// The backup holds the database's block-0 lock for its whole run (other
// processes cannot change the file meanwhile); db_close_database waits for
// it, and a second backup of the same database is refused with -208, as is a
// backup inside an explicit transaction on it.
//
// The copy loop moves runs of up to 64 blocks at a time (block_run_copy.h)
// and gives way after each run when a writer waits for the tracker. Helper
// threads of a run reader read and check the runs of each pass ahead of the
// loop while it writes; they read only while the loop holds the tracker's
// lock, and the loop waits for them before it gives way.
//
// Results: 0, -206 (bad handle), -208, or the error of the block read or
// write as it came; on failure the partial backup file is deleted.
// Any thread may call db_backup_database; the progress procedure runs in
// that thread, outside every lock, with the percent done.
#pragma once
#include <atomic>
#include <cstdint>

#include "database/block_run_copy.h"
#include "database/database.h"
#include "database/open_database.h"
#include "foundation/interval_set.h"
#include "platform/file.h"
#include "platform/sync.h"

namespace tavrin {

struct backup_tracker {
  critical_section lock;  // serialises the copy loop and the writers' copies
  file_handle backup_file = invalid_file;
  std::atomic<int32_t> error{0};  // first error met, 0 while none
  interval_set to_do;             // blocks not copied yet (under `lock`)
  uint8_t header[512]{};          // block 0 as it was at the start
  uint8_t copy_buffer[512]{};     // the block being copied (under `lock`)
  uint8_t run_buffer[block_run_max * 512]{};  // the copy loop's runs (under `lock`)
  block_run_reader* reader = nullptr;  // the copy loop's helpers, null without them
  std::atomic<bool> writer_waiting{false};
};

// db_backup_database itself is declared in database.h.

// Called by the engine, with the tracker installed in the database's record,
// before a block of the database file is written.
void backup_copy_before_write(backup_tracker* tracker, file_handle database_file,
                              int64_t block_number);

}  // namespace tavrin
