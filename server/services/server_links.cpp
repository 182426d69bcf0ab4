/*
 * Keeps in touch with peer servers by walking the SERVER_URL2 rows with two separate cursors, one
 * step per call. An export step opens the peer connection, notes in polling which row it went to
 * and sends the first job; reply handling then reads that state through the accessors and reports
 * answers to note_poll_answer. A keep-alive step sends one small job on a connection of its own,
 * which closes after output. The state has no lock and belongs to the channel-7 thread; only the
 * cycle number is atomic, for readers on other threads.
 */
#include "server/services/server_links.h"

#include <atomic>
#include <cstring>
#include <string_view>
#include <vector>

#include "database/search_mode.h"
#include "foundation/bytes.h"
#include "foundation/crypto/md5.h"
#include "foundation/time_stamp.h"
#include "foundation/trace.h"
#include "platform/name_resolver.h"
#include "protocol/jobs_federation.h"
#include "protocol/jobs_login.h"
#include "server/core/dispatch_io.h"
#include "server/core/row_access.h"
#include "server/core/running_server.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/services/ban_list.h"
#include "server/services/domain_export.h"
#include "server/services/server_trust.h"
#include "server/services/url_list.h"
#include "server/services/website_pages.h"
#include "server/core/tables/layout_ban.h"
#include "server/core/tables/layout_server_url2.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

constexpr uint32_t export_interval_ms = 900000;
constexpr uint32_t busy_export_interval_ms = 300000;
constexpr uint32_t keep_alive_step_ms = 5000;
constexpr uint32_t keep_alive_cycle_ms = 3000000;
// 366 days in 100-ns units: older bans are dropped, not sent.
constexpr int64_t ban_lifetime = 316224000000000;

struct export_cycle {
  int32_t peer_connection = -1;
  uint8_t peer_cursor[16] = {};
  polled_server polled;  // what the peer connection's poll went to
  uint8_t changes_this_cycle = 0;
  uint8_t changes_last_cycle = 0;
  uint32_t last_poll_tick = 0;
  // Copied from the row when it is polled, because the request that sends it may go out only after
  // the domain list has arrived.
  uint64_t peer_home_stamp = 0;
};

struct keep_alive_cycle {
  int32_t connection = -1;
  uint8_t cursor[16] = {};
  uint32_t next_tick = 0;
  uint32_t cycle_start_tick = 0;
};

export_cycle polling;      // channel-7 thread
keep_alive_cycle keeping;  // channel-7 thread
std::atomic<uint32_t> cycle_number{0};

table_handle url_table() { return server_tables[table_server_url2]; }

bool own_port_polls() { return is_polling_port(own_server_port()); }

// The first address of a host text, or false.
bool resolve_first(const uint8_t host[256], net_address& address) {
  const char* text = reinterpret_cast<const char*>(host);
  // The length is bounded because a host text filling all 256 bytes has no terminating zero.
  std::vector<net_address> found = resolve_host_name(std::string_view(text, strnlen(text, 256)));
  if (found.empty()) return false;
  address = found.front();
  return true;
}

// Clearing the caller's variable makes a second call harmless and keeps a later connection of the
// same number from being taken for this one.
void drop_connection(int32_t& connection) {
  if (connection == -1) return;
  server_io().disconnect_session(connection_number{uint32_t(connection)}, false);
  connection = -1;
}

// The next SERVER_URL2 row after the cursor (which takes its checksum).
bool next_url_row(uint8_t cursor[16], uint8_t* row) {
  std::memset(row, 0, server_url_row_size);
  std::memcpy(row + server_url_checksum, cursor, 16);
  // Searching strictly above the cursor goes on from a key, not from a row, so rows may be added
  // or deleted between steps. At the end of the table the cursor is cleared and the next call
  // starts over.
  if (!find_row(url_table(), row, server_url_row_size, search_greater, "PRIMARY")) {
    std::memset(cursor, 0, 16);
    return false;
  }
  std::memcpy(cursor, row + server_url_checksum, 16);
  return true;
}

