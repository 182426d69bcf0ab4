/*
 * Makes a database copy under a temporary name and renames it into place only once it is complete.
 * A failed copy is deleted and leaves the existing backups untouched. The busy flag is raised
 * before waiting for a running transfer and lowered on either outcome.
 */
#include "server/services/daily_backup.h"

#include "database/backup.h"
#include "foundation/trace.h"
#include "platform/file.h"
#include "server/core/server_database.h"
#include "server/services/backup_files.h"

namespace tavrin {

namespace {

#ifdef TAVRIN_TEST_HOOKS
void (*step_probe)(int step) = nullptr;
void probe(int step) {
  if (step_probe) step_probe(step);
}
#else
void probe(int) {}
#endif

// Waits 30 s at least, then looks every 10 s: a transfer that ends after 45 s is noticed at 50 s.
void wait_for_transfer(backup_sleep sleep) {
  sleep(30000);
  while (transfer_busy.load()) sleep(10000);
}

// A rename whose failure is traced; true when it happened.
bool rename_traced(const std::string& from, const std::string& to) {
  write_trace("info: rename %s to %s\n", from.c_str(), to.c_str());
  int rc = file_rename(from, to);
  if (rc < 0) write_trace("error: rename %s to %s returned %d\n", from.c_str(), to.c_str(), rc);
  return rc >= 0;
}

// Puts a finished copy in place of the newest one, which becomes the previous.
void install_new_copy(const backup_paths& paths) {
  probe(0);
  // The old backup moves aside first, which frees its name for the new copy. There is none on the
  // first run.
  if (file_exists(paths.backup)) rename_traced(paths.backup, paths.previous);
  probe(1);
  rename_traced(paths.temporary, paths.backup);
  probe(2);
  // The renames are changes to the folder, so the folder itself is synced to make them last.
  int rc = folder_sync(paths.folder);
  if (rc < 0) write_trace("error: sync of folder %s returned %d\n", paths.folder.c_str(), rc);
}

}  // namespace

#ifdef TAVRIN_TEST_HOOKS
void set_daily_backup_probe(void (*p)(int step)) { step_probe = p; }
#endif

void make_daily_backup(backup_sleep sleep) {
  daily_backup_busy = true;
  wait_for_transfer(sleep);
  backup_paths paths = backup_paths_in(read_backup_folder());
  write_trace("info: db_backup_database(%s) ...\n", paths.backup.c_str());
  // Clears a partial copy that an interrupted run may have left under this name.
  file_delete(paths.temporary);
  int32_t rc = db_backup_database(server_database, paths.temporary, nullptr);
  write_trace("info: db_backup_database() returned %d\n", rc);
  if (rc < 0)
    file_delete(paths.temporary);
  else
    install_new_copy(paths);
  daily_backup_busy = false;
}

}  // namespace tavrin
