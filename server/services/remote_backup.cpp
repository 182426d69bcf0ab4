/*
 * Streams the newest backup file to one requester at a time, in jobs built as the connection has
 * room. A request is first authorised, then opens the files into the shared transfer state and
 * sends a header without records. Later calls of send_event_get_backup fill records from the
 * current position until the total is reached. transfer_busy is set at the opening and cleared in
 * end_backup_transfer, which also closes the files, so the end of the requesting connection must
 * reach that function.
 */
#include "server/services/remote_backup.h"

#include <cstring>
#include <string>
#include <vector>

#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "foundation/crypto/md5.h"
#include "foundation/settings.h"
#include "foundation/trace.h"
#include "platform/file.h"
#include "platform/name_resolver.h"
#include "protocol/jobs_operations.h"
#include "server/core/dispatch_io.h"
#include "server/core/sessions.h"
#include "server/services/backup_files.h"
#include "transport/address.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

// position and the totals count 512-byte blocks, not bytes. old_same records that the requester's
// first block matched the previous copy's, which lets unchanged blocks travel as counts. md5 runs
// on across the jobs of one transfer.
struct backup_transfer {
  bool open = false;
  uint32_t session = 0;
  file_handle backup = invalid_file;
  file_handle old_backup = invalid_file;
  bool old_same = false;
  uint64_t position = 0;
  uint64_t total = 0;
  uint64_t old_total = 0;
  md5_context md5{};
};

backup_transfer transfer;  // channel-7 thread only

std::string read_setting(const char* key) {
  return read_ini_text("tavrin_server.ini", "settings", key, "", 260).value;
}

struct requester {
  net_address address{};
  uint16_t port = 0;
};