void end_export_cycle() {
  std::memset(polling.peer_cursor, 0, 16);
  cycle_number.fetch_add(1);
  // A change noted during one cycle shortens the interval for the whole of the next, then is
  // forgotten unless noted again.
  polling.changes_last_cycle = polling.changes_this_cycle;
  polling.changes_this_cycle = 0;
}

void put_on(uint8_t channel, uint32_t connection, const uint8_t* job, uint32_t size) {
  server_io().put_job(channel_number{channel}, connection_number{connection}, job, size);
}

void send_obtain_export_domain_list(uint64_t since, const uint8_t server_id[8]) {
  using request = request_obtain_export_domain_list;
  uint8_t job[request::size];
  put_u32le(job, REQUEST_TYPE_OBTAIN_EXPORT_DOMAIN_LIST);
  put_u64le(job + request::since, since);
  put_u32le(job + request::version, export_list_version);
  std::memcpy(job + request::server_id, server_id, 8);
  put_on(7, uint32_t(polling.peer_connection), job, sizeof job);
}

void send_ask_changed_home_servers(uint32_t connection) {
  uint8_t job[request_ask_changed_home_servers::size];
  put_u32le(job, REQUEST_TYPE_ASK_CHANGED_HOME_SERVERS);
  put_u64le(job + request_ask_changed_home_servers::since, polling.peer_home_stamp);
  put_on(7, connection, job, sizeof job);
}

}  // namespace

uint32_t link_interval_ms(uint32_t ms) {
  uint32_t divisor = running_server_settings().link_interval_divisor;
  // Divisors 0 and 1 both leave the interval alone, which also avoids a division by zero. 900000
  // ms with a divisor of 100 gives 9000.
  return divisor > 1 ? ms / divisor : ms;
}

uint32_t link_close_delay_ms(uint32_t ms) {
  uint32_t divided = link_interval_ms(ms);
  // Only a delay that the division shortened is raised: 300000 / 1000 = 300 becomes 2000, while an
  // undivided 0 stays 0.
  return divided < ms && divided < 2000 ? 2000 : divided;
}

void poll_peer_domain_lists() {
  if (!own_port_polls()) return;
  uint32_t now = server_io().tick_count();
  uint32_t interval =
      link_interval_ms(polling.changes_last_cycle ? busy_export_interval_ms : export_interval_ms);
  // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFF00 to 0x100 is
  // 512 ms.
  if (now - polling.last_poll_tick > interval) {
    poll_next_peer();
    polling.last_poll_tick = now;
  }
}

// Passes over rows until one can be polled, and polls at most that one. The end of the table
// closes the cycle and returns, so a table without a suitable row costs one pass instead of
// looping for good.
void poll_next_peer() {
  expire_imported_domains();
  uint8_t row[server_url_row_size];
  for (;;) {
    if (!next_url_row(polling.peer_cursor, row)) {
      end_export_cycle();
      return;
    }
    polling.peer_home_stamp = get_u64le(row + server_url_home_stamp);
    if (row[server_url_listed]) continue;
    // A peer on no polling port gets nothing, so it is not connected to.
    if (!is_polling_port(get_u16le(row + server_url_port))) continue;
    request_export_domain_list(row + server_url_host, get_u16le(row + server_url_port),
                               get_u64le(row + server_url_since), row + server_url_server_id);
    return;
  }
}

