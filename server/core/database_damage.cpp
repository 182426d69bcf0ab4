/*
 * Links a failure while serving to the next start through a file on disk. note_table_failure
 * writes the marker; check_server_database_after_damage looks for it to choose between merely
 * opening each catalogue table and checking them all. That start-up check also stores the path the
 * failure side uses later, so it has to run first; until then the default file name applies. The
 * list of damaged tables filled on the way decides whether the start goes on.
 */
#include "server/core/database_damage.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "database/database.h"
#include "database/table_check.h"
#include "foundation/trace.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "server/core/server_database.h"
#include "server/core/tables/server_catalogue.h"

namespace tavrin {

namespace {

constexpr const char* marker_suffix = ".damaged";
constexpr const char* backup_file = "tavrin_server_database.db.BACKUP";

// Guards marked_database_path, which the start-up check writes and any thread that meets a failure
// may read. Readers take a copy, so the lock is not held during the marker's file work.
std::mutex marked_path_lock;
std::string marked_database_path = server_database_file;

std::string database_path_for_marker() {
  std::lock_guard<std::mutex> hold(marked_path_lock);
  return marked_database_path;
}

void remember_database_path(str_desc path) {
  std::lock_guard<std::mutex> hold(marked_path_lock);
  marked_database_path = std::string(path);
}

std::string restore_advice() {
  return std::string(": the daily backup \"") + backup_file + "\" must be restored";
}

void stop_for_damaged_file(str_desc path, int32_t code) {
  write_error_line("the server database " + std::string(path) + " is damaged (code " +
                   std::to_string(code) + ")" + restore_advice());
}

void stop_for_damaged_tables(str_desc path, const std::vector<std::string>& tables) {
  std::string names;
  for (const std::string& name : tables) names += (names.empty() ? "" : ", ") + name;
  write_error_line("the server database " + std::string(path) + " is damaged in " +
                   (tables.size() == 1 ? "table " : "tables ") + names + restore_advice());
}

// Opens each catalogue table of the file once: a damaged descriptor shows
// here. The names of the tables that fail with a damaged-file code go to
// `damaged`; any other failure is left to the ordinary opening.
void open_each_table(db_handle db, std::vector<std::string>& damaged) {
  for (const server_table_entry& entry : server_table_catalogue) {
    table_handle table = db_open_table(db, entry.name, nullptr);
    if (table >= 0) {
      db_close_table(table);
    } else if (is_damaged_file_code(table)) {
      write_trace("error: db_open_table(%s) returned %d\n", entry.name, table);
      damaged.push_back(std::string(entry.name));
    }
  }
}

// Checks one table and rebuilds its damaged indexes unless `repair` is off.
// False when the table cannot be brought back (records damaged, or a check
// or rebuild failed).
bool check_table(db_handle db, const server_table_entry& entry, bool repair, bool& repairs_due) {
  table_definition stored;
  // A catalogue table that the file does not hold counts as sound. Any other error of this query
  // is passed over, and db_check_table then gives the verdict.
  if (db_query_table_definition(db, entry.name, &stored) == db_error_no_such_table) return true;
  table_check_result result;
  int32_t rc = db_check_table(db, entry.name, &result);
  if (rc < 0) {
    write_trace("error: db_check_table(%s) returned %d\n", entry.name, rc);
    return false;
  }
  // Tested before the indexes because a rebuild takes its entries from the records: with damaged
  // records no index is touched.
  if (result.records_damaged) {
    write_trace("error: table %s: its records are damaged\n", entry.name);
    return false;
  }
  for (size_t slot = 0; slot < table_check_slots; ++slot) {
    if (!result.index_damaged[slot]) continue;
    str_desc index(result.index_names[slot], db_name_length(result.index_names[slot]));
    // Set in the check-only run too, where a damaged index still lets the table pass; it tells
    // check_and_repair that a second, repairing run is needed.
    repairs_due = true;
    if (!repair) continue;
    rc = db_rebuild_index(db, entry.name, index);
    write_trace("info: index %s of table %s rebuilt from %u records: %d\n", index, entry.name,
                uint32_t(result.record_count), rc);
    if (rc < 0) return false;
  }
  return true;
}

// Checks every catalogue table; repairs the indexes only when no table has
// damaged records, so that a file to be replaced is left as it was.
bool check_and_repair(db_handle db, std::vector<std::string>& damaged) {
  bool repairs_due = false;
  for (const server_table_entry& entry : server_table_catalogue)
    if (!check_table(db, entry, false, repairs_due)) damaged.push_back(std::string(entry.name));
  // Example: table A has a damaged index and table B damaged records. The first run sets
  // repairs_due for A and lists B, so the function returns false here and A's index stays
  // unrepaired. Without B the second run would rebuild it, and a failed rebuild would list A.
  if (!damaged.empty() || !repairs_due) return damaged.empty();
  for (const server_table_entry& entry : server_table_catalogue)
    if (!check_table(db, entry, true, repairs_due)) damaged.push_back(std::string(entry.name));
  return damaged.empty();
}

}  // namespace

bool is_damaged_file_code(int32_t code) {
  return db_is_damage_code(code);
}

std::string damage_marker_path(str_desc database_path) {
  return std::string(database_path) + marker_suffix;
}

int32_t leave_damage_marker(str_desc database_path, int32_t code) {
  calendar_time t = local_time();
  char text[96];
  // Even an 11-character code and six 10-digit fields give 86 characters, so the text fits the
  // buffer and length is the exact number of bytes to write.
  int length = std::snprintf(text, sizeof text, "code %d at %04u-%02u-%02u %02u:%02u:%02u\n",
                             code, t.year, t.month, t.day, t.hour, t.minute, t.second);
  std::string path = damage_marker_path(database_path);
  // An existing marker is replaced, so after several failures it holds the latest code and time.
  int file = file_open(path, file_access::read_write, file_disposition::create_always);
  if (file < 0) return file;
  int64_t written = file_write_at(file, text, size_t(length), 0);
  // The sync matters because the process is about to end. A write error takes precedence over it
  // and is what the caller gets; the file is closed in both cases.
  int32_t rc = written < 0 ? int32_t(written) : file_sync(file);
  file_close(file);
  return rc;
}

void note_table_failure(int32_t code) {
  if (!is_damaged_file_code(code)) return;
  std::string path = database_path_for_marker();
  // A marker that cannot be written shows only as a negative number in the trace line; the caller
  // is not told.
  int32_t rc = leave_damage_marker(path, code);
  write_trace("error: database damage (code %d) noted in %s: %d\n", code, damage_marker_path(path),
              rc);
}

int32_t check_server_database_after_damage(str_desc path) {
  // Comes before the early returns, so note_table_failure has the right path even when the
  // database does not exist yet.
  remember_database_path(path);
  db_handle db = db_open_database(path);
  if (db == db_error_no_such_file) return 0;
  if (db < 0) {
    if (!is_damaged_file_code(db)) return 0;  // the ordinary opening reports it
    stop_for_damaged_file(path, db);
    return 1;
  }
  std::string marker = damage_marker_path(path);
  bool marked = file_exists(marker);
  if (marked) write_trace("info: %s found: checking every table of %s\n", marker, path);
  std::vector<std::string> damaged;
  open_each_table(db, damaged);
  // The full check runs only when every table opened and a marker was found. The list is therefore
  // empty when check_and_repair starts, and no table is named twice.
  bool sound = damaged.empty() && (!marked || check_and_repair(db, damaged));
  db_close_database(db);
  if (!sound) {
    stop_for_damaged_tables(path, damaged);
    return 1;
  }
  // Deleted only after the checks passed and the database was closed: a start that is cut short
  // during the repair leaves the marker, and the next one checks again.
  if (marked) {
    file_delete(marker);
    write_trace("info: %s checked, marker removed\n", path);
  }
  return 0;
}

}  // namespace tavrin
