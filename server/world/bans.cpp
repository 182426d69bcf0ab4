/*
 * Applies an administrator's ban and rental allowance to the installation behind an account, and
 * pages through the avatars a domain expelled. The account row yields the serial, and that serial
 * keys both the NLQ and the Ban row. The paging request walks the CHEATOUT rows downwards by
 * stamp, adds a name to each and answers with a single job. The static helpers open no transaction
 * themselves; they rely on the one their handler holds.
 */
#include "server/world/bans.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/safe_arithmetic.h"
#include "foundation/time_stamp.h"
#include "protocol/jobs_domains.h"
#include "server/core/dispatch_io.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/core/session_rows.h"
#include "server/core/sessions.h"
#include "server/services/ban_list.h"
#include "server/core/tables/layout_ban.h"
#include "server/core/tables/layout_cheatout.h"
#include "server/core/tables/layout_nlq.h"
#include "server/core/tables/layout_signature2.h"
#include "server/world/account_rows.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

// Units of the expelled avatar's name in a log entry.
constexpr uint32_t logged_name_units = 23;

// account points into the job, so a ban_request must not outlive that buffer; the other fields are
// decoded copies.
struct ban_request {
  const uint8_t* account;  // 16 bytes
  bool set_allowance;
  uint32_t areas_allowed;
  bool set_ban;
  uint32_t kind;
  int32_t days;
};

ban_request read_ban_request(const uint8_t* job) {
  using layout = request_set_ban_and_nb_areas_allowed;
  // Aggregate initialisation goes by position, so this order must match the members of
  // ban_request.
  return {job + layout::account,
          job[layout::set_allowance] != 0,
          get_u32le(job + layout::areas_allowed),
          job[layout::set_ban] != 0,
          get_u32le(job + layout::ban_kind),
          get_i32le(job + layout::ban_days)};
}

// The installation's allowance, when it has an NLQ row.
void set_areas_allowed(const uint8_t serial[16], uint32_t areas) {
  // row is first the search key and then the buffer for the record found, so update_row writes the
  // other columns back as they were.
  uint8_t row[nlq_row_size] = {};
  std::memcpy(row + nlq_serial, serial, 16);
  if (!find_row(server_tables[table_nlq], row, sizeof row, search_equal, "PRIMARY")) return;
  put_u32le(row + nlq_areas_allowed, areas);
  update_row(server_tables[table_nlq], row, sizeof row, "PRIMARY");
}

// Starts (or ends, with 0 days) the installation's ban; a new row only for
// a ban that lasts and refuses something. The sessions of the installation
// then follow the written row.
void set_ban(const uint8_t serial[16], uint32_t kind, int32_t days) {
  table_handle table = server_tables[table_ban];
  uint8_t row[ban_row_size] = {};
  std::memcpy(row + ban_serial, serial, 16);
  bool existed = find_row(table, row, sizeof row, search_equal, "PRIMARY");
  if (!existed && (kind == 0 || days == 0)) return;
  // The row found is wiped and rebuilt, so a repeated ban counts from now and keeps nothing of the
  // earlier one. The serial has to be put back because update_row finds the row by it.
  std::memset(row, 0, sizeof row);
  std::memcpy(row + ban_serial, serial, 16);
  int64_t now = new_time_stamp();
  put_i64le(row + ban_stamp, now);
  // 7 days give now + 6048000000000; 0 days give an expiry equal to the start, which is how an
  // existing ban ends without its row being deleted. The product passes the int64 range at about
  // 10.7 million days, hence the saturated arithmetic: a wrapped value could land in the past.
  put_i64le(row + ban_expiry, add_saturated(now, multiply_saturated(days, filetime_day)));
  put_u32le(row + ban_flags, kind);
  if (existed)
    update_row(table, row, sizeof row, "PRIMARY");
  else
    insert_row(table, row, sizeof row);
  refresh_ban_list_sessions(row);
}

