// database/database_file.h: creating, opening and closing a database file
// (below the handle table of the public interface).
//
// open_db_file opens the file for reading and writing, shared with other
// handles unless `exclusive` (retried while in use: -32 after 9 attempts;
// -2 when missing), checks the header under the block-0 lock, replays the
// journal of an interrupted transaction, and opens the companion file the
// header names (unless `with_companion` is false). On failure nothing stays
// open. create_db_file writes an empty database (header with block count 1,
// the file grown to 512 blocks) and closes it again. close_db_file rolls
// back an open transaction and closes the files.
//
// Paths end at their first zero byte. Called under the global lock.
#pragma once
#include <string_view>

#include "database/open_database.h"

namespace tavrin {

int open_db_file(open_database& db, std::string_view path, bool exclusive, bool with_companion);
int close_db_file(open_database& db);
int create_db_file(std::string_view path);

// The commit check of a new header: the process's creation counter (taken,
// then increased) plus each path byte shifted left by its index mod 16.
uint32_t creation_commit_check(std::string_view path);

}  // namespace tavrin
