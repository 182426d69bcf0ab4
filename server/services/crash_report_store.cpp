/*
 * Checks a client's crash report, writes it to a text file and notes its length in the sender's
 * account. A malformed job is refused before any state changes, and the session is marked as
 * having reported before the file is written. The file name combines local time with a counter
 * shared by the whole process, and the account is updated last, in its own transaction.
 */
#include "server/services/crash_report_store.h"

#include <array>
#include <atomic>
#include <cstring>
#include <string>

#include "database/key_encoding.h"
#include "foundation/bytes.h"
#include "foundation/crash_report.h"
#include "foundation/crash_report_upload.h"
#include "foundation/format.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "protocol/jobs_operations.h"
#include "server/core/avatar_name.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/core/sessions.h"
#include "server/core/tables/server_catalogue.h"
#include "transport/job_types.h"

namespace tavrin {

// Stops the build if the two constants for this job type ever differ.
static_assert(crash_report_job_type == EVENT_TYPE_GET_CRASH_REPORT);

namespace {

std::atomic<uint32_t> reports_stored{0};
// Per slot, the session id that has sent its report (-1: none yet); a new
// login changes the id, so each session may send once.
std::array<std::atomic<int32_t>, session_count> reported_session{};
// Zero-initialised entries could equal a real session id and swallow its first report, so each is
// set to -1 at start-up. The object must stay below the array it fills.
struct reported_init {
  reported_init() {
    for (auto& id : reported_session) id.store(-1);
  }
} reported_init_once;

std::string report_file_name() {
  calendar_time t = local_time();
  // The atomic counter gives each report its own number, so two reports within one second do not
  // share a name in this process.
  uint32_t number = reports_stored.fetch_add(1);
  return format_string("%s/%04d%02d%02d.%02d%02d%02d.%d.txt", "CRASH-REPORTS", uint32_t(t.year),
                       uint32_t(t.month), uint32_t(t.day), uint32_t(t.hour), uint32_t(t.minute),
                       uint32_t(t.second), number);
}

void write_report_file(uint32_t session, const uint8_t* text, uint32_t length) {
  avatar_name_text name;
  format_avatar_name(avatar_name_record::read(session_of(session).at(session_current_name)), name);
  std::string head = format_string("userid=%S\r\n", text_of(name));
  int file = file_open(report_file_name(), file_access::read_write, file_disposition::create_always,
                       0644);
  if (file < 0) return;
  (void)file_write_at(file, head.data(), head.size(), 0);
  // The text goes right behind the "userid" line, at the offset equal to that line's length. An
  // empty report leaves only the line.
  if (length > 0) (void)file_write_at(file, text, length, int64_t(head.size()));
  file_close(file);
}

void remember_report_length(uint32_t session, uint32_t length) {
  table_handle table = server_tables[table_signature2];
  account_record account{};
  // The signature is the search key; find_row fills in the rest of the account, so the update
  // changes the length field alone. Nothing is written when no account matches.
  std::memcpy(account.data(), session_of(session).at(session_signature), 16);
  server_transaction transaction;
  if (find_row(table, account.data(), account.size(), search_equal, "signature")) {
    put_u32le(account.data() + account_crash_report_length, length);
    update_row(table, account.data(), account.size(), "signature");
  }
}

}  // namespace

int32_t store_crash_report(uint8_t, uint32_t session, uint32_t size, const uint8_t* job) {
  constexpr uint32_t head = event_get_crash_report::head_size;
  // The sum is made in 64 bits: a length of 0xFFFFFFFF plus the head would wrap in 32 bits and
  // could match a small job.
  if (size < head || uint64_t(get_u32le(job + event_get_crash_report::length)) + head != size)
    return -1;
  if (session >= session_count || session_of(session).login_state() < login_done) return -1;
  uint32_t length = size - head;
  if (length > crash_report_text_limit) return -1;
  // Tested before the session is marked, so a report dropped here does not use up the session's
  // one report.
  if (!crash_report_storage_enabled()) return 0;
  int32_t id = session_id(session);
  // exchange stores the id and returns the former one in a single step, so equality means this
  // session has already sent a report.
  if (reported_session[session].exchange(id) == id) return 0;
  write_report_file(session, job + head, length);
  remember_report_length(session, length);
  return 0;
}

}  // namespace tavrin
