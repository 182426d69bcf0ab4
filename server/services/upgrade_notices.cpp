/*
 * Tells clients about version differences and warns the sessions before the server is replaced.
 * start_server_upgrade claims the_upgrade_session for one session and forget_upgrade_session
 * releases it, both by compare-and-exchange, so no lock is needed. Later, announce_server_upgrade
 * sends the chat warning and then saves the avatars' places. Both loops over sessions stay below
 * the used connection count and session_count, and skip invalid sessions.
 */
#include "server/services/upgrade_notices.h"

#include <atomic>
#include <cstring>
#include <string_view>

#include "database/key_encoding.h"
#include "foundation/program_error.h"
#include "platform/file.h"
#include "platform/system_info.h"
#include "protocol/jobs_chat.h"
#include "protocol/jobs_login.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/core/session_places.h"
#include "server/core/sessions.h"
#include "server/services/executable_distribution.h"
#include "server/services/login_handshake.h"
#include "transport/job_types.h"

namespace tavrin {

static std::atomic<int32_t> the_upgrade_session{-1};

int32_t upgrade_session() { return the_upgrade_session.load(); }

void forget_upgrade_session(uint32_t session) {
  // The exchange succeeds only while this session still holds the role; if another session or none
  // holds it, nothing changes.
  int32_t expected = int32_t(session);
  the_upgrade_session.compare_exchange_strong(expected, -1);
}

static int64_t executable_size() {
  file_handle file = file_open(distributed_executable_path(), file_access::read, file_disposition::open_existing);
  if (file < 0) program_error("the server's executable cannot be read");
  // The file is closed before the size is tested, so the handle is released on both paths.
  int64_t size = file_size(file);
  file_close(file);
  if (size < 0) program_error("the server's executable cannot be read");
  return size;
}

void send_client_upgrade_needed(uint32_t session, uint8_t channel) {
  uint8_t job[reply_client_upgrade_needed::size];
  put_u32le(job, REPLY_TYPE_CLIENT_UPGRADE_NEEDED);
  put_u32le(job + reply_client_upgrade_needed::executable_size, uint32_t(executable_size()));
  server_io().put_job(channel_number{channel}, connection_number{session}, job, sizeof job);
}

int32_t start_server_upgrade(uint32_t session, uint8_t channel) {
  int32_t expected = -1;
  // The role is claimed before the job goes out, so of two logins at once one gets 0 and the other
  // gets -1 with nothing sent.
  if (!the_upgrade_session.compare_exchange_strong(expected, int32_t(session))) return -1;
  uint8_t job[reply_server_upgrade_needed::size];
  put_u32le(job, REPLY_TYPE_SERVER_UPGRADE_NEEDED);
  put_u16le(job + reply_server_upgrade_needed::version, uint16_t(login_protocol_version));
  server_io().put_job(channel_number{channel}, connection_number{session}, job, sizeof job);
  return 0;
}

void build_upgrade_warning(uint8_t out[upgrade_warning_size]) {
  // Zeroing comes first because the name below is copied without a terminator and the bytes not
  // set here must be zero.
  std::memset(out, 0, upgrade_warning_size);
  put_u32le(out, EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_OBJECT);
  using line = event_receive_chat_line_from_object;
  put_i32le(out + line::object_id, -1);
  std::memcpy(out + line::name, "SYSTEM", 6);
  put_u32le(out + line::volume, 1);
  static constexpr std::u16string_view text =
      u"\u0004\u80FF\u0080TAVRIN SERVER IS UPGRADING - YOU WILL BE DISCONNECTED IN 10 SECONDS";
  // Three leading units and 67 characters of text make 70 units, or 140 bytes; in a job of 196
  // bytes that leaves 56 for the head. A text of another length needs a new upgrade_warning_size.
  static_assert(text.size() == 70 && line::head_size + 2 * text.size() == upgrade_warning_size);
  for (size_t i = 0; i < text.size(); ++i) put_u16le(out + line::head_size + 2 * i, uint16_t(text[i]));
}

void broadcast_upgrade_warning() {
  uint8_t job[upgrade_warning_size];
  build_upgrade_warning(job);
  uint32_t used = server_io().used_connection_count();
  for (uint32_t s = 0; s < used && s < session_count; ++s)
    if (is_session_valid(int32_t(s))) server_io().put_job(channel_number{3}, connection_number{s}, job, sizeof job);
}

void save_all_places() {
  table_handle table = server_tables[table_signature2];
  server_transaction transaction;
  uint32_t used = server_io().used_connection_count();
  for (uint32_t s = 0; s < used && s < session_count; ++s) {
    if (!is_session_valid(int32_t(s))) continue;
    account_record account{};
    // The 16 signature bytes are the search key. The search fills the record with the stored
    // account, so only the place differs when it is written back.
    std::memcpy(account.data(), session_of(s).at(session_signature), 16);
    if (!find_row(table, account.data(), account.size(), search_equal, "signature"))
      program_error("save_all_places: the account of a logged-in session is missing");
    get_session_position(s, account.data() + account_saved_place);
    update_row(table, account.data(), account.size(), "signature");
  }
}

void announce_server_upgrade() {
  broadcast_upgrade_warning();
  save_all_places();
}

}  // namespace tavrin
