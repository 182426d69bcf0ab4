/*
 * Downloads a copy of the server's database over a second connection, job by job.
 * start_backup_download turns a pending request into a connection and a request job;
 * treat_event_get_server_backup_data then checks each data job and has its blocks deciphered,
 * appended and digested, and finish compares the digest and renames the temporary file. The
 * handler returns 0 only while more jobs are to come and -1 on every other path, a completed
 * download included. The connection number stays set until close_backup_download is called for
 * that session, and no new download starts before then.
 */
#include "client/core/backup_download.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "client/core/client_login.h"
#include "client/core/dialog_notes.h"
#include "client/core/information_records.h"
#include "client/core/server_connection.h"
#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "foundation/crypto/md5.h"
#include "foundation/format.h"
#include "foundation/trace.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

constexpr uint8_t transfer_channel = 7;
constexpr uint32_t backup_request_size = 520, refused_status = 3;
constexpr size_t backup_name_room = 127;

backup_progress progress;
// The rest belongs to the channel-7 thread.
int32_t connection = -1;
std::string name;
file_handle file = invalid_file;
md5_context digest;
std::string folder;

std::string in_folder(const std::string& file_name) {
  return folder.empty() ? file_name : folder + "/" + file_name;
}

bool is_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
}

void post_status() { note_dialog(backup_window, 100); }

// Checks the sizes before anything is read from the records. The count is capped first and the
// product taken in 64 bits, so a huge count cannot wrap into a matching size; one block needs
// exactly 45 + 520 = 565 bytes. The 8 bytes after each block must be zero.
bool valid_data_job(const uint8_t* job, uint32_t size) {
  if (size < backup_job_head) return false;
  uint32_t count = get_u32le(job + 41);
  if (count > backup_blocks_per_job || size != backup_job_head + uint64_t(count) * backup_record_size) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* trailer = job + backup_job_head + i * backup_record_size + backup_block_size;
    if (get_u64le(trailer) != 0) return false;
  }
  return true;
}

// The block's number in the whole database selects its decipherment, so first_block must count the
// blocks of all earlier jobs. The digest covers the deciphered blocks without their trailers, in
// file order.
bool write_blocks(const uint8_t* records, uint32_t count, uint64_t first_block) {
  uint8_t block[backup_block_size];
  for (uint32_t i = 0; i < count; ++i) {
    std::memcpy(block, records + i * backup_record_size, backup_block_size);
    crypt_db_page(int64_t(first_block + i), block);
    if (file_append(file, block, sizeof block) != int64_t(sizeof block)) return false;
    md5_update(digest, block, sizeof block);
  }
  return true;
}

bool begin_file() {
  // The result is not looked at, so the absence of an earlier backup of this name does not stop
  // the download.
  file_delete(in_folder(name));
  file = file_open(in_folder("inc.tmp"), file_access::read_write, file_disposition::create_always);
  return file >= 0;
}

// Having no open file counts as success, and the handle is forgotten even when closing fails, so a
// second call does nothing.
bool close_file() {
  int rc = file >= 0 ? file_close(file) : 0;
  file = invalid_file;
  return rc == 0;
}

// The file is closed before the rename, and the rename is tried only after the 16 digest bytes at
// offset 9 of the last job match.
int32_t finish(const uint8_t* job) {
  if (!close_file()) return -1;
  uint8_t computed[16];
  md5_final(digest, computed);
  if (std::memcmp(computed, job + 9, 16) != 0) {
    write_trace("error: server backup : MD5 differs\n");
    progress.status = backup_digest_mismatch_status;
    post_status();
    return -1;
  }
  if (file_rename(in_folder("inc.tmp"), in_folder(name)) == 0) {
    progress.blocks_written = get_u64le(job + 25);
    progress.total_blocks = get_u64le(job + 33);
    progress.status = backup_done_status;
  }
  post_status();
  return -1;
}

}  // namespace

backup_progress& backup_state() { return progress; }

std::string backup_file_name(const std::string& host, uint16_t port, uint32_t year, uint32_t month, uint32_t day) {
  std::string text = format_string("%s-%u-%04d-%02d-%02d-%s", host, uint32_t(port), int32_t(year), int32_t(month),
                                   int32_t(day), "tavrin_server_database.db");
  // The cut takes the end of the text, so a very long host shortens the date or the fixed suffix.
  if (text.size() > backup_name_room) text.resize(backup_name_room);
  for (char& c : text)
    if (!is_name_char(c)) c = '-';
  return text;
}

void start_backup_download() {
  // The exchange uses up the request even if a download is running or the connect below fails;
  // another try needs a new request.
  if (!progress.start_requested.exchange(false) || connection >= 0) return;
  server_place server = get_server_address();
  int32_t session = client_io().net_connect(server.address, server.port);
  if (session < 0) {
    write_trace("error: server backup : net_connect() returned %d\n", session);
    return;
  }
  calendar_time today = local_time();
  name = backup_file_name(login_state().host, login_state().port, today.year, today.month, today.day);
  uint8_t request[backup_request_size] = {};
  put_u32le(request, REQUEST_TYPE_GET_SERVER_BACKUP);
  request[4] = 1;
  put_u16le(request + 6, own_session_id.load());
  client_io().put_job(channel_number{transfer_channel}, connection_number{uint32_t(session)}, request, sizeof request);
  connection = session;
  progress.jobs = 0;
  progress.blocks_written = 0;
  progress.total_blocks = 0;
  progress.status = 0;
  progress.cancel = false;
  md5_init(digest);
}

int32_t treat_event_get_server_backup_data(uint8_t, uint32_t session, const uint8_t* job, uint32_t size) {
  if (connection < 0 || session != uint32_t(connection)) return -1;
  if (!valid_data_job(job, size)) {
    write_trace("error: server backup : malformed data job of %u bytes - disconnect\n", size);
    return -1;
  }
  uint32_t status = get_u32le(job + 4);
  if (status == refused_status) return -1;
  bool first = progress.jobs == 0;
  if (status != 0) {
    progress.status = status;
    post_status();
    return -1;
  }
  // The file is created by the first accepted job, not at the connect, so a refusal leaves the
  // files on disk untouched.
  if (first && !begin_file()) return -1;
  uint32_t count = get_u32le(job + 41);
  uint64_t written = progress.blocks_written;
  // The job's running total must continue the count kept here: after 20480 blocks, a job of 100
  // must say 20580. A lost or repeated job would otherwise put blocks at the wrong place and
  // decipher them with wrong numbers.
  if (written + count != get_u64le(job + 25)) return -1;
  if (!write_blocks(job + backup_job_head, count, written)) return -1;
  ++progress.jobs;
  // Tested before the last job is recognised, so a cancelled download is never renamed to the
  // backup name.
  if (progress.cancel) {
    post_status();
    return -1;
  }
  if (job[8] != 0) {
    progress.blocks_written = get_u64le(job + 25);
    progress.total_blocks = get_u64le(job + 33);
    post_status();
    return 0;
  }
  return finish(job);
}

void close_backup_download(uint32_t session) {
  // Closings of other sessions must not end the running download.
  if (connection < 0 || session != uint32_t(connection)) return;
  close_file();
  connection = -1;
}

void set_backup_folder(std::string path) { folder = std::move(path); }
int32_t backup_session() { return connection; }

}  // namespace tavrin
