/*
 * Keeps one RHS row of home server ids per user and passes changed rows between servers by the
 * time of their change. One channel-7 handler reads rows out in time order; the other merges such
 * a reply, moves the polled peer's stamp forward and purges old rows, all in one transaction. App
 * messages go out through send_intertavrin_message, to a record's target or to the ids that
 * home_servers_of returns. Received script messages become events for one object or for the script
 * items of a given name.
 */
#include "server/services/home_servers.h"

#include <algorithm>
#include <cstring>

#include "foundation/bytes.h"
#include "foundation/time_stamp.h"
#include "server/core/dispatch_io.h"
#include "server/core/object_events.h"
#include "server/core/row_access.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/services/intertavrin_messages.h"
#include "server/services/server_links.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/core/tables/layout_rhs.h"
#include "server/core/tables/layout_server_url2.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

table_handle rhs_table() { return server_tables[table_rhs]; }

bool is_zero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// Stores one 56-byte entry of a peer when it is newer than the row held.
void merge_home_servers_entry(const uint8_t* entry) {
  uint8_t row[home_servers_row_size] = {};
  std::memcpy(row + home_servers_user, entry, 16);
  bool exists = find_row(rhs_table(), row, sizeof row, search_equal, "user");
  // Without a row the held time is 0, so an entry whose time is 0 or negative is dropped. An equal
  // time keeps the held row, and merging the same reply twice changes nothing.
  int64_t held = exists ? get_i64le(row + home_servers_time) : 0;
  if (get_i64le(entry + home_servers_time) <= held) return;
  // The buffer may hold the old row from the search; clearing it keeps bytes beyond the 56 of the
  // entry from being carried over.
  std::memset(row, 0, sizeof row);
  std::memcpy(row, entry, changed_home_servers_entry_size);
  if (exists)
    update_row(rhs_table(), row, sizeof row, "user");
  else
    insert_row(rhs_table(), row, sizeof row);
}

// Deletes the rows whose last change is at most `limit`, oldest first.
void purge_home_servers(int64_t limit) {
  uint8_t row[home_servers_row_size] = {};
  // Each deletion makes the next oldest row the first one, so the loop can stop at the first row
  // that is young enough.
  while (find_row(rhs_table(), row, sizeof row, search_first, "dtf") &&
         get_i64le(row + home_servers_time) <= limit)
    delete_row(rhs_table(), row, sizeof row, "user");
}

// The SERVER_URL2 row being polled, by its checksum.
bool read_polled_row(uint8_t* row) {
  std::memset(row, 0, server_url_row_size);
  std::memcpy(row + server_url_checksum, peer_cursor(), 16);
  // False when no row has this checksum; the caller then still merges the entries but has no stamp
  // to store.
  return find_row(server_tables[table_server_url2], row, server_url_row_size, search_equal,
                  "PRIMARY");
}

}  // namespace

std::vector<server_id_bytes> home_servers_of(const uint8_t user[16], const uint8_t* fallback) {
  std::vector<server_id_bytes> out;
  uint8_t row[home_servers_row_size] = {};
  std::memcpy(row + home_servers_user, user, 16);
  // The fallback serves only a user without a row; a row whose four ids are all zero gives an
  // empty list.
  if (!find_row(rhs_table(), row, sizeof row, search_equal, "user")) {
    server_id_bytes id{};
    std::memcpy(id.data(), fallback ? fallback : server_id.data(), 8);
    out.push_back(id);
    return out;
  }
  for (uint32_t i = 0; i < 4; ++i) {
    const uint8_t* at = row + home_servers_list + 8 * i;
    if (is_zero(at, 8)) continue;
    server_id_bytes id{};
    std::memcpy(id.data(), at, 8);
    out.push_back(id);
  }
  return out;
}

void notify_home_servers(const app_message_record& record) {
  // Shortens the text because send_intertavrin_message refuses a longer one outright.
  uint16_t length = std::min<uint16_t>(record.length, intertavrin_max_length);
  send_intertavrin_message(record.user, 0, record.target_server_id, record.kind, record.app,
                           length, reinterpret_cast<const uint8_t*>(record.text));
}

void unregister_apps_at_home_servers(const uint8_t user[16]) {
  static const uint8_t no_app[32] = {};
  // The result is not looked at, so a home server that cannot be reached does not keep the others
  // from being told.
  for (const server_id_bytes& home : home_servers_of(user))
    send_intertavrin_message(user, 0, home.data(), 10, no_app, 0, nullptr);
}

