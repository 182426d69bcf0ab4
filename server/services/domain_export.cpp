/*
 * Builds the list of exported domains that another server asks for, and merges such a list from a
 * peer into the rows stored under that peer's server id. The merge walks list and rows side by
 * side in rising domain id, inserting, updating or deleting, and record_peer_list then stores the
 * busiest domain and the stamp of the list. Missing photos are asked for afterwards on the same
 * session. Separately, expire_imported_domains removes rows whose peer is no longer current. A row
 * and its directory entry change in the same transaction.
 */
#include "server/services/domain_export.h"

#include <cstring>
#include <string>
#include <vector>

#include "database/search_mode.h"
#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "protocol/jobs_federation.h"
#include "protocol/jobs_photos.h"
#include "server/core/dispatch_io.h"
#include "server/core/row_access.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/core/server_hooks.h"
#include "server/core/server_transaction.h"
#include "server/services/avatar_requests.h"
#include "server/services/channel4_operations.h"
#include "server/services/domain_directory.h"
#include "server/services/server_links.h"
#include "server/services/traffic_decay.h"
#include "server/services/url_list.h"
#include "server/core/tables/layout_domain5.h"
#include "server/core/tables/layout_ext2_dom.h"
#include "server/core/tables/layout_server_url2.h"
#include "foundation/utf16_field.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

// The seventh owner setting of a domain: its second exported flag.
constexpr uint32_t domain_flag_b = domain_owner_settings + 6;
// Marks a cursor with no row left for its server. As the greatest id it ends the deleting loops
// and makes a smaller listed id look new.
constexpr uint32_t last_domain_id = 0xFFFFFFFFu;
constexpr uint32_t get_photo_kind = 4;

// Offsets of an export entry.
enum : uint32_t {
  entry_domain_id = export_entry::domain_id,
  entry_traffic = export_entry::traffic,
  entry_change_stamp = export_entry::change_stamp,
  entry_details = export_entry::details,
  entry_flag_a = export_entry::flag_a,
  entry_flag_b = export_entry::flag_b,
  entry_flag_c = export_entry::flag_c,
  entry_name = export_entry::name,
  entry_description = export_entry::description,
  entry_photo = export_entry::photo,
};

// Offsets of the list's header.
enum : uint32_t {
  list_server_id = event_obtain_export_domain_list::server_id,
  list_time = event_obtain_export_domain_list::time,
  list_version = event_obtain_export_domain_list::version,
  list_count = event_obtain_export_domain_list::count,
};

// The server id at which the next expiry step begins. It is held in memory only, so a restart
// begins again at the first row.
uint8_t expiry_cursor[8] = {};  // channel-7 thread

table_handle imported_table() { return server_tables[table_ext2_dom]; }
table_handle url_table() { return server_tables[table_server_url2]; }

bool is_zero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

uint32_t domain_id_of(const uint8_t* row) { return get_u32le(row + ext2_dom_domain_id); }

// Builds one entry of an exported domain.
void fill_export_entry(const uint8_t* domain, uint32_t now, bool details, uint8_t* e) {
  put_u32le(e + entry_domain_id, get_u32le(domain + domain_row_id));
  // Decayed to the time of sending, so the receiver can treat the value as current without a
  // traffic stamp in the entry.
  put_f32le(e + entry_traffic, decay_traffic(get_f32le(domain + domain_traffic),
                                             get_u32le(domain + domain_traffic_stamp), now));
  std::memcpy(e + entry_change_stamp, domain + domain_change_time, 8);
  // The caller hands in a zeroed entry, so returning here leaves the details byte 0, and the
  // receiver keeps the names it has stored.
  if (!details) return;
  e[entry_details] = 1;
  e[entry_flag_a] = domain[domain_arrival_flag];
  e[entry_flag_b] = domain[domain_flag_b];
  e[entry_flag_c] = domain[domain_card_byte];
  std::memcpy(e + entry_name, domain + domain_name, 64);
  std::memcpy(e + entry_description, domain + domain_description, 256);
  std::memcpy(e + entry_photo, domain + domain_picture, 16);
}