requester requester_of(uint32_t session) {
  requester r;
  server_io().get_connection_address(connection_number{session}, r.address, r.port);
  return r;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 32 hexadecimal digits as 16 bytes; false for any other text.
bool parse_signature(const std::string& text, uint8_t out[16]) {
  if (text.size() != 32) return false;
  for (size_t i = 0; i < 16; ++i) {
    int high = hex_digit(text[2 * i]), low = hex_digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    // Two digits make one byte, the high one first: "3f" gives 3 * 16 + 15 = 63.
    out[i] = uint8_t(high * 16 + low);
  }
  return true;
}

std::string full_name_text(const session_state& s) {
  avatar_full_name_text text{};
  format_avatar_full_name(s.full_name(), text);
  return utf16_to_utf8(text_of(text));
}

bool operator_key_matches(const std::string& key, const session_state& s) {
  // Without this test an empty key would equal a session whose name text is empty.
  if (key.empty()) return false;
  uint8_t signature[16];
  // A key that parses as a signature but differs still falls through to the name comparison, since
  // a name could have that form too.
  if (parse_signature(key, signature) && std::memcmp(signature, s.at(session_signature), 16) == 0)
    return true;
  return key == full_name_text(s);
}

// The refusal's trace line, or nullptr when the operator is authorised.
// The operator's backup connection leaves from the port of its logged-in
// session, so both the address and the port must be the session's.
const char* operator_refusal(uint16_t session_id, const requester& from) {
  // The low ten bits select the slot: id 1029 gives slot 5. The full id is compared afterwards, so
  // an id that merely shares those bits with the slot's present session is refused.
  uint32_t slot = session_id & 1023u;
  if (!is_session_valid(int32_t(slot))) return "warning: backup error A\n";
  if (tavrin::session_id(slot) != session_id) return "warning: backup error B\n";
  const session_state& s = session_of(slot);
  if (std::memcmp(s.at(session_client_address), from.address.bytes, 16) != 0 ||
      s.u16(session_client_port) != from.port)
    return "warning: backup error C\n";
  for (const char* key : {"backup_op", "backup_op_2", "backup_op_3"})
    if (operator_key_matches(read_setting(key), s)) return nullptr;
  return "warning: backup error D\n";
}

bool server_is_authorised(const net_address& from) {
  // Kept for the trace line only: the last address that was resolved and did not match, or the
  // initial value when no name gave an address.
  net_address last{};
  for (const char* key : {"backup_server", "backup_server_2", "backup_server_3",
                          "backup_server_4", "backup_server_5"}) {
    std::string name = read_setting(key);
    if (name.empty()) continue;
    for (const net_address& a : resolve_host_name(name)) {
      if (a == from) return true;
      last = a;
    }
  }
  write_trace("error: mismatching ip : %s and %s\n", format_address(last).c_str(),
              format_address(from).c_str());
  return false;
}

bool read_block(file_handle file, uint64_t block, uint8_t out[512]) {
  // A short read counts as a failure, so callers get a whole block or none.
  return file_read_at(file, out, 512, int64_t(block * 512)) == 512;
}

uint64_t block_count(file_handle file) {
  int64_t size = file_size(file);
  // Rounds down, so 1300 bytes count as 2 blocks; a size of zero or an error value gives 0.
  return size > 0 ? uint64_t(size) / 512 : 0;
}

void close_transfer_files() {
  // Either handle may be missing when the opening stopped early, so each is tested by itself.
  if (transfer.backup != invalid_file) file_close(transfer.backup);
  if (transfer.old_backup != invalid_file) file_close(transfer.old_backup);
  transfer.backup = transfer.old_backup = invalid_file;
}

// Fills in the front of a job whose records are already in place, so the job must hold at least
// the header. The position sent is that of the block after the last record, because fill_record
// has already moved on.
void send_data_header(uint8_t channel, uint32_t session, std::vector<uint8_t>& job,
                      uint32_t status, bool more, uint32_t records) {
  using data = event_get_server_backup_data;
  put_u32le(job.data(), EVENT_TYPE_GET_SERVER_BACKUP_DATA);
  put_u32le(job.data() + data::status, status);
  job[data::more] = more ? 1 : 0;
  put_u64le(job.data() + data::position, transfer.position);
  put_u64le(job.data() + data::total, transfer.total);
  put_u32le(job.data() + data::records, records);
  server_io().put_job(channel_number{channel}, connection_number{session}, job.data(),
                      uint32_t(job.size()));
}

// Opens the files for a request that passed the checks; the result of the
// request.
int32_t open_transfer(uint8_t channel, uint32_t session, const uint8_t* job) {
  transfer = backup_transfer{};
  // Set before the first early return: end_backup_transfer ignores a transfer that is not open,
  // and transfer_busy would then stay set after a missing file or a failed read.
  transfer.open = true;
  transfer.session = session;
  transfer_busy = true;
  backup_paths paths = backup_paths_in(read_setting("backup_folder"));
  int old_file = file_open(paths.previous, file_access::read, file_disposition::open_existing);
  // A missing previous copy is no error; the newest one is then sent without counts.
  transfer.old_backup = old_file >= 0 ? old_file : invalid_file;
  int file = file_open(paths.backup, file_access::read, file_disposition::open_existing);
  if (file < 0) {
    send_backup_status(channel, session, backup_status_no_file);
    return 0;
  }
  transfer.backup = file;
  const uint8_t* their_block = job + request_get_server_backup::first_block;
  bool have = job[request_get_server_backup::have] != 0;
  uint8_t block[512];
  if (have) {
    if (!read_block(transfer.backup, 0, block)) {
      write_trace("error: cannot read backup file\n");
      return -1;
    }
    // The first block stands for the whole copy. total is still 0 on this return, so
    // send_event_get_backup sends nothing for this transfer even when it is called.
    if (std::memcmp(block, their_block, 512) == 0) {
      send_backup_status(channel, session, backup_status_requester_newest);
      return 0;
    }
    if (transfer.old_backup != invalid_file) {
      if (!read_block(transfer.old_backup, 0, block)) {
        write_trace("error: cannot read old_backup file\n");
        return -1;
      }
      transfer.old_same = std::memcmp(block, their_block, 512) == 0;
    }
  }
  transfer.total = block_count(transfer.backup);
  if (transfer.old_backup != invalid_file) transfer.old_total = block_count(transfer.old_backup);
  md5_init(transfer.md5);
  std::vector<uint8_t> header(backup_data_header_size, 0);
  // This job carries no records; it announces the total, and the room requested next is what lets
  // the data jobs follow.
  send_data_header(channel, session, header, backup_status_data, true, 0);
  server_io().request_output_room(channel_number{channel}, connection_number{session});
  return 0;
}

// Counts the blocks after the current one that equal the old copy's; false
// on a read failure (traced).
bool count_unchanged_run(uint64_t& repeat) {
  uint8_t block[512], old_block[512];
  // The run ends with the shorter copy, since blocks past the old total have nothing to be equal
  // to.
  while (transfer.position < transfer.total && transfer.position < transfer.old_total) {
    if (!read_block(transfer.backup, transfer.position, block)) {
      write_trace("error: cannot read backup file 3\n");
      return false;
    }
    if (!read_block(transfer.old_backup, transfer.position, old_block)) {
      write_trace("error: cannot read old backup file 3\n");
      return false;
    }
    // The differing block is not consumed: position stays on it and it opens the next record. It
    // is read again there, so leaving it out of the digest here keeps it from being counted twice.
    if (std::memcmp(block, old_block, 512) != 0) return true;
    // Blocks sent only as a count must enter the digest too, or it would cover just the blocks
    // sent in full.
    md5_update(transfer.md5, block, 512);
    ++repeat;
    ++transfer.position;
  }
  return true;
}

// Fills one record; false on a read failure (traced).
bool fill_record(uint8_t* record) {
  uint8_t* block = record;
  if (!read_block(transfer.backup, transfer.position, block)) {
    write_trace("error: cannot read backup file 2\n");
    return false;
  }
  // Must come before crypt_db_page, which changes the block in place, because the digest is taken
  // over the stored bytes.
  md5_update(transfer.md5, block, 512);
  if (transfer.old_same && transfer.position < transfer.old_total) {
    uint8_t old_block[512];
    if (!read_block(transfer.old_backup, transfer.position, old_block)) {
      write_trace("error: cannot read old backup file 2\n");
      return false;
    }
  }
  // The block's own position goes into the deciphering, so the increment has to follow it.
  crypt_db_page(int64_t(transfer.position), block);
  ++transfer.position;
  uint64_t repeat = 0;
  if (transfer.old_same && !count_unchanged_run(repeat)) return false;
  // With block 0 changed, blocks 1 to 4 equal and block 5 changed, the record of block 0 carries 4
  // and position is left at 5.
  put_u64le(record + 512, repeat);
  return true;
}

}  // namespace