int32_t treat_request_ask_changed_home_servers(uint8_t channel, uint32_t session,
                                               const uint8_t* job) {
  std::vector<uint8_t> reply(changed_home_servers_header_size);
  put_u32le(reply.data(), REPLY_TYPE_CHANGED_HOME_SERVERS);
  uint32_t n = 0;
  {
    server_transaction transaction;
    uint8_t row[home_servers_row_size] = {};
    // The search starts strictly after this time, so a row changed exactly at the asker's stamp is
    // not sent again.
    put_u64le(row + home_servers_time, get_u64le(job + request_ask_changed_home_servers::since));
    // The row just found is the starting point of the next search. When 1000 entries cut the
    // answer short, the asker's stamp rises to the last entry's time and its next request goes on
    // from there.
    while (n < changed_home_servers_max &&
           find_row(rhs_table(), row, sizeof row, search_greater, "dtf")) {
      reply.insert(reply.end(), row, row + changed_home_servers_entry_size);
      ++n;
    }
  }
  put_u32le(reply.data() + reply_changed_home_servers::count, n);
  server_io().put_job(channel_number{channel}, connection_number{session}, reply.data(),
                      uint32_t(reply.size()));
  return 0;
}

int32_t treat_reply_changed_home_servers(uint8_t, uint32_t session, uint32_t size,
                                         const uint8_t* job) {
  if (size < changed_home_servers_header_size ||
      size > changed_home_servers_header_size +
                 changed_home_servers_max * changed_home_servers_entry_size)
    return -1;
  uint32_t n = get_u32le(job + reply_changed_home_servers::count);
  // Three entries need the header plus 168 bytes. The 64-bit product keeps a huge count from
  // wrapping to a size that matches.
  if (size != changed_home_servers_header_size + uint64_t(n) * changed_home_servers_entry_size)
    return -1;
  note_poll_answer(session, nullptr);
  server_transaction transaction;
  uint8_t url[server_url_row_size];
  bool polled = read_polled_row(url);
  int64_t stamp = polled ? get_i64le(url + server_url_home_stamp) : 0;
  int64_t now = new_time_stamp();
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t entry[changed_home_servers_entry_size];
    std::memcpy(entry, job + changed_home_servers_header_size + size_t(i) * sizeof entry,
                sizeof entry);
    // A time ahead of this server's clock is cut to now. Left alone, it would outrank later
    // changes of the user and push the peer's stamp past changes not yet fetched.
    if (get_i64le(entry + home_servers_time) > now) put_i64le(entry + home_servers_time, now);
    // Counts entries that the merge drops as well, so they are not asked for again.
    stamp = std::max(stamp, get_i64le(entry + home_servers_time));
    merge_home_servers_entry(entry);
  }
  if (polled) {
    put_i64le(url + server_url_home_stamp, stamp);
    update_row(server_tables[table_server_url2], url, sizeof url, "PRIMARY");
  }
  // Runs after the merge, so an entry that arrives already older than 365 days is removed in the
  // same transaction.
  purge_home_servers(now - home_servers_lifetime);
  return 0;
}

void treat_object_message(const uint8_t user[16], const uint8_t from[8], uint32_t object,
                          uint32_t target, const uint8_t name[32], uint16_t length,
                          const uint8_t* text) {
  // The text lies between bytes 22 and 2070 of the block, room for 1024 units; the fields behind
  // it have fixed places whatever the length.
  length = std::min(length, intertavrin_max_length);
  uint8_t block[tavrin_message_event_size] = {};
  std::memcpy(block, user, 16);
  put_u32le(block + 16, object);
  put_u16le(block + 20, length);
  if (length) std::memcpy(block + 22, text, size_t(length) * 2);
  std::memcpy(block + 2070, user, 16);
  std::memcpy(block + 2086, from, 8);
  script_event e;
  e.event = script_event_tavrin_message_received;
  e.length = sizeof block;
  e.data = block;
  static const uint8_t nobody[16] = {};
  if (target != 0) {
    queue_object_event(nobody, target, e);
    return;
  }
  uint8_t row[item_row_size] = {};
  row[item_type] = item_type_script;
  std::memcpy(row + item_name, name, 32);
  // With the other fields zero, this first search lands on the first script item of that name, or
  // beyond it if there is none, which the loop condition detects.
  uint16_t mode = search_greater_or_equal;
  const char* wanted = reinterpret_cast<const char*>(name);
  while (find_row(server_tables[table_object_item2], row, sizeof row, mode, "key4") &&
         row[item_type] == item_type_script &&
         std::strncmp(reinterpret_cast<const char*>(row + item_name), wanted, 32) == 0) {
    // The row now holds the item just found; a strict search steps past it instead of finding it
    // again.
    mode = search_greater;
    queue_for_item(row, e);
  }
}

}  // namespace tavrin
