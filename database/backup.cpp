#include "database/backup.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "database/block_io.h"
#include "database/database_slots.h"
#include "database/db_errors.h"
#include "database/db_header.h"
#include "database/file_locks.h"
#include "database/global_lock_scope.h"
#include "database/transaction.h"
#include "platform/clock.h"

namespace tavrin {

namespace {

constexpr uint32_t writer_pause_ms = 10;

void store_error(backup_tracker& tracker, int32_t code) {
  int32_t none = 0;
  tracker.error.compare_exchange_strong(none, code);
}

// Copies block b of the database file into the backup file through the copy
// buffer; the tracker's lock is held. The first error is kept in the tracker.
int copy_block(backup_tracker& tracker, file_handle database_file, int64_t block) {
  int rc = read_db_block(database_file, block, tracker.copy_buffer);
  if (rc == 0) rc = write_db_block(tracker.backup_file, block, tracker.copy_buffer);
  if (rc < 0) store_error(tracker, rc);
  return rc;
}

// The database record, or -206 / -208 when a backup may not start on it.
int find_backup_source(db_handle handle, open_database** out) {
  open_database* db = find_open_database(handle);
  if (!db) return db_error_bad_handle;
  if (db->explicit_transaction || db->backup != nullptr) return db_error_transaction_open;
  *out = db;
  return 0;
}

// Step one: the block count of the database as its header says now.
int read_block_count(db_handle handle, int64_t* count) {
  global_lock_scope guard;
  open_database* db = nullptr;
  int rc = find_backup_source(handle, &db);
  if (rc < 0) return rc;
  rc = take_file_lock(*db);
  if (rc < 0) return rc;
  uint8_t header[db_block_size];
  rc = read_db_block(db->file, 0, header);
  drop_file_lock(*db);
  if (rc < 0) return rc;
  if (header_magic(header) != db_header_magic) return db_error_bad_magic;
  *count = header_block_count(header);
  return 0;
}

// The backup file made long enough for `count` blocks: the blocks below the
// count are all written by the copy, so only the zero blocks after them are.
int size_backup_file(file_handle file, int64_t count) {
  int64_t size = file_size(file);
  if (size < 0) return int(size);
  if (size < count * int64_t(db_block_size)) {
    int rc = file_set_size(file, count * int64_t(db_block_size));
    if (rc < 0) return rc;
  }
  return grow_db_file(file, count);
}

int create_backup_file(const std::string& path, int64_t count, file_handle* out) {
  int file = open_db_file_handle(path, true, true);
  if (file < 0) return file;
  int rc = file_set_size(file, 0);
  if (rc == 0) rc = size_backup_file(file, count);
  if (rc < 0) {
    close_db_file_handle(file);
    file_delete(path);
    return rc;
  }
  *out = file;
  return 0;
}

void discard_backup_file(file_handle file, const std::string& path) {
  if (file != invalid_file) close_db_file_handle(file);
  file_delete(path);
}

// Steps three to five: under the global lock, takes the file lock, reads the
// header of the start and installs the tracker. On failure the backup file
// is closed and deleted.
int start_tracking(db_handle handle, const std::string& path, backup_tracker& tracker,
                   open_database** source) {
  global_lock_scope guard;
  open_database* db = nullptr;
  int rc = find_backup_source(handle, &db);
  if (rc == 0) rc = take_file_lock(*db);
  if (rc < 0) {
    discard_backup_file(tracker.backup_file, path);
    return rc;
  }
  rc = read_db_block(db->file, 0, tracker.header);
  if (rc == 0 && header_magic(tracker.header) != db_header_magic) rc = db_error_bad_magic;
  // Another process may have grown the file since the first look.
  const int64_t count = header_block_count(tracker.header);
  if (rc == 0) rc = size_backup_file(tracker.backup_file, count);
  if (rc < 0) {
    drop_file_lock(*db);
    discard_backup_file(tracker.backup_file, path);
    return rc;
  }
  std::memcpy(db->header, tracker.header, db_block_size);
  interval_set_init(tracker.to_do);
  interval_set_add(tracker.to_do, 1, count - 1);
  db->backup = &tracker;
  db->copy_before_write = backup_copy_before_write;
  *source = db;
  return 0;
}

// One pass of the copy loop: copies the first range still to do, or as much
// of it as it can before a writer asks for the lock (looked at after each
// run, or each batch of runs a run reader gives whole and sound). With a
// run reader its helpers read the range ahead only while the pass holds
// the lock. Gives the position of
// the pass (the range's first block, or the block count when nothing is
// left) and whether anything was left.
bool copy_next_range(backup_tracker& tracker, file_handle database_file, int64_t count,
                     int64_t* position) {
  section_guard guard(tracker.lock);
  std::optional<interval> range = interval_set_next(tracker.to_do, 0);
  if (!range) {
    *position = count;
    return false;
  }
  *position = range->first;
  int64_t last_copied = range->first - 1;
  block_run_reader* reader = tracker.reader;
  if (reader) place_block_runs(*reader, range->first, range->last);
  for (int64_t block = range->first; block <= range->last;) {
    int64_t copied = std::min(block_run_max, range->last - block + 1);
    int rc = reader ? copy_read_runs(*reader, tracker.backup_file, block, range->last, &copied)
                    : copy_block_run(database_file, tracker.backup_file, block, copied, tracker.run_buffer);
    if (rc < 0 && !reader) copied = 0;  // the run reader tells what it wrote before the failure
    last_copied = block + copied - 1;
    if (rc < 0) {
      store_error(tracker, rc);
      break;
    }
    block += copied;
    if (tracker.writer_waiting.load()) break;
  }
  if (reader) settle_block_runs(*reader);
  interval_set_remove(tracker.to_do, range->first, last_copied);
  return true;
}

// The copy loop's run reader, ended before the tracking stops (the
// database file may be closed once it has).
class run_reader_scope {
 public:
  run_reader_scope(backup_tracker& tracker, file_handle database_file) : tracker_(tracker) {
    tracker_.reader = start_block_run_reader(database_file);
  }
  ~run_reader_scope() { end(); }
  run_reader_scope(const run_reader_scope&) = delete;
  run_reader_scope& operator=(const run_reader_scope&) = delete;
  void end() {
    end_block_run_reader(tracker_.reader);
    tracker_.reader = nullptr;
  }

