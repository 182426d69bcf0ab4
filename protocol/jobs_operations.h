// protocol/jobs_operations.h: what keeps a server running: the client and
// server executables handed out and in, the backup fetched by another
// server or an operator, the crash report and the journal fetched by an
// administrator's tool, a client's crash report, and the lag information.
// See protocol/job_layout.h.
#pragma once
#include "protocol/job_layout.h"

namespace tavrin {

// ---- Executables ----

// GET_CLIENT_EXECUTABLE counts in blocks of 32768 bytes, the second form in
// bytes.
#define TAVRIN_GET_CLIENT_EXECUTABLE_FIELDS(FIELD) FIELD(position, 4, 4) /* u32 */
TAVRIN_FIXED_JOB(request_get_client_executable, REQUEST_TYPE_GET_CLIENT_EXECUTABLE,
                 TAVRIN_GET_CLIENT_EXECUTABLE_FIELDS)
TAVRIN_FIXED_JOB(request_get_client_executable2, REQUEST_TYPE_GET_CLIENT_EXECUTABLE2,
                 TAVRIN_GET_CLIENT_EXECUTABLE_FIELDS)
// The piece's room follows the head; its first `length` bytes are the
// executable's.
#define TAVRIN_CLIENT_EXECUTABLE_PIECE_FIELDS(FIELD) FIELD(length, 4, 4) /* u32 */
TAVRIN_VARIABLE_JOB(reply_get_client_executable, REPLY_TYPE_GET_CLIENT_EXECUTABLE,
                    TAVRIN_CLIENT_EXECUTABLE_PIECE_FIELDS)
TAVRIN_VARIABLE_JOB(reply_get_client_executable2, REPLY_TYPE_GET_CLIENT_EXECUTABLE2,
                    TAVRIN_CLIENT_EXECUTABLE_PIECE_FIELDS)

// `chunk` bytes of the new server executable (`total` bytes) follow the
// head.
#define TAVRIN_PUT_CLIENT_EXECUTABLE_FIELDS(FIELD) \
  FIELD(unused, 4, 4)                              \
  FIELD(total, 8, 4) /* u32 */                     \
  FIELD(chunk, 12, 4) /* u32 */
TAVRIN_VARIABLE_JOB(request_put_client_executable, REQUEST_TYPE_PUT_CLIENT_EXECUTABLE,
                    TAVRIN_PUT_CLIENT_EXECUTABLE_FIELDS)
#define TAVRIN_PUT_CLIENT_EXECUTABLE_REPLY_FIELDS(FIELD) FIELD(received, 4, 4) /* u32 */
TAVRIN_FIXED_JOB(reply_put_client_executable, REPLY_TYPE_PUT_CLIENT_EXECUTABLE,
                 TAVRIN_PUT_CLIENT_EXECUTABLE_REPLY_FIELDS)

// ---- Backups ----

// `operator_request` zero: another server asks. `have`: `first_block` is
// the first block of the asker's copy.
#define TAVRIN_GET_SERVER_BACKUP_FIELDS(FIELD)      \
  FIELD(operator_request, 4, 1)                     \
  FIELD(have, 5, 1)                                 \
  FIELD(operator_session_id, 6, 2) /* u16 */        \
  FIELD(first_block, 8, 512)
TAVRIN_FIXED_JOB(request_get_server_backup, REQUEST_TYPE_GET_SERVER_BACKUP,
                 TAVRIN_GET_SERVER_BACKUP_FIELDS)
// `records` records of 520 bytes (a block, then a u64 count of the blocks
// that follow unchanged) follow the head; `digest`, the MD5 of the whole
// file, in the last data job only.
#define TAVRIN_SERVER_BACKUP_DATA_FIELDS(FIELD) \
  FIELD(status, 4, 4) /* u32 */                 \
  FIELD(more, 8, 1)                             \
  FIELD(digest, 9, 16)                          \
  FIELD(position, 25, 8) /* u64 blocks */       \
  FIELD(total, 33, 8) /* u64 blocks */          \
  FIELD(records, 41, 4) /* u32 */
TAVRIN_VARIABLE_JOB(event_get_server_backup_data, EVENT_TYPE_GET_SERVER_BACKUP_DATA,
                    TAVRIN_SERVER_BACKUP_DATA_FIELDS)

// ---- Logs and crash reports ----

TAVRIN_FIXED_JOB(request_get_lod_challenge, REQUEST_TYPE_GET_LOD_CHALLENGE, TAVRIN_NO_JOB_FIELDS)
// The connection's new key, enciphered under the log key.
#define TAVRIN_LOD_CHALLENGE_FIELDS(FIELD) FIELD(enciphered_key, 4, 256)
TAVRIN_FIXED_JOB(reply_get_lod_challenge, REPLY_TYPE_GET_LOD_CHALLENGE, TAVRIN_LOD_CHALLENGE_FIELDS)

// `what` 0: the crash report (day 1 deletes it); 1: the journal rows of a
// day from a sequence number on.
#define TAVRIN_GET_LODS_FIELDS(FIELD) \
  FIELD(what, 4, 4) /* u32 */         \
  FIELD(day, 8, 4) /* i32 */          \
  FIELD(first_seq, 12, 4) /* u32 */
TAVRIN_FIXED_JOB(request_get_lods, REQUEST_TYPE_GET_LODS, TAVRIN_GET_LODS_FIELDS)
// `length` data bytes follow the head.
#define TAVRIN_LODS_FIELDS(FIELD)         \
  FIELD(status, 4, 4) /* u32, 1: unread */ \
  FIELD(what, 8, 4) /* echoed */          \
  FIELD(day, 12, 4) /* echoed */          \
  FIELD(first_seq, 16, 4) /* echoed */    \
  FIELD(last_seq, 20, 4) /* u32 */        \
  FIELD(more, 24, 1)                      \
  FIELD(length, 25, 4) /* u32 */
TAVRIN_VARIABLE_JOB(reply_get_lods, REPLY_TYPE_GET_LODS, TAVRIN_LODS_FIELDS)

// A client's crash report: `length` bytes of text follow the head.
#define TAVRIN_CRASH_REPORT_FIELDS(FIELD) FIELD(length, 4, 4) /* u32 */
TAVRIN_VARIABLE_JOB(event_get_crash_report, EVENT_TYPE_GET_CRASH_REPORT, TAVRIN_CRASH_REPORT_FIELDS)

// ---- Lag ----

// `all` nonzero: the whole world, else the area's domain (or the area).
#define TAVRIN_GET_LAG_INFO_FIELDS(FIELD) \
  FIELD(area, 4, 2)                       \
  FIELD(all, 6, 1)
TAVRIN_FIXED_JOB(request_get_lag_info, REQUEST_TYPE_GET_LAG_INFO, TAVRIN_GET_LAG_INFO_FIELDS)
// `count` entries of 74 bytes follow the head.
#define TAVRIN_LAG_INFO_FIELDS(FIELD) FIELD(count, 4, 4) /* u32 */
TAVRIN_VARIABLE_JOB(event_get_lag_info, EVENT_TYPE_GET_LAG_INFO, TAVRIN_LAG_INFO_FIELDS)
// An object (or an attachment) running scripts; `activity` -1: not running.
#define TAVRIN_LAG_ENTRY_FIELDS(FIELD) \
  FIELD(object_id, 0, 4) /* u32 */     \
  FIELD(name, 4, 32)                   \
  FIELD(area, 36, 2)                   \
  FIELD(owner_name, 38, 32)            \
  FIELD(activity, 70, 4) /* f32 */
TAVRIN_JOB_RECORD(lag_entry, TAVRIN_LAG_ENTRY_FIELDS)

}  // namespace tavrin
