/*
 * Merges a received server list into the local server table and answers with the rows the sender
 * did not prove to have. treat_event_url_list checks the job, handles the pictures under a cache
 * transaction, then merges and collects under one inventory transaction. The checksums that
 * merge_entry reports as current link the two steps: collect_reply leaves them out. The reply is
 * sent after the commit.
 */
#include "client/core/server_list_exchange.h"

#include <array>
#include <cstring>
#include <set>
#include <vector>

#include "client/core/cache_database.h"
#include "client/core/cached_containers.h"
#include "client/core/channel4_events.h"
#include "client/core/layout_known_servers.h"
#include "client/core/server_connection.h"
#include "database/database.h"
#include "database/db_errors.h"
#include "database/search_mode.h"
#include "foundation/assert.h"
#include "foundation/bytes.h"
#include "inventory/inventory_database.h"
#include "inventory/inventory_rows.h"
#include "platform/clock.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

constexpr const char* caller = "treat_event_url_list";
constexpr size_t checksum_size = 16, period_at = 606, picture_at = 610;
constexpr uint8_t transfer_channel = 7;

using server_row = std::array<uint8_t, known_server_row_size>;
using checksum = std::array<uint8_t, checksum_size>;

table_handle servers_table() { return inventory_tables.tables[inventory_server_urls]; }

void check(int32_t rc, const char* call) {
  if (rc != 0) inventory_database_failure(caller, call, rc);
}

// One cache transaction spans the whole list, so cached pictures are touched and the others
// requested without a transaction for each entry. Entries with a null signature have no picture
// and are skipped.
void keep_or_fetch_pictures(const uint8_t* entries, uint32_t count) {
  if (db_begin_transaction(cache_tables.database) != 0) program_error("cnet7 : client-cache.db transaction");
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* picture = entries + i * server_list_entry_size + picture_at;
    if (is_null_container_signature(picture)) continue;
    if (is_container_cached(photo_kind, picture, false))
      touch_cached_container(photo_kind, picture);
    else
      send_photo_request(photo_for_server_list, picture);
  }
  if (db_end_transaction(cache_tables.database) != 0) program_error("cnet7 : client-cache.db transaction");
}

// True when the entry is current here: stored, or newer than the row.
bool merge_entry(const uint8_t* entry) {
  server_row row{};
  // The checksum is the lookup key; on success the retrieve fills the rest of the row.
  std::memcpy(row.data(), entry, checksum_size);
  int32_t found = db_retrieve(servers_table(), row.data(), row.size(), search_equal, "PRIMARY");
  if (found == db_error_not_found) {
    // Clearing first makes the bytes from 630 on, the client's own scores, start at zero for a new
    // server.
    row.fill(0);
    std::memcpy(row.data(), entry, server_list_entry_size);
    check(db_insert(servers_table(), row.data(), row.size()), "db_insert");
    return true;
  }
  check(found, "db_retrieve");
  // Equal periods count as current. With 501 in the row, an entry of 500 returns false and the
  // newer row goes into the reply; an entry of 501 overwrites the row.
  if (get_u32le(entry + period_at) < get_u32le(row.data() + period_at)) return false;
  // Copies bytes 16 to 629 only: the key stays as it is, and so do the scores behind the entry.
  std::memcpy(row.data() + checksum_size, entry + checksum_size, server_list_entry_size - checksum_size);
  check(db_update(servers_table(), row.data(), row.size(), "PRIMARY"), "db_update");
  return true;
}

std::vector<uint8_t> collect_reply(const std::set<checksum>& known) {
  const uint32_t now = current_server_list_period();
  std::vector<uint8_t> reply(8);
  uint32_t count = 0;
  server_row row{};
  // Walks the table in key order: each retrieve looks for the next checksum greater than the one
  // left in row. The limit counts rows added to the reply, so deleted and known rows do not use it
  // up.
  while (count < server_list_limit) {
    int32_t rc = db_retrieve(servers_table(), row.data(), row.size(), search_greater, "PRIMARY");
    if (rc == db_error_not_found) break;
    check(rc, "db_retrieve");
    // The unsigned difference also catches rows from the future: with now 100 and a row of 101 it
    // wraps to 4294967295, far above 1440. This test comes before the known test, so a stale entry
    // merged a moment ago is deleted too.
    if (uint32_t(now - get_u32le(row.data() + period_at)) > server_list_stale_periods) {
      check(db_delete(servers_table(), row.data(), row.size(), "PRIMARY"), "db_delete");
      // The deleted key is still in row, so the next search goes on behind it.
      continue;
    }
    checksum key;
    std::memcpy(key.data(), row.data(), checksum_size);
    if (known.count(key)) continue;
    reply.insert(reply.end(), row.begin(), row.begin() + server_list_entry_size);
    ++count;
  }
  // The eight bytes reserved at the start are filled last, when the count is final.
  put_u32le(reply.data(), REQUEST_TYPE_URL_LIST);
  put_u32le(reply.data() + 4, count);
  return reply;
}

}  // namespace

uint32_t current_server_list_period() { return uint32_t(system_filetime() / score_period_ticks); }

int32_t treat_event_url_list(uint8_t, uint32_t session, const uint8_t* job, uint32_t size) {
  if (size < 8) return -1;
  uint32_t count = get_u32le(job + 4);
  // The size must match exactly, for example 1268 bytes for two entries. The 64-bit product keeps
  // a large count from wrapping to a fitting size.
  if (count > server_list_limit || size != 8 + uint64_t(count) * server_list_entry_size) return -1;
  const uint8_t* entries = job + 8;
  keep_or_fetch_pictures(entries, count);
  std::set<checksum> known;
  std::vector<uint8_t> reply;
  {
    inventory_transaction transaction;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* entry = entries + i * server_list_entry_size;
      if (!merge_entry(entry)) continue;
      checksum key;
      std::memcpy(key.data(), entry, checksum_size);
      known.insert(key);
    }
    reply = collect_reply(known);
    commit_or_fail(transaction, caller);
  }
  client_io().put_job(channel_number{transfer_channel}, connection_number{session}, reply.data(),
                      uint32_t(reply.size()));
  return 0;
}

}  // namespace tavrin