void request_export_domain_list(const uint8_t host[256], uint16_t port, uint64_t since,
                                const uint8_t peer_id[8]) {
  net_address address{};
  if (!resolve_first(host, address)) return;
  // Dropped before the new connection is opened, so at most one peer connection is held; if
  // connecting fails, the state is left with none. A host that does not resolve leaves the earlier
  // connection as it was.
  drop_connection(polling.peer_connection);
  int32_t connection = server_io().net_connect(address, port);
  if (connection < 0) return;
  polling.peer_connection = connection;
  const char* text = reinterpret_cast<const char*>(host);
  // The answer arrives later, so the target is copied here for note_poll_answer. The checksum
  // comes from the cursor, which must therefore still stand on the row that supplied the other
  // arguments.
  std::memcpy(polling.polled.checksum, polling.peer_cursor, 16);
  std::memcpy(polling.polled.server_id, peer_id, 8);
  polling.polled.host.assign(text, strnlen(text, 256));
  polling.polled.port = port;
  write_trace("info: request export_domain_list from (host=%s, port=%u)\n",
              std::string_view(text, strnlen(text, 256)), uint32_t(port));
  // Domain-list ports are tested first because they are polling ports as well. Such a peer gets
  // only the list request now, and its connection is not given a close delay here.
  if (is_domain_list_port(port)) {
    send_obtain_export_domain_list(since, peer_id);
  } else if (is_polling_port(port)) {
    {
      // The peer requests read the tables and may delete old bans; the inner scope ends the
      // transaction before the close is arranged.
      server_transaction transaction;
      send_peer_requests(uint32_t(connection));
    }
    server_io().close_connection_after_output(connection_number{uint32_t(connection)},
                                              link_close_delay_ms(peer_close_delay_ms));
  }
}

void send_peer_requests(uint32_t connection) {
  send_get_website_update(connection);
  send_ban_list(connection);
  send_ask_changed_home_servers(connection);
}

void send_get_website_update(uint32_t connection) {
  uint8_t job[request_get_website_update::size];
  put_u32le(job, REQUEST_TYPE_GET_WEBSITE_UPDATE);
  put_i64le(job + request_get_website_update::nr, highest_website_page());
  put_on(7, connection, job, sizeof job);
}

void send_ban_list(uint32_t connection) {
  std::vector<uint8_t> job(ban_list_header_size + ban_list_entry_size * ban_list_max_entries);
  time_stamp now = new_time_stamp();
  table_handle table = server_tables[table_ban];
  uint8_t row[ban_row_size] = {};
  uint32_t n = 0;
  // The first search includes the starting key, the later ones exclude it. The row buffer doubles
  // as the search position, so a row already sent or deleted does not come up again.
  uint16_t search = search_greater_or_equal;
  while (n < ban_list_max_entries && find_row(table, row, sizeof row, search, "PRIMARY")) {
    search = search_greater;
    // The stamp may be another server's: compared without adding to it.
    if (get_i64le(row + ban_stamp) < now - ban_lifetime) {
      delete_row(table, row, sizeof row, "PRIMARY");
      // Only the local copy changes, as the table row is already gone; the sessions are refreshed
      // from a ban with no flags left.
      put_u32le(row + ban_flags, 0);
      refresh_ban_list_sessions(row);
      continue;
    }
    std::memcpy(job.data() + ban_list_header_size + size_t(n) * ban_list_entry_size, row,
                ban_list_entry_size);
    ++n;
  }
  if (n == 0) return;
  // The buffer was sized for the maximum, but only the filled part is sent, and the digest covers
  // the entries without the header.
  uint32_t size = ban_list_header_size + n * ban_list_entry_size;
  put_u32le(job.data(), REQUEST_TYPE_SEND_BAN_LIST);
  md5(job.data() + ban_list_header_size, size_t(n) * ban_list_entry_size,
      job.data() + request_send_ban_list::digest);
  put_u32le(job.data() + request_send_ban_list::count, n);
  put_on(7, connection, job.data(), size);
}

