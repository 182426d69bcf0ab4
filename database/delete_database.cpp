/*
 * Learns the companion's name from the header through an exclusive handle, closes that handle,
 * then deletes both files by path, all under one hold of the global lock.
 */
#include "database/delete_database.h"

#include <string>

#include "database/block_io.h"
#include "database/db_errors.h"
#include "database/db_header.h"
#include "database/file_locks.h"
#include "database/global_lock_scope.h"
#include "database/schema.h"

namespace tavrin {

int32_t db_delete_database(str_desc path) {
  global_lock_scope guard;
  const std::string file_path(db_text(path));
  int file = open_db_file_handle(file_path, true, false);
  if (file < 0) return file;
  uint8_t header[db_block_size];
  int rc = read_db_block(file, 0, header);
  if (rc == 0 && header_magic(header) != db_header_magic) rc = db_error_bad_magic;
  close_db_file_handle(file);
  if (rc < 0) return rc;
  const std::string companion(header_companion_name(header));
  if (!companion.empty()) {
    // The companion goes first: if its deletion fails, the database file still stands and its
    // header still names it.
    rc = file_delete(companion);
    if (rc < 0) return rc;
  }
  return file_delete(file_path);
}

}  // namespace tavrin
