/*
 * Opens database files under a sharing lock and takes exclusive byte ranges inside them, turning
 * the system's "would block" answer into the module's own codes. Those codes steer the retry
 * loops: only "held by someone else" is worth waiting for, and every other result goes straight
 * back. Range locks are handed out as records, which the caller gives back to unlock_file_lock.
 */
#include "database/file_locks.h"

#include <cerrno>

#include "database/db_errors.h"
#include "database/fault_points.h"
#include "platform/clock.h"

namespace tavrin {

namespace {

// The sharing marker: one byte at 2^62, where no block lives.
constexpr int64_t sharing_marker_offset = int64_t(1) << 62;
constexpr uint32_t open_retry_interval_ms = 250;
constexpr int open_attempts = 9;
constexpr uint32_t lock_retry_interval_ms = 125;

// 0, -32 (in use) or a negated system error.
int try_open_once(std::string_view path, bool exclusive, bool create) {
  int file = file_open(path, file_access::read_write,
                       create ? file_disposition::open_always : file_disposition::open_existing);
  if (file < 0) return file;
  // Does not wait: a conflict comes back as -EAGAIN, and the handle is closed before the error is
  // returned, so a failed open leaves nothing to release.
  int rc = file_lock_range(file, sharing_marker_offset, 1, exclusive, false);
  if (rc < 0) {
    file_close(file);
    return rc == -EAGAIN ? db_error_file_in_use : rc;
  }
  return file;
}

int try_lock_range(file_handle file, int64_t offset, uint32_t length) {
  int rc = file_lock_range(file, offset, length, true, false);
  return rc == -EAGAIN ? db_error_region_locked : rc;
}

// Retries while the range is held elsewhere, up to the lock wait limit.
int lock_range_patiently(file_handle file, int64_t offset, uint32_t length) {
  uint64_t first_attempt = monotonic_ms();
  for (;;) {
    int rc = try_lock_range(file, offset, length);
    if (rc != db_error_region_locked) return rc;
    // Tested after a failed attempt, so even a limit of 0 tries the range once. The last pause can
    // carry the wait up to about 125 ms past the limit.
    if (monotonic_ms() - first_attempt >= db_lock_wait_limit_ms()) return rc;
    sleep_ms(lock_retry_interval_ms);
  }
}

}  // namespace

int open_db_file_handle(std::string_view path, bool exclusive, bool create) {
  for (int attempt = 1;; ++attempt) {
    int file = try_open_once(path, exclusive, create);
    // The ninth failure returns without a pause, so a busy file costs 8 pauses of 250 ms, about 2
    // seconds.
    if (file != db_error_file_in_use || attempt == open_attempts) return file;
    sleep_ms(open_retry_interval_ms);
  }
}

int close_db_file_handle(file_handle file) { return file_close(file); }

int lock_db_block(file_handle file, int64_t block_number, file_lock_record& record) {
  int64_t offset = block_number * int64_t(db_block_size);
  int rc = lock_range_patiently(file, offset, uint32_t(db_block_size));
  if (rc < 0) return rc;
  record = file_lock_record{file, offset, uint32_t(db_block_size)};
  return 0;
}

// Byte 0 of the block serves as a gate, held only while a free byte among 1..511 is sought. For
// block 3 the gate is offset 1536; the first opener keeps 1537, the next 1538. With all 511 taken
// the result is -33. Any byte kept this way makes lock_db_block on the same block wait.
int lock_shared_byte(file_handle file, int64_t block_number, file_lock_record& record) {
  int64_t offset = block_number * int64_t(db_block_size);
  int rc = lock_range_patiently(file, offset, 1);
  if (rc < 0) return rc;
  int result = db_error_region_locked;
  for (uint32_t byte = 1; byte < db_block_size; ++byte) {
    rc = try_lock_range(file, offset + byte, 1);
    if (rc == 0) {
      record = file_lock_record{file, offset + byte, 1};
      result = 0;
      break;
    }
    if (rc != db_error_region_locked) {
      result = rc;
      break;
    }
  }
  file_unlock_range(file, offset, 1);
  return result;
}

int unlock_file_lock(file_lock_record& record) {
  // Length 0 marks an empty record, so releasing the same record twice is harmless.
  if (record.length == 0) return 0;
  int rc = file_unlock_range(record.file, record.offset, record.length);
  record = file_lock_record{};
  return rc;
}

}  // namespace tavrin