void poll_peer_keep_alive() {
  if (!own_port_polls()) return;
  uint32_t now = server_io().tick_count();
  // A next_tick of 0 marks a cycle that has not started yet; the first peer is then due at once.
  if (keeping.next_tick == 0) keeping.cycle_start_tick = keeping.next_tick = now;
  // A tick still ahead gives a huge unsigned difference: now 1000 and next 6000 give 4294962296,
  // so nothing is due yet. This also holds across a wrap of the counter.
  if (now - keeping.next_tick >= 1000000000u) return;
  if (keep_alive_next_peer()) {
    keeping.next_tick = now + link_interval_ms(keep_alive_step_ms);
    return;
  }
  // The pause is counted from the start of the finished cycle, not from its end. 700 peers at 5 s
  // take 3500 s, longer than the 3000 s cycle, so the next start has already passed and is moved
  // to now.
  keeping.next_tick = keeping.cycle_start_tick + link_interval_ms(keep_alive_cycle_ms);
  if (now - keeping.next_tick < 1000000000u) keeping.next_tick = now;
  keeping.cycle_start_tick = keeping.next_tick;
}

bool keep_alive_next_peer() {
  uint8_t row[server_url_row_size];
  while (next_url_row(keeping.cursor, row)) {
    uint16_t port = get_u16le(row + server_url_port);
    if (!is_domain_list_port(port) || row[server_url_listed]) continue;
    // The step counts as done even when the host does not resolve or connect, so a dead peer costs
    // one interval and does not hold up those after it.
    send_statistics_keep_alive(row + server_url_host, port);
    return true;
  }
  return false;
}

void send_statistics_keep_alive(const uint8_t host[256], uint16_t port) {
  net_address address{};
  if (!resolve_first(host, address)) return;
  // The handle of the previous keep-alive is given up here, so one such connection is tracked at a
  // time.
  drop_connection(keeping.connection);
  int32_t connection = server_io().net_connect(address, port);
  if (connection < 0) return;
  keeping.connection = connection;
  uint8_t job[request_statistics_keep_alive::size];
  put_u32le(job, REQUEST_TYPE_STATISTICS_KEEP_ALIVE);
  put_u64le(job + request_statistics_keep_alive::sent, current_utc_filetime());
  put_on(1, uint32_t(connection), job, sizeof job);
  server_io().close_connection_after_output(connection_number{uint32_t(connection)}, 0);
}

void forget_peer_connection(uint32_t session) {
  // Only the end of the current connection matters; a late notice about an earlier one leaves its
  // successor open.
  if (int32_t(session) == polling.peer_connection) drop_connection(polling.peer_connection);
}

void forget_keep_alive_connection(uint32_t session) {
  if (int32_t(session) == keeping.connection) drop_connection(keeping.connection);
}

void note_poll_answer(uint32_t session, const uint8_t* list_server_id) {
  if (int32_t(session) != polling.peer_connection) return;
  const polled_server& polled = polling.polled;
  // Judged by the target noted at connection time, not by the cursor. Since domain-list ports are
  // also polling ports, the second form must rule them out: such a peer owes a list, and changed
  // home servers alone do not earn it trust.
  bool answered = list_server_id
                      ? is_domain_list_port(polled.port) &&
                            std::memcmp(list_server_id, polled.server_id, 8) == 0
                      : !is_domain_list_port(polled.port) && is_polling_port(polled.port);
  if (answered) trust_polled_server(polled);
}

int32_t peer_connection() { return polling.peer_connection; }
bool is_polled_server_connection(uint32_t session) {
  int32_t peer = peer_connection();
  // The sign test comes first because -1, cast to unsigned, would equal session 0xFFFFFFFF.
  return peer >= 0 && uint32_t(peer) == session;
}
const uint8_t* peer_cursor() { return polling.peer_cursor; }
uint32_t export_cycle_number() { return cycle_number.load(); }
void note_peer_website_change() { polling.changes_this_cycle = 1; }

// With the current cycle at 8, cycles 7 and 8 pass and 6 does not; a number ahead of the current
// one wraps to a large difference and fails.
bool peer_seen_recently(uint32_t cycle) { return cycle_number.load() - cycle <= 1; }

// Connection numbers are only forgotten here; nothing is disconnected.
void reset_server_links() {
  polling = export_cycle{};
  keeping = keep_alive_cycle{};
  cycle_number.store(0);
}

}  // namespace tavrin