// The list's entries must come in strictly rising domain id order: the
// merge walks the stored rows beside them.
bool entries_rise(const uint8_t* entries, uint32_t n) {
  // A repeated id would find the cursor already past it, be taken as new and be inserted a second
  // time. Lists of 0 or 1 entries pass.
  for (uint32_t i = 1; i < n; ++i)
    if (get_u32le(entries + size_t(i) * export_entry_size) <=
        get_u32le(entries + size_t(i - 1) * export_entry_size))
      return false;
  return true;
}

bool list_is_acceptable(uint32_t size, const uint8_t* job) {
  if (size < export_header_size) return false;
  uint32_t n = get_u32le(job + list_count);
  // The limit and the 64-bit product come before any entry is read, so a count taken from the job
  // cannot wrap round and match a small size.
  if (n > export_max_entries || size != export_header_size + uint64_t(n) * export_entry_size)
    return false;
  if (std::memcmp(job + list_server_id, server_id.data(), server_id_size) == 0) return false;
  return entries_rise(job + export_header_size, n);
}

void delete_imported(uint8_t* cursor) {
  write_trace("info: delete domain_id=%8u name=%S\n", domain_id_of(cursor),
              std::u16string_view(utf16_field_text(cursor + ext2_dom_name, 32)));
  delete_row(imported_table(), cursor, ext2_dom_row_size, "PRIMARY");
  forget_imported_domain(cursor, domain_id_of(cursor));
  // Comes last, because it overwrites the cursor whose id and name the steps above use. It
  // searches by key, so the deleted row need not exist any more.
  next_imported_domain(cursor);
}

// The merge of one list into the rows of its server id.
struct list_merge {
  const uint8_t* server;
  uint64_t now;
  // The next stored row not yet compared with the list, or last_domain_id when none is left.
  uint8_t cursor[ext2_dom_row_size] = {};
  // A copy of the merged row with the greatest traffic; it stays zero when no entry has traffic
  // above 0.
  uint8_t best[ext2_dom_row_size] = {};
  // Set when an entry is new or has another change stamp but brings no details. record_peer_list
  // then stores 0 as the since stamp, and a request with since 0 is answered with details for
  // domains whose change time is 0 or later.
  bool changed = false;

  void start() {
    std::memcpy(cursor + ext2_dom_server_id, server, 8);
    put_u32le(cursor + ext2_dom_domain_id, 0);
    // Lands on the server's first row. If there is none, the cursor may not hold a row of this
    // server, so it is cleared and set to the end mark.
    if (!find_row(imported_table(), cursor, sizeof cursor, search_greater_or_equal, "PRIMARY") ||
        std::memcmp(cursor + ext2_dom_server_id, server, 8) != 0) {
      std::memset(cursor, 0, sizeof cursor);
      std::memcpy(cursor + ext2_dom_server_id, server, 8);
      put_u32le(cursor + ext2_dom_domain_id, last_domain_id);
    }
  }

