/*
 * Merges ban lists sent by other servers into the Ban table and applies changed rows to open
 * sessions. A received list passes through checks of its size, its digest and its sender before a
 * transaction opens and each entry is merged. The sender is identified by collecting trusted
 * server rows in a short transaction, then resolving their host names and comparing address and
 * port. Each entry that changes the table goes on to the session refresh, which rewrites flags and
 * closes refused connections.
 */
#include "server/services/ban_list.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "database/key_encoding.h"
#include "foundation/bytes.h"
#include "foundation/crypto/md5.h"
#include "foundation/time_stamp.h"
#include "foundation/trace.h"
#include "platform/name_resolver.h"
#include "server/core/ban_flags.h"
#include "server/core/dispatch_io.h"
#include "server/core/row_access.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/core/sessions.h"
#include "server/services/server_trust.h"
#include "server/core/tables/layout_ban.h"
#include "server/core/tables/layout_server_url2.h"

namespace tavrin {

namespace {

struct listed_server {
  std::string host;
  uint16_t port;
};

listed_server listed_server_of(const uint8_t* row) {
  const char* host = reinterpret_cast<const char*>(row + server_url_host);
  // strnlen bounds the host at 256 bytes, so a name that fills its field without a closing zero is
  // still read correctly.
  return {std::string(host, strnlen(host, 256)), get_u16le(row + server_url_port)};
}

// The trusted servers of SERVER_URL2 other than this one.
std::vector<listed_server> other_listed_servers() {
  std::vector<listed_server> out;
  server_transaction transaction;
  uint8_t row[server_url_row_size] = {};
  uint16_t mode = search_first;
  while (find_row(server_tables[table_server_url2], row, sizeof row, mode, "PRIMARY")) {
    // The row is both search key and result, so searching for a greater key moves on from the row
    // just read. The mode must change before the continue below, or skipping this server's own row
    // would find it again forever.
    mode = search_greater;
    if (std::memcmp(row + server_url_server_id, server_id.data(), server_id_size) == 0) continue;
    if (is_trusted_server_row(row)) out.push_back(listed_server_of(row));
  }
  return out;
}

// The trusted rows of one server id.
std::vector<listed_server> rows_of_server(const uint8_t id[8]) {
  std::vector<listed_server> out;
  server_transaction transaction;
  uint8_t row[server_url_row_size] = {};
  std::memcpy(row + server_url_server_id, id, server_id_size);
  // The first search may land on a row with the wanted id; later ones must pass the row just read.
  // The loop ends at the first row of another id.
  uint16_t mode = search_greater_or_equal;
  while (find_row(server_tables[table_server_url2], row, sizeof row, mode, "ID") &&
         std::memcmp(row + server_url_server_id, id, server_id_size) == 0) {
    mode = search_greater;
    if (is_trusted_server_row(row)) out.push_back(listed_server_of(row));
  }
  return out;
}

// Whether the connection's address and port are those of one of the servers.
bool connection_is_one_of(uint32_t session, const std::vector<listed_server>& servers) {
  net_address address{};
  uint16_t port = 0;
  server_io().get_connection_address(connection_number{session}, address, port);
  for (const listed_server& server : servers) {
    // Comparing ports first saves a name lookup for servers that cannot match.
    if (server.port != port) continue;
    for (const net_address& resolved : resolve_host_name(server.host))
      if (resolved == address) return true;
  }
  return false;
}

// Reads count entries from the job, so the caller must already have checked count against the
// size. The digest covers the entries only, not the header.
bool digest_matches(const uint8_t* job, uint32_t count) {
  uint8_t digest[md5_digest_size];
  md5(job + ban_list_header_size, size_t(count) * ban_list_entry_size, digest);
  return std::memcmp(digest, job + request_send_ban_list::digest, md5_digest_size) == 0;
}

// An unknown serial is inserted, a known one is overwritten only by a newer stamp. An equal stamp
// changes nothing, so receiving the same list twice is harmless and refreshes no session.
void merge_entry(const uint8_t* entry) {
  table_handle table = server_tables[table_ban];
  uint8_t row[ban_row_size] = {};
  std::memcpy(row + ban_serial, entry, 16);
  if (!find_row(table, row, sizeof row, search_equal, "PRIMARY")) {
    // A new row is built from zeros, so its bytes beyond the 36 of an entry are zero; an update
    // below keeps those bytes as they were found.
    std::memset(row, 0, sizeof row);
    std::memcpy(row, entry, ban_list_entry_size);
    insert_row(table, row, sizeof row);
  } else if (get_i64le(entry + ban_stamp) > get_i64le(row + ban_stamp)) {
    std::memcpy(row + ban_stamp, entry + ban_stamp, ban_list_entry_size - ban_stamp);
    update_row(table, row, sizeof row, "PRIMARY");
  } else {
    return;
  }
  refresh_ban_list_sessions(row);
}

}  // namespace

bool is_known_server_connection(uint32_t session) {
  return connection_is_one_of(session, other_listed_servers());
}

bool is_connection_of_server(uint32_t session, const uint8_t id[8]) {
  return connection_is_one_of(session, rows_of_server(id));
}

int32_t treat_request_send_ban_list(uint8_t channel, uint32_t session, uint32_t size,
                                    const uint8_t* job) {
  if (size < ban_list_header_size) return -1;
  uint32_t count = get_u32le(job + request_send_ban_list::count);
  // The order matters: the limit and the exact size are proved before the digest reads the
  // entries. Two entries, for example, need the header plus 72 bytes. The product is taken in 64
  // bits.
  if (count > ban_list_max_entries ||
      size != ban_list_header_size + uint64_t(count) * ban_list_entry_size ||
      !digest_matches(job, count))
    return -1;
  // This opens and ends its own transaction, so it comes before the one for the merge. A
  // well-formed list from an unknown sender is ignored, but its session is kept.
  if (!is_known_server_connection(session)) {
    write_trace("channel=%u  session=%d : ban list from a connection that is no listed server\n",
                uint32_t(channel), int32_t(session));
    return 0;
  }
  server_transaction transaction;
  for (uint32_t i = 0; i < count; ++i)
    merge_entry(job + ban_list_header_size + size_t(i) * ban_list_entry_size);
  return 0;
}

void refresh_ban_list_sessions(const uint8_t* row) {
  uint32_t flags = get_u32le(row + ban_flags);
  // An expired ban counts as flags 0, so the refresh lifts it from the sessions instead of leaving
  // the old flags.
  if (new_time_stamp() > get_i64le(row + ban_expiry)) flags = 0;
  uint32_t used = std::min<uint32_t>(server_io().used_connection_count(), session_count);
  for (uint32_t s = 0; s < used; ++s) {
    const session_state& state = session_of(s);
    // Hidden and server administrators are passed over, so a ban neither marks nor disconnects
    // them.
    if (state.login_state() < login_done ||
        std::memcmp(state.at(session_serial), row + ban_serial, 16) != 0 ||
        state.admin_flag(admin_flag_hidden) || state.admin_flag(admin_flag_server_admin))
      continue;
    write_ban_flags(s, flags);
    if (flags & ban_refused)
      server_io().close_connection_after_output(connection_number{s}, 0);
  }
}

}  // namespace tavrin
