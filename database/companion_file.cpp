/*
 * Keeps a working copy of the companion header in open_database and lets the log run ahead of the
 * header on disk. Opening and settling both reload that copy from the file; log_append then writes
 * its bytes to the file but moves the log end in memory alone. commit_companion_file publishes the
 * new end, so bytes from a transaction that did not commit lie past the stored end, and the next
 * append after settling writes over them.
 */
#include "database/companion_file.h"

#include <cstring>
#include <string>

#include "database/db_errors.h"
#include "database/db_header.h"
#include "database/fault_points.h"
#include "database/file_locks.h"
#include "foundation/bytes.h"

namespace tavrin {

namespace {

bool slot_matches(const uint8_t* companion, size_t stamp_offset, const uint8_t* header) {
  return std::memcmp(companion + stamp_offset, header + db_header_stamp_offset, db_stamp_size) == 0;
}

int read_companion_header(open_database& db) {
  int64_t got = file_read_at(db.companion_file, db.companion_header, db_companion_header_size, 0);
  if (got < 0) return int(got);
  if (got < int64_t(db_companion_header_size)) return db_error_short_read;
  if (get_u32le(db.companion_header) != db_companion_magic) return db_error_bad_companion_magic;
  return 0;
}

int sync_companion(open_database& db) {
  if (int rc = TAVRIN_DB_FAULT_POINT("companion sync", -1); rc < 0) return rc;
  return file_sync(db.companion_file);
}

int write_companion(open_database& db, const void* data, size_t length, int64_t offset) {
  if (int rc = TAVRIN_DB_FAULT_POINT("companion write", -1); rc < 0) return rc;
  int64_t written = file_write_at(db.companion_file, data, length, offset);
  if (written < 0) return int(written);
  return size_t(written) == length ? 0 : db_error_short_write;
}

}  // namespace

int open_companion_file(open_database& db) {
  std::string name(header_companion_name(db.header));
  if (name.empty()) return 0;
  int file = open_db_file_handle(name, db.exclusive, false);
  if (file < 0) return file;
  db.companion_file = file;
  int rc = read_companion_header(db);
  // One match is enough: slot B fits after a finished commit, slot A when the database header
  // still has the stamp from before it.
  if (rc == 0 && !slot_matches(db.companion_header, db_companion_slot_a_stamp_offset, db.header) &&
      !slot_matches(db.companion_header, db_companion_slot_b_stamp_offset, db.header)) {
    rc = db_error_companion_stamp;
  }
  // Resetting the field makes the other functions treat the database as having no companion
  // instead of using a closed handle.
  if (rc < 0) {
    close_db_file_handle(file);
    db.companion_file = invalid_file;
  }
  return rc;
}

int settle_companion_slots(open_database& db) {
  if (db.companion_file == invalid_file) return 0;
  int rc = read_companion_header(db);
  if (rc < 0) return rc;
  uint8_t* c = db.companion_header;
  // A slot is the stamp plus its 4-byte log end, so one copy moves both together.
  constexpr size_t slot_size = db_stamp_size + 4;
  // With A ending at 1000 and B at 1400, a match on A sets B back to 1000 and the next append
  // starts there.
  if (slot_matches(c, db_companion_slot_a_stamp_offset, db.header)) {
    std::memcpy(c + db_companion_slot_b_stamp_offset, c + db_companion_slot_a_stamp_offset, slot_size);
  } else if (slot_matches(c, db_companion_slot_b_stamp_offset, db.header)) {
    std::memcpy(c + db_companion_slot_a_stamp_offset, c + db_companion_slot_b_stamp_offset, slot_size);
  } else {
    return db_error_companion_stamp;
  }
  return 0;
}

int commit_companion_file(open_database& db) {
  if (db.companion_file == invalid_file) return 0;
  // The log bytes must be durable before a header that counts them; otherwise a crash could leave
  // an end that covers bytes never stored.
  int rc = sync_companion(db);
  if (rc < 0) return rc;
  // db.header must already carry the new stamp here. Slot A is left alone, so the previous state
  // can still be matched.
  std::memcpy(db.companion_header + db_companion_slot_b_stamp_offset,
              db.header + db_header_stamp_offset, db_stamp_size);
  rc = write_companion(db, db.companion_header, db_companion_header_size, 0);
  if (rc < 0) return rc;
  return sync_companion(db);
}

int log_append(open_database& db, const void* bytes, size_t length) {
  if (db.companion_file == invalid_file) return 0;
  uint8_t* end_field = db.companion_header + db_companion_slot_b_end_offset;
  const uint32_t end = get_u32le(end_field);
  // The length is tested first so that the subtraction cannot wrap. With 10 bytes left, a length
  // of 10 fits and 11 is refused.
  if (length > db_companion_log_limit || db_companion_log_limit - uint32_t(length) < end) {
    return db_error_companion_log_full;
  }
  int rc = write_companion(db, bytes, length, end);
  if (rc < 0) return rc;
  // Moved after the write succeeded, so a failed append leaves the end where it was.
  put_u32le(end_field, end + uint32_t(length));
  return 0;
}

int log_append_u8(open_database& db, uint32_t value) {
  uint8_t byte = uint8_t(value);
  return log_append(db, &byte, 1);
}

int log_append_u16(open_database& db, uint32_t value) {
  uint8_t bytes[2];
  put_u16le(bytes, uint16_t(value));
  return log_append(db, bytes, 2);
}

}  // namespace tavrin