  // Stored rows below the listed id are missing from the list and are deleted first. With stored
  // ids 3, 7, 9 and a list of 3, 8: 3 is updated, 7 deleted, 8 inserted while the cursor waits at
  // 9, and finish deletes 9.
  void merge(const uint8_t* e) {
    uint32_t id = get_u32le(e + entry_domain_id);
    while (domain_id_of(cursor) < id) delete_imported(cursor);
    bool details = e[entry_details] != 0;
    std::u16string name = utf16_field_text(e + entry_name, 32);
    write_trace(
        "info: incoming domain_id=%8u traffic=%9.3f last_change_dtf=%d changed=%u name=%S\n", id,
        double(get_f32le(e + entry_traffic)), int64_t(now - get_u64le(e + entry_change_stamp)),
        uint32_t(e[entry_details]), std::u16string_view(name));
    bool is_new = domain_id_of(cursor) > id;
    uint8_t row[ext2_dom_row_size] = {};
    if (is_new) {
      write_trace("info: insert domain_id=%8u name=%S\n", id, std::u16string_view(name));
      std::memcpy(row + ext2_dom_server_id, server, 8);
      put_u32le(row + ext2_dom_domain_id, id);
    } else {
      write_trace("info: update domain_id=%8u name=%S\n", id, std::u16string_view(name));
      // Begins with the stored row, so that name, description, flags and photo survive an entry
      // without details.
      std::memcpy(row, cursor, sizeof row);
    }
    // The same key as in the peer's SERVER_URL2 row; imported_server_is_current looks that row up
    // by it.
    std::memcpy(row + ext2_dom_checksum, peer_cursor(), 16);
    std::memcpy(row + ext2_dom_traffic, e + entry_traffic, 4);
    if (details) {
      std::memcpy(row + ext2_dom_name, e + entry_name, 64);
      std::memcpy(row + ext2_dom_description, e + entry_description, 256);
      row[ext2_dom_flag_a] = e[entry_flag_a];
      row[ext2_dom_flag_b] = e[entry_flag_b];
      row[ext2_dom_flag_c] = e[entry_flag_c];
      std::memcpy(row + ext2_dom_photo, e + entry_photo, 16);
    } else if (is_new || std::memcmp(row + ext2_dom_change_stamp, e + entry_change_stamp, 8) != 0) {
      changed = true;
    }
    std::memcpy(row + ext2_dom_change_stamp, e + entry_change_stamp, 8);
    if (get_f32le(row + ext2_dom_traffic) > get_f32le(best + ext2_dom_traffic))
      std::memcpy(best, row, sizeof best);
    if (is_new) {
      insert_row(imported_table(), row, sizeof row);
      // The cursor stays, as it already stands on a later row or at the end mark.
      index_imported_domain(row);
    } else {
      update_row(imported_table(), row, sizeof row, "PRIMARY");
      index_imported_domain(row);
      next_imported_domain(cursor);
    }
  }

  // Removes the stored rows above the last listed id; after an empty list these are all rows of
  // the server.
  void finish() {
    while (domain_id_of(cursor) != last_domain_id) delete_imported(cursor);
  }
};

// The polled server's row takes its id, since stamp and busiest domain.
void record_peer_list(const uint8_t* job, const list_merge& m) {
  uint8_t row[server_url_row_size] = {};
  std::memcpy(row + server_url_checksum, peer_cursor(), 16);
  if (!find_row(url_table(), row, sizeof row, search_equal, "PRIMARY")) return;
  bool changed = m.changed;
  // The peer now answers under another id: what the row says about the former server is cleared,
  // and since returns to 0 to obtain details afresh.
  if (std::memcmp(row + server_url_server_id, job + list_server_id, 8) != 0) {
    std::memcpy(row + server_url_server_id, job + list_server_id, 8);
    std::memset(row + server_url_domain_name, 0, 64 + 256);
    std::memset(row + server_url_picture, 0, server_url_domain_tail_size);
    changed = true;
  }
  // The time the peer wrote into its list is kept, not this server's clock, because the answering
  // side compares since with its own change times.
  put_u64le(row + server_url_since, changed ? 0 : get_u64le(job + list_time));
  put_u32le(row + server_url_cycle_seen, export_cycle_number());
  uint32_t now5 = five_minute_stamp(current_utc_filetime());
  float best_traffic = get_f32le(m.best + ext2_dom_traffic);
  if (!(best_traffic > 0.0f)) {
    std::memset(row + server_url_domain_name, 0, 64 + 256);
    put_f32le(row + server_url_daily_mean, 0.0f);
    std::memset(row + server_url_picture, 0, 16);
    row[server_url_card_byte] = 0;
  } else {
    std::memcpy(row + server_url_domain_name, m.best + ext2_dom_name, 64);
    std::memcpy(row + server_url_domain_description, m.best + ext2_dom_description, 256);
    put_f32le(row + server_url_daily_mean,
              decay_traffic(best_traffic, now5, get_u32le(row + server_url_info_time)));
    std::memcpy(row + server_url_picture, m.best + ext2_dom_photo, 16);
    row[server_url_card_byte] = m.best[ext2_dom_flag_c];
  }
  row[server_url_extra1] = 0;
  put_u16le(row + server_url_extra2, 0);
  put_u32le(row + server_url_direct_time, now5);
  update_row(url_table(), row, sizeof row, "PRIMARY");
}

