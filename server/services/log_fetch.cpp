/*
 * Re-keys a connection on a challenge and then serves it the crash report or journal rows. The
 * challenge has to come first: it marks the connection's slot in `states` with the current session
 * id, and a fetch without a matching mark is refused. Each fetch builds one vector in a fixed
 * order: a zeroed header with fields echoed from the request, the data appended behind it, and
 * last the data length, taken from the vector's final size.
 */
#include "server/services/log_fetch.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "database/key_encoding.h"
#include "foundation/bytes.h"
#include "foundation/crypto/bignum.h"
#include "foundation/crypto/builtin_keys.h"
#include "foundation/crypto/random.h"
#include "platform/file.h"
#include "protocol/jobs_operations.h"
#include "server/core/dispatch_io.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/core/sessions.h"
#include "server/core/tables/layout_llg.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

// One fetch state per connection slot: a challenge on one connection leaves
// the fetches of the others alone.
struct log_fetch_state {
  bool active = false;
  // Compared with the slot's current id on each fetch, so a mark made under an earlier id no
  // longer counts.
  uint16_t session_id = 0;
};

std::array<log_fetch_state, session_count> states;  // channel-6 thread only

#ifdef TAVRIN_TEST_HOOKS
// Borrowed, not copied: the key has to outlive every challenge made while it is set.
const public_key* test_key = nullptr;
#endif

void log_key(public_key& key) {
#ifdef TAVRIN_TEST_HOOKS
  if (test_key) {
    key = *test_key;
    return;
  }
#endif
  builtin_public_key(log_public_key_text, key);
}

void send(uint8_t channel, uint32_t session, const std::vector<uint8_t>& job) {
  server_io().put_job(channel_number{channel}, connection_number{session}, job.data(),
                      uint32_t(job.size()));
}

std::vector<uint8_t> reply_header(const uint8_t* request, bool journal) {
  // Zero-filled, so status, more, last_seq and length read 0 unless a later step sets them.
  std::vector<uint8_t> reply(log_reply_header_size, 0);
  put_u32le(reply.data(), REPLY_TYPE_GET_LODS);
  std::memcpy(reply.data() + reply_get_lods::what, request + request_get_lods::what, 4);
  if (journal) {
    std::memcpy(reply.data() + reply_get_lods::day, request + request_get_lods::day, 4);
    std::memcpy(reply.data() + reply_get_lods::first_seq, request + request_get_lods::first_seq, 4);
  }
  return reply;
}

void set_data_length(std::vector<uint8_t>& reply) {
  put_u32le(reply.data() + reply_get_lods::length, uint32_t(reply.size() - log_reply_header_size));
}

// The crash report's bytes, or false when it cannot be read whole.
bool read_crash_report(std::vector<uint8_t>& reply) {
  int file = file_open(crash_report_file, file_access::read, file_disposition::open_existing);
  if (file < 0) return false;
  int64_t size = file_size(file);
  // A report over 10485760 bytes is refused whole rather than cut; the caller then sends status 1.
  bool ok = size >= 0 && size <= int64_t(log_reply_max_data);
  if (ok) {
    reply.resize(log_reply_header_size + size_t(size));
    ok = file_read_at(file, reply.data() + log_reply_header_size, size_t(size), 0) == size;
    // A short read drops the partial bytes again, so the failure reply is a bare header with
    // length 0.
    if (!ok) reply.resize(log_reply_header_size);
  }
  file_close(file);
  return ok;
}

void send_crash_report(uint8_t channel, uint32_t session, const uint8_t* request) {
  std::vector<uint8_t> reply = reply_header(request, false);
  // The deletion comes before the read, so once it succeeds there is no file to open and the reply
  // carries status 1.
  if (get_i32le(request + request_get_lods::day) == 1) file_delete(crash_report_file);
  if (!read_crash_report(reply)) put_u32le(reply.data() + reply_get_lods::status, 1);
  set_data_length(reply);
  send(channel, session, reply);
}

