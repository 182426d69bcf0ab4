/*
 * Rebuilds a closed database by copying its contents into a new file beside it and then renaming
 * that file over the old one. A failure before the rename deletes any new file already made and
 * leaves the old database under its name; after the rename, problems are only traced as warnings.
 * The global lock is held from start to end, so other threads' database calls wait, while the
 * nested public calls made here re-enter it.
 */
#include "database/defragment.h"

#include <atomic>
#include <string>

#include "database/block_io.h"
#include "database/copy_database.h"
#include "database/database.h"
#include "database/database_slots.h"
#include "database/db_header.h"
#include "database/fault_points.h"
#include "database/file_locks.h"
#include "database/global_lock_scope.h"
#include "foundation/trace.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace tavrin {

namespace {

constexpr uint32_t rename_retry_default_ms = 60000;
// Read anew before each sleep, so a changed interval takes effect from the next failed attempt and
// does not shorten a sleep already begun.
std::atomic<uint32_t> rename_retry_ms{rename_retry_default_ms};

// "data/a.db" gives "data", "a.db" gives "." and "/a.db" gives "/"; without the case for a slash
// at 0 the last would give an empty name.
std::string folder_of(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

// Writes the new file's data through to the disk.
int flush_file(const std::string& path) {
  int file = file_open(path, file_access::read_write, file_disposition::open_existing);
  if (file < 0) return file;
  int rc = sync_db_file(file);
  int close_rc = file_close(file);
  return rc < 0 ? rc : close_rc;
}

// Has no failure result: it returns only after a successful rename, tracing each failed attempt
// and sleeping before the next.
void rename_until_done(const std::string& fresh, const std::string& path) {
  for (;;) {
    int rc = TAVRIN_DB_FAULT_POINT("defragment rename", -1);
    if (rc == 0) rc = file_rename(fresh, path);
    if (rc == 0) return;
    write_trace("error: db_defragment() : could not rename(%s,%s) (error %d)\n", fresh, path, -rc);
    sleep_ms(rename_retry_ms.load());
  }
}

// Puts the complete new database in the old one's place. The old file is
// held without sharing meanwhile, as its deletion would, so nobody else has
// it open when it is replaced.
int replace_database_file(const std::string& fresh, const std::string& path) {
  int old_file = open_db_file_handle(path, true, false);
  uint8_t header[db_block_size];
  int rc = old_file < 0 ? old_file : read_db_block(old_file, 0, header);
  // rc is 0 here only if the file was opened and its block 0 was read, so the magic test never
  // looks at an unfilled buffer.
  if (rc == 0 && header_magic(header) != db_header_magic) rc = db_error_bad_magic;
  if (rc < 0) {
    if (old_file >= 0) close_db_file_handle(old_file);
    file_delete(fresh);
    write_trace("error: db_defragment() : could not delete source database\n");
    return -1;
  }
  const std::string companion(header_companion_name(header));
  // The new file's data has to reach the disk before it takes over the name; otherwise a power
  // loss after the rename could leave the path naming an incomplete file.
  rc = flush_file(fresh);
  if (rc < 0) {
    close_db_file_handle(old_file);
    file_delete(fresh);
    write_trace("error: db_defragment() : could not flush %s (error %d)\n", fresh, -rc);
    return -1;
  }
  rename_until_done(fresh, path);
  (void)TAVRIN_DB_FAULT_POINT("defragment renamed", -1);
  // Makes the rename itself durable, since it is a change to the folder. A failure is no reason to
  // return -1, as the new database is already in place.
  rc = folder_sync(folder_of(path));
  if (rc < 0) write_trace("warning: db_defragment() : folder_sync(%s) returned %d\n", path, rc);
  close_db_file_handle(old_file);
  // The rebuilt database names no companion: the old one's log is dropped.
  if (!companion.empty() && file_exists(companion)) {
    // Deleted only after the rename, because until then a failure keeps the old database in use
    // together with its companion.
    rc = file_delete(companion);
    if (rc < 0)
      write_trace("warning: db_defragment() : could not delete %s (error %d)\n", companion, -rc);
  }
  return 0;
}

// Creates the new database and copies the source into it; on failure the
// new file is deleted and both databases are closed.
int build_fresh_database(const std::string& path, const std::string& fresh) {
  db_handle source = intern_db_open_database(path, true, false);
  if (source < 0) {
    write_trace("error: db_defragment() : intern_db_open_database(%s) returned %d\n", path, source);
    return -1;
  }
  int32_t rc = db_create_database(fresh);
  if (rc < 0) {
    db_close_database(source);
    file_delete(fresh);
    write_trace("error: db_defragment() : db_create_database(%s) returned %d\n", fresh, rc);
    return -1;
  }
  db_handle destination = db_open_database(fresh);
  if (destination < 0) {
    db_close_database(source);
    file_delete(fresh);
    write_trace("error: db_defragment() : db_open_database(%s) returned %d\n", fresh, destination);
    return -1;
  }
  if (copy_database_contents(source, destination) < 0) {
    db_close_database(source);
    db_close_database(destination);
    file_delete(fresh);
    return -1;
  }
  // The new file is kept only if both closes succeed. The failure paths close the destination
  // before deleting its file, as Windows can refuse to delete an open one.
  rc = db_close_database(source);
  if (rc < 0) {
    db_close_database(destination);
    file_delete(fresh);
    write_trace("error: db_defragment() : db_close_transaction(1) returned %d\n", rc);
    return -1;
  }
  rc = db_close_database(destination);
  if (rc < 0) {
    file_delete(fresh);
    write_trace("error: db_defragment() : db_close_transaction(2) returned %d\n", rc);
    return -1;
  }
  return 0;
}

}  // namespace

uint32_t defragment_rename_retry_ms() { return rename_retry_ms.load(); }
void set_defragment_rename_retry_ms(uint32_t interval_ms) { rename_retry_ms.store(interval_ms); }

int32_t db_defragment(str_desc path_text) {
  global_lock_scope guard;
  const std::string path(db_text(path_text));
  write_trace("\n");
  write_trace("info: begin db_defragment('%s')\n", path);
  // The new file lies in the same folder, "data/a.db.DFRG" for "data/a.db", so the rename normally
  // stays within one file system.
  const std::string fresh = path + ".DFRG";
  if (build_fresh_database(path, fresh) < 0) return -1;
  (void)TAVRIN_DB_FAULT_POINT("defragment copied", -1);
  if (replace_database_file(fresh, path) < 0) return -1;
  write_trace("info: end db_defragment(%s) : ok\n", path);
  write_trace("\n");
  return 0;
}

}  // namespace tavrin