// Every photo of the server's rows: touched when stored, else asked for.
void ask_missing_photos(uint32_t session, const uint8_t* server) {
  uint8_t row[ext2_dom_row_size] = {};
  std::memcpy(row + ext2_dom_server_id, server, 8);
  uint16_t search = search_greater_or_equal;
  while (find_row(imported_table(), row, sizeof row, search, "PRIMARY") &&
         std::memcmp(row + ext2_dom_server_id, server, 8) == 0) {
    search = search_greater;
    const uint8_t* photo = row + ext2_dom_photo;
    if (is_zero(photo, 16)) continue;
    if (container_exists(photo_container_kind, photo)) {
      core_hooks().touch_unreferenced_container(photo_container_kind, photo);
      continue;
    }
    uint8_t job[request_get_photo::size];
    put_u32le(job, REQUEST_TYPE_GET_PHOTO);
    put_u32le(job + request_get_photo::tag, get_photo_kind);
    std::memcpy(job + request_get_photo::signature, photo, 16);
    server_io().put_job(channel_number{4}, connection_number{session}, job, sizeof job);
  }
}

// The imported row is still backed by a current SERVER_URL2 row.
bool imported_server_is_current(const uint8_t* imported) {
  uint8_t row[server_url_row_size] = {};
  std::memcpy(row + server_url_checksum, imported + ext2_dom_checksum, 16);
  // A peer that now answers under another id fails the second test, so the rows of its former id
  // expire although the peer itself is still current.
  return find_row(url_table(), row, sizeof row, search_equal, "PRIMARY") &&
         std::memcmp(row + server_url_server_id, imported + ext2_dom_server_id, 8) == 0 &&
         peer_seen_recently(get_u32le(row + server_url_cycle_seen));
}

void reset_peer_since(const uint8_t* checksum) {
  uint8_t row[server_url_row_size] = {};
  std::memcpy(row + server_url_checksum, checksum, 16);
  if (!find_row(url_table(), row, sizeof row, search_equal, "PRIMARY")) return;
  // The deleted rows took their names with them; with since 0 the next answer is not limited to
  // recent changes and can bring them back.
  put_u64le(row + server_url_since, 0);
  update_row(url_table(), row, sizeof row, "PRIMARY");
}

}  // namespace

// The same test as is_domain_exported; the two must change together, or the directory and the list
// given to others would differ.
bool is_exported_domain(const uint8_t* domain) {
  return (domain[domain_listed] & 1) && (domain[domain_arrival_flag] & 1) &&
         domain[domain_blocked] == 0;
}

int32_t treat_request_obtain_export_domain_list(uint8_t channel, uint32_t session,
                                                const uint8_t* job) {
  using request = request_obtain_export_domain_list;
  // An asker that names another id holds no rows under the present one, so its stamp cannot tell
  // which details it has.
  bool full = std::memcmp(job + request::server_id, server_id.data(), server_id_size) != 0;
  int64_t since = get_i64le(job + request::since);
  std::vector<uint8_t> list(export_header_size);
  put_u32le(list.data(), EVENT_TYPE_OBTAIN_EXPORT_DOMAIN_LIST);
  std::memcpy(list.data() + list_server_id, server_id.data(), server_id_size);
  // Taken before the rows are read: a change made in between bears a time no earlier than this
  // stamp, so its details are sent again at the next request.
  put_u64le(list.data() + list_time, current_utc_filetime());
  put_u32le(list.data() + list_version, export_list_version);
  uint32_t now = get_server_time(288);
  uint32_t n = 0;
  {
    server_transaction transaction;
    uint8_t domain[domain_row_size] = {};
    uint16_t search = search_first;
    while (n < export_max_entries &&
           find_row(server_tables[table_domain5], domain, sizeof domain, search, "primary")) {
      search = search_greater;
      if (!is_exported_domain(domain)) continue;
      bool details = full || get_i64le(domain + domain_change_time) >= since;
      // resize fills the new entry with zeros, which fill_export_entry relies on. The entry's
      // address is worked out afterwards, as the buffer may have moved.
      list.resize(list.size() + export_entry_size);
      fill_export_entry(domain, now, details, list.data() + list.size() - export_entry_size);
      ++n;
    }
  }
  put_u32le(list.data() + list_count, n);
  server_io().put_job(channel_number{channel}, connection_number{session}, list.data(),
                      uint32_t(list.size()));
  server_io().close_connection_after_output(connection_number{session},
                                            link_close_delay_ms(export_list_close_delay_ms));
  return 0;
}