void send_backup_status(uint8_t channel, uint32_t session, uint32_t status) {
  // The zeroed header leaves the more flag, the position, the total and the record count at 0.
  uint8_t job[backup_data_header_size] = {};
  put_u32le(job, EVENT_TYPE_GET_SERVER_BACKUP_DATA);
  put_u32le(job + event_get_server_backup_data::status, status);
  server_io().put_job(channel_number{channel}, connection_number{session}, job, sizeof job);
}

int32_t treat_request_get_server_backup(uint8_t channel, uint32_t session, const uint8_t* job) {
  requester from = requester_of(session);
  flush_ini_cache();
  if (job[request_get_server_backup::operator_request] != 0) {
    uint16_t operator_session = get_u16le(job + request_get_server_backup::operator_session_id);
    if (const char* refusal = operator_refusal(operator_session, from)) {
      write_trace(refusal);
      send_backup_status(channel, session, backup_status_refused);
      return 0;
    }
  } else if (!server_is_authorised(from.address)) {
    send_backup_status(channel, session, backup_status_refused);
    return 0;
  }
  // Tested after the authorisation, so a requester without rights gets the refused status even
  // while a transfer runs.
  if (daily_backup_busy.load() || transfer_busy.load()) {
    send_backup_status(channel, session, backup_status_busy);
    return 0;
  }
  return open_transfer(channel, session, job);
}

// more tells the caller whether blocks remain after this job. On a read failure the half-built job
// is dropped and more stays false.
int32_t send_event_get_backup(uint8_t channel, uint32_t session, bool& more) {
  more = false;
  if (!transfer.open || transfer.session != session || transfer.backup == invalid_file ||
      transfer.position >= transfer.total)
    return 0;
  std::vector<uint8_t> job(backup_data_header_size);
  // Room for a full job, 20480 * 520 record bytes plus the header, so that growing it record by
  // record does not copy the records again.
  job.reserve(backup_data_header_size + size_t(backup_records_per_job) * backup_record_size);
  uint32_t n = 0;
  while (n < backup_records_per_job && transfer.position < transfer.total) {
    job.resize(job.size() + backup_record_size);
    if (!fill_record(job.data() + backup_data_header_size + size_t(n) * backup_record_size))
      return -1;
    ++n;
  }
  bool has_more = transfer.position < transfer.total;
  // Runs once per transfer: position has now reached total, and later calls return at the first
  // test.
  if (!has_more) md5_final(transfer.md5, job.data() + event_get_server_backup_data::digest);
  send_data_header(channel, session, job, backup_status_data, has_more, n);
  more = has_more;
  return 0;
}

void end_backup_transfer(uint32_t session) {
  // A connection that was refused or found the server busy also ends; it must not close another
  // session's transfer.
  if (!transfer.open || transfer.session != session) return;
  // The files are closed before the state is reset, since the reset forgets their handles.
  close_transfer_files();
  transfer = backup_transfer{};
  transfer_busy = false;
}

}  // namespace tavrin
