// database/file_locks.h: opening a database file with Windows-like sharing,
// and the byte-range locks that exclude other processes.
//
// Sharing: every handle holds a lock on one marker byte far beyond any
// block: a shared lock for a shared open, an exclusive one for an open
// without sharing (defragment, delete, create). An open that meets a
// conflicting handle is "in use" (-32) and is retried every 250 ms, at most
// 9 attempts in all. Locks belong to the open file (open-file-description
// locks), so two handles in one process exclude each other like two
// processes do.
//
// lock_db_block takes the 512 bytes of a block exclusively; while another
// handle holds them it retries every 125 ms until 120 s have passed since the
// first attempt, then gives -33. Any other failure is returned at once.
// lock_shared_byte marks one opener of a table on its lock block.
// Any thread; the caller keeps the records.
#pragma once
#include <cstdint>
#include <string_view>

#include "database/open_database.h"

namespace tavrin {

// A handle (>= 0), -2 when missing, -32 when in use, or a negated system error.
int open_db_file_handle(std::string_view path, bool exclusive, bool create);
int close_db_file_handle(file_handle file);

int lock_db_block(file_handle file, int64_t block_number, file_lock_record& record);
int lock_shared_byte(file_handle file, int64_t block_number, file_lock_record& record);
// Releases the range named by the record and clears it; nothing for an empty record.
int unlock_file_lock(file_lock_record& record);

}  // namespace tavrin