void append_journal_rows(std::vector<uint8_t>& reply, int32_t day, uint32_t first_seq) {
  server_transaction transaction;
  // The buffer is both search key and result: each found row is the key from which the next search
  // goes on.
  uint8_t row[llg_row_size] = {};
  put_i32le(row + llg_day, day);
  put_u32le(row + llg_seq, first_seq);
  uint16_t mode = search_greater_or_equal;
  while (find_row(server_tables[table_llg], row, sizeof row, mode, "PRIMARY") &&
         get_i32le(row + llg_day) == day) {
    // Only the first search may return first_seq itself; repeating it would find the same row for
    // ever.
    mode = search_greater;
    uint32_t units = std::min<uint32_t>(get_u32le(row + llg_length), 240);
    size_t length = reply.size() - log_reply_header_size;
    // The 4 extra bytes keep room for the line end. With 10485280 bytes collected, a row of 240
    // units needs 484 more, which makes 10485764 and is over the limit: the row is left out whole,
    // `more` is set, and last_seq still names the last row included.
    if (length + 2 * units + 4 > log_reply_max_data) {
      reply[reply_get_lods::more] = 1;
      break;
    }
    reply.insert(reply.end(), row + llg_text, row + llg_text + 2 * units);
    // A row with llg_more set continues in the next row, so only the closing row gets the UTF-16
    // CR LF.
    if (row[llg_more] == 0) reply.insert(reply.end(), {'\r', 0, '\n', 0});
    std::memcpy(reply.data() + reply_get_lods::last_seq, row + llg_seq, 4);
  }
}

void send_journal_rows(uint8_t channel, uint32_t session, const uint8_t* request) {
  std::vector<uint8_t> reply = reply_header(request, true);
  append_journal_rows(reply, get_i32le(request + request_get_lods::day),
                      get_u32le(request + request_get_lods::first_seq));
  set_data_length(reply);
  send(channel, session, reply);
}

bool is_challenged_connection(uint32_t session) {
  if (session >= session_count) return false;
  const log_fetch_state& state = states[session];
  return state.active && state.session_id == session_id(session);
}

}  // namespace

int32_t treat_request_get_lod_challenge(uint8_t channel, uint32_t session, const uint8_t*) {
  if (session >= session_count) return -1;
  // Cleared first, so a challenge that fails below leaves the connection without the right to
  // fetch.
  states[session] = log_fetch_state{};
  uint8_t key[key_value_size];
  gen_random(sizeof key, key);
  public_key log_public{};
  log_key(log_public);
  bignum enciphered{};
  if (compute_challenge_key(key, enciphered, log_public) != 0) return -1;
  std::vector<uint8_t> reply(reply_get_lod_challenge::size, 0);
  put_u32le(reply.data(), REPLY_TYPE_GET_LOD_CHALLENGE);
  bignum_to_bytes(enciphered, 256, reply.data() + reply_get_lod_challenge::enciphered_key);
  // Queued before the keys change, because the client learns the new key only from this reply.
  send(channel, session, reply);
  server_io().set_connection_keys(connection_number{session}, key);
  states[session] = log_fetch_state{true, session_id(session)};
  return 0;
}

int32_t treat_request_get_lods(uint8_t channel, uint32_t session, const uint8_t* job) {
  if (!is_challenged_connection(session)) return -1;
  switch (get_u32le(job + request_get_lods::what)) {
    case 0: send_crash_report(channel, session, job); break;
    case 1: send_journal_rows(channel, session, job); break;
    // An unknown selector gets no reply, but the connection stays.
    default: break;
  }
  return 0;
}

void forget_log_fetch(uint32_t session) {
  if (session < session_count) states[session] = log_fetch_state{};
}

#ifdef TAVRIN_TEST_HOOKS
void set_log_key_for_tests(const public_key* key) { test_key = key; }
#endif

}  // namespace tavrin