// The first 23 units of the account's full name, zero-filled.
void write_logged_name(const uint8_t signature[16], uint8_t out[2 * logged_name_units]) {
  std::memset(out, 0, 2 * logged_name_units);
  avatar_full_name_text text{};
  account_record account;
  if (read_account(signature, account)) {
    avatar_full_name pair{avatar_name_record::read(account.data() + account_current_name),
                          avatar_name_record::read(account.data() + account_previous_name)};
    format_avatar_full_name(pair, text);
  } else {
    // The end - 1 below leaves out the literal's terminator; the 9 units are followed by the zeros
    // text was initialised with.
    static const char16_t unknown[] = u"<unknown>";
    std::copy(std::begin(unknown), std::end(unknown) - 1, text.begin());
  }
  // A name of 23 units or more fills the field completely, so a reader can't count on a
  // terminating zero.
  for (uint32_t i = 0; i < logged_name_units; ++i) put_u16le(out + 2 * i, text[i]);
}

}  // namespace

int32_t treat_request_set_ban_and_nb_areas_allowed(uint8_t, uint32_t session,
                                                   const uint8_t* job) {
  // Lack of the flag costs the session its connection (-1), whereas an unknown account further
  // down is merely ignored (0).
  if (!session_of(session).admin_flag(admin_flag_server_admin)) return -1;
  ban_request request = read_ban_request(job);
  server_transaction transaction;
  account_record account;
  if (!read_account(request.account, account)) return 0;
  // serial points into account, which must stay alive for both calls. Each half of the request has
  // its own switch, and both are written in the same transaction.
  const uint8_t* serial = account.data() + account_last_serial;
  if (request.set_allowance) set_areas_allowed(serial, request.areas_allowed);
  if (request.set_ban) set_ban(serial, request.kind, request.days);
  return 0;
}

int32_t treat_request_get_blockings(uint8_t, uint32_t session, const uint8_t* job) {
  uint32_t domain_id = get_u32le(job + request_get_blockings::domain_id);
  std::vector<uint8_t> reply(blockings_page_header_size);
  uint32_t n = 0;
  {
    // The enclosing scope ends the transaction before the reply is queued.
    server_transaction transaction;
    uint8_t row[cheatout_row_size] = {};
    put_u32le(row + cheatout_domain_id, domain_id);
    // The key starts above every stamp of the domain. Each find_row then replaces row with the
    // next lower record, which becomes the key of the following search: stamps 10, 20 and 30 come
    // out as 30, 20, 10. The domain test stops the walk when it runs into another domain's rows.
    put_i64le(row + cheatout_stamp, std::numeric_limits<int64_t>::max());
    while (n < blockings_page_max &&
           find_row(server_tables[table_cheatout], row, sizeof row, search_less, "domain") &&
           get_u32le(row + cheatout_domain_id) == domain_id) {
      uint8_t entry[blockings_page_entry_size] = {};
      std::memcpy(entry + blocking_entry::stamp, row + cheatout_stamp, 8);
      std::memcpy(entry + blocking_entry::object_id, row + cheatout_object, 4);
      // The account is read into a separate buffer, so row stays intact as the next search key.
      write_logged_name(row + cheatout_signature, entry + blocking_entry::name);
      reply.insert(reply.end(), entry, entry + sizeof entry);
      ++n;
    }
  }
  // The header is filled in last because n is known only now, and through a fresh reply.data()
  // because the inserts may have moved the buffer. Without rows the reply is the header alone,
  // with count 0.
  put_u32le(reply.data(), EVENT_TYPE_BLOCKINGS_PAGE);
  put_u32le(reply.data() + event_blockings_page::domain_id, domain_id);
  std::memcpy(reply.data() + event_blockings_page::tag, job + request_get_blockings::tag, 4);
  put_u32le(reply.data() + event_blockings_page::count, n);
  server_io().put_job(channel_number{4}, connection_number{session}, reply.data(),
                      uint32_t(reply.size()));
  return 0;
}

int32_t find_session_by_signature(const uint8_t signature[16]) {
  uint32_t bound = std::min<uint32_t>(server_io().used_connection_count(), session_count);
  for (uint32_t s = 0; s < bound; ++s)
    if (is_session_valid(int32_t(s)) &&
        std::memcmp(session_of(s).at(session_signature), signature, 16) == 0)
      return int32_t(s);
  return -1;
}

void send_blockings_to_user(const uint8_t signature[16]) {
  int32_t session = find_session_by_signature(signature);
  // The sign must be tested before the cast, which would turn -1 into slot 4294967295.
  if (session >= 0) send_blockings(uint32_t(session), false);
}

}  // namespace tavrin
