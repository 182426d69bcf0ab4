/*
 * Swaps in a restored database waiting beside the current one under the suffix .NEW. The file is
 * taken only after its tables and indexes pass a check; a damaged one is renamed to .BAD and the
 * current file stays. The previous database is kept as .OLD.
 */
#include "inventory/inventory_restore.h"

#include "database/database.h"
#include "database/table_check.h"
#include "foundation/trace.h"
#include "platform/file.h"
#include "platform/system_info.h"

namespace tavrin {

namespace {

bool table_is_sound(db_handle db, str_desc name) {
  table_check_result result{};
  if (db_check_table(db, name, &result) != 0) return false;
  if (result.records_damaged) return false;
  for (bool damaged : result.index_damaged)
    if (damaged) return false;
  return true;
}

bool every_table_sound(db_handle db) {
  for (uint32_t n = 0;; ++n) {
    char name[db_name_size + 1] = {};
    int32_t rc = db_query_table_name(db, n, name);
    // The end of the list is the one way to true; any other negative code counts as unsound.
    if (rc == db_error_end_of_list) return true;
    if (rc < 0) return false;
    if (!table_is_sound(db, str_desc(name, db_name_length(name)))) return false;
  }
}

void set_aside(const std::string& fresh) {
  // Moving the file off the .NEW name keeps the next call from finding and checking it again.
  std::string bad = fresh + ".BAD";
  int rc = file_rename(fresh, bad);
  write_trace("warning: restored inventory %s is damaged, kept as %s (rename %d)\n", fresh, bad,
              rc);
}

}  // namespace

bool inventory_file_is_sound(const std::string& path) {
  db_handle db = db_open_database(path);
  if (db < 0) return false;
  db_set_cache_size(db, 1);  // one pass over each table: a small cache serves it
  db_keep_check_stream(db, true);  // the tables' checks share one stream
  bool sound = every_table_sound(db);
  db_close_database(db);
  return sound;
}

bool take_restored_inventory(str_desc path, bool* set_aside_damaged) {
  if (set_aside_damaged) *set_aside_damaged = false;
  std::string current(path);
  std::string fresh = current + ".NEW";
  if (!file_exists(fresh)) return false;
  if (!inventory_file_is_sound(fresh)) {
    set_aside(fresh);
    if (set_aside_damaged) *set_aside_damaged = true;
    return false;
  }
  if (file_exists(current)) {
    std::string old = current + ".OLD";
    // A link cannot be made over an existing name, so the older copy goes first. Linking instead
    // of renaming keeps the current name present until the rename below replaces it.
    file_delete(old);
    int rc = file_link(current, old);
    if (rc != 0) write_trace("warning: link(%s, %s) returned %d\n", current, old, rc);
  }
  int rc = file_rename(fresh, current);
  if (rc != 0) {
    write_trace("error: rename(%s, %s) returned %d\n", fresh, current, rc);
    return false;
  }
  // Syncing the folder makes the new name last through a system crash.
  folder_sync(folder_of(current));
  write_trace("info: restored inventory %s taken in\n", fresh);
  return true;
}

}  // namespace tavrin