 private:
  backup_tracker& tracker_;
};

void stop_tracking(open_database& db) {
  global_lock_scope guard;
  db.backup = nullptr;
  db.copy_before_write = nullptr;
  drop_file_lock(db);
}

// Step ten: the header of the start goes last; then the file is made durable.
int finish_backup_file(backup_tracker& tracker) {
  int rc = write_db_block(tracker.backup_file, 0, tracker.header);
  if (rc == 0) rc = sync_db_file(tracker.backup_file);
  int close_rc = close_db_file_handle(tracker.backup_file);
  tracker.backup_file = invalid_file;
  return rc < 0 ? rc : close_rc;
}

}  // namespace

void backup_copy_before_write(backup_tracker* tracker, file_handle database_file,
                              int64_t block_number) {
  if (tracker->error.load() != 0) return;
  tracker->writer_waiting.store(true);
  section_guard guard(tracker->lock);
  tracker->writer_waiting.store(false);
  if (!interval_set_contains(tracker->to_do, block_number, block_number)) return;
  copy_block(*tracker, database_file, block_number);
  interval_set_remove(tracker->to_do, block_number, block_number);
}

int32_t db_backup_database(db_handle handle, str_desc backup_path,
                           backup_progress_procedure progress) {
  const std::string path(db_text(backup_path));
  int64_t count = 0;
  int rc = read_block_count(handle, &count);
  if (rc < 0) return rc;
  auto tracker = std::make_unique<backup_tracker>();
  rc = create_backup_file(path, count, &tracker->backup_file);
  if (rc < 0) return rc;
  open_database* db = nullptr;
  rc = start_tracking(handle, path, *tracker, &db);
  if (rc < 0) return rc;
  // From here on other threads use the database; each of their block writes
  // passes backup_copy_before_write.
  count = header_block_count(tracker->header);
  // Helpers read and check the runs ahead of the copy; without them the
  // loop reads each run itself.
  run_reader_scope readers(*tracker, db->file);
  for (;;) {
    if (tracker->error.load() != 0) break;
    int64_t position = 0;
    bool more = copy_next_range(*tracker, db->file, count, &position);
    if (tracker->writer_waiting.load()) sleep_ms(writer_pause_ms);
    if (progress) progress(handle, float(double(position) * 100.0 / double(count)));
    if (!more) break;
  }
  readers.end();
  stop_tracking(*db);
  if (int32_t error = tracker->error.load(); error != 0) {
    discard_backup_file(tracker->backup_file, path);
    return error;
  }
  rc = finish_backup_file(*tracker);
  if (rc < 0) file_delete(path);
  return rc;
}

}  // namespace tavrin