int32_t treat_event_obtain_export_domain_list(uint8_t, uint32_t session, uint32_t size,
                                              const uint8_t* job) {
  if (!list_is_acceptable(size, job)) return -1;
  const uint8_t* server = job + list_server_id;
  note_poll_answer(session, server);
  uint32_t n = get_u32le(job + list_count);
  write_trace(
      "info: treat export_domain_list from tavrin_id=%02x%02x%02x%02x  version %u, %u entries\n",
      uint32_t(server[0]), uint32_t(server[1]), uint32_t(server[2]), uint32_t(server[3]),
      get_u32le(job + list_version), n);
  {
    // One transaction covers rows, directory and peer row. The order is fixed: start places the
    // cursor, finish deletes what is left, and record_peer_list needs best and changed complete.
    server_transaction transaction;
    list_merge m{server, current_utc_filetime()};
    m.start();
    for (uint32_t i = 0; i < n; ++i) m.merge(job + export_header_size + size_t(i) * export_entry_size);
    m.finish();
    record_peer_list(job, m);
  }
  {
    server_transaction transaction;
    ask_missing_photos(session, server);
    send_peer_requests(session);
  }
  server_io().close_connection_after_output(connection_number{session},
                                            link_close_delay_ms(peer_close_delay_ms));
  return 0;
}

// Searches in a copy, so that the cursor still holds its server id for the comparison and for the
// end mark when the search fails or reaches another server.
void next_imported_domain(uint8_t* cursor) {
  uint8_t row[ext2_dom_row_size];
  std::memcpy(row, cursor, sizeof row);
  if (find_row(imported_table(), row, sizeof row, search_greater, "PRIMARY") &&
      std::memcmp(row + ext2_dom_server_id, cursor + ext2_dom_server_id, 8) == 0) {
    std::memcpy(cursor, row, sizeof row);
    return;
  }
  put_u32le(cursor + ext2_dom_domain_id, last_domain_id);
}

void expire_imported_domains() {
  server_transaction transaction;
  uint8_t row[ext2_dom_row_size] = {};
  std::memcpy(row + ext2_dom_server_id, expiry_cursor, 8);
  if (!find_row(imported_table(), row, sizeof row, search_greater_or_equal, "PRIMARY")) {
    std::memset(expiry_cursor, 0, 8);
    return;
  }
  uint8_t server[8];
  std::memcpy(server, row + ext2_dom_server_id, 8);
  // Each call deals with one server: with rows of three servers, three calls check them in turn,
  // and the third sets the cursor back to zero.
  do {
    if (std::memcmp(row + ext2_dom_server_id, server, 8) != 0) {
      // The next step starts with this server.
      std::memcpy(expiry_cursor, row + ext2_dom_server_id, 8);
      return;
    }
    if (!imported_server_is_current(row)) {
      delete_row(imported_table(), row, sizeof row, "PRIMARY");
      forget_imported_domain(row, domain_id_of(row));
      reset_peer_since(row + ext2_dom_checksum);
    }
  } while (find_row(imported_table(), row, sizeof row, search_greater, "PRIMARY"));
  std::memset(expiry_cursor, 0, 8);
}

void reset_domain_export() { std::memset(expiry_cursor, 0, 8); }

}  // namespace tavrin
