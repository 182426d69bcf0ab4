/*
 * Keeps the table of known servers up to date and exchanges it with clients. A client's list
 * arrives in treat_request_url_list, which checks its size and passes the entries about other
 * servers to merge_url_entry. send_event_url_list goes the other way: it scans the table, packs
 * fresh rows into a job and clears out stale ones. An entry is a row without the listed byte, and
 * url_entry_from_row and row_from_url_entry convert between the two. This server's own host names
 * and port are held apart from the table, under own_names_lock.
 */
#include "server/services/url_list.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "database/search_mode.h"
#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "platform/sync.h"
#include "protocol/jobs_federation.h"
#include "protocol/jobs_photos.h"
#include "server/core/dispatch_io.h"
#include "server/core/row_access.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/core/server_hooks.h"
#include "server/core/server_transaction.h"
#include "server/core/sessions.h"
#include "server/services/avatar_requests.h"
#include "server/services/channel4_operations.h"
#include "server/services/server_links.h"
#include "server/services/traffic_decay.h"
#include "server/core/tables/layout_server_url2.h"
#include "foundation/utf16_field.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

// The entry is the row without its excluded byte.
constexpr uint32_t entry_tail = server_url_listed;        // entry bytes before the gap
// In an entry the photo moves up to where the row has its listed byte, so both constants have the
// same value.
constexpr uint32_t entry_photo = server_url_listed;       // entry offset of the photo
constexpr uint32_t entry_tail_size = url_list_entry_size - entry_tail;

struct own_names {
  char ipv4[256] = {};
  char ipv6[256] = {};
  uint16_t port = 0;
};
critical_section own_names_lock;
own_names own;  // guarded by own_names_lock

void set_text(char (&to)[256], const char* from, size_t length) {
  std::memset(to, 0, sizeof to);
  std::memcpy(to, from, length < 255 ? length : 255);
}

table_handle url_table() { return server_tables[table_server_url2]; }

bool is_own_server(const uint8_t* id) {
  return std::memcmp(id, server_id.data(), server_id_size) == 0;
}

std::string_view host_text(const uint8_t* host) {
  const char* p = reinterpret_cast<const char*>(host);
  return std::string_view(p, strnlen(p, 256));
}

uint32_t info_time(const uint8_t* row) { return get_u32le(row + server_url_info_time); }

// Whether a client's entry may replace the stored row.
bool entry_replaces_row(const uint8_t* entry, const uint8_t* row) {
  uint32_t t = get_u32le(entry + server_url_info_time);
  // The entry must be strictly newer than both stamps: with 500 stored, an entry of 500 is
  // refused, so receiving the same list twice rewrites nothing.
  if (t <= info_time(row) || t <= get_u32le(row + server_url_direct_time)) return false;
  if (is_own_server(row + server_url_server_id)) return false;
  bool same_server = std::memcmp(row + server_url_server_id, entry + server_url_server_id,
                                 server_id_size) == 0;
  // An entry with a different server id may take the row over; one with the same id is refused
  // while that peer has been seen recently.
  return !same_server || !peer_seen_recently(get_u32le(row + server_url_cycle_seen));
}

void merge_url_entry(const uint8_t* entry) {
  uint8_t row[server_url_row_size] = {};
  std::memcpy(row + server_url_checksum, entry, 16);
  if (!find_row(url_table(), row, sizeof row, search_equal, "PRIMARY")) {
    std::memset(row, 0, sizeof row);
    row_from_url_entry(entry, row);
    insert_row(url_table(), row, sizeof row);
    return;
  }
  if (!entry_replaces_row(entry, row)) return;
  if (std::memcmp(row + server_url_server_id, entry + server_url_server_id, server_id_size) != 0) {
    std::memcpy(row + server_url_server_id, entry + server_url_server_id, server_id_size);
    // The stored value belonged to the previous server id, so it is reset together with the id.
    put_u64le(row + server_url_since, 0);
  }
  row_from_url_entry(entry, row);
  update_row(url_table(), row, sizeof row, "PRIMARY");
}

}  // namespace

void url_entry_from_row(const uint8_t* row, uint8_t* entry) {
  std::memcpy(entry, row, entry_tail);
  std::memcpy(entry + entry_photo, row + server_url_picture, entry_tail_size);
}

// Reverses url_entry_from_row, except that an entry has no listed byte, so the row keeps its own.
// A new row must therefore be zeroed beforehand, as merge_url_entry does.
void row_from_url_entry(const uint8_t* entry, uint8_t* row) {
  // The checksum and the server id stay the row's; the rest comes along.
  std::memcpy(row + server_url_checksum, entry, 16);
  std::memcpy(row + server_url_server_id, entry + server_url_server_id, server_id_size);
  std::memcpy(row + server_url_host, entry + server_url_host, entry_tail - server_url_host);
  std::memcpy(row + server_url_picture, entry + entry_photo, entry_tail_size);
}

bool url_info_is_fresh(const uint8_t* row, uint32_t now) {
  // The subtraction is unsigned: 1000 - 700 gives an age of 300, while a stamp later than now
  // wraps to a very large age.
  return now - info_time(row) <= url_info_lifetime;
}

bool peer_seen_directly(const uint8_t* row, uint32_t now) {
  return now - get_u32le(row + server_url_direct_time) <= url_info_lifetime;
}

uint32_t count_directly_seen_rows(const uint8_t id[8], uint32_t now) {
  uint8_t row[server_url_row_size] = {};
  std::memcpy(row + server_url_server_id, id, server_id_size);
  uint32_t count = 0;
  // The buffer is both key and result: each search goes on after the row just found, until the id
  // changes or the rows end.
  while (find_row(url_table(), row, sizeof row, search_greater, "ID") &&
         std::memcmp(row + server_url_server_id, id, server_id_size) == 0)
    if (peer_seen_directly(row, now)) ++count;
  return count;
}

bool find_best_server_url(const uint8_t id[8], uint32_t mode, uint8_t* out) {
  uint8_t row[server_url_row_size] = {};
  uint8_t best4[server_url_row_size] = {}, best6[server_url_row_size] = {};
  uint32_t time4 = 0, time6 = 0;
  std::memcpy(row + server_url_server_id, id, server_id_size);
  uint16_t search = search_greater_or_equal;
  while (find_row(url_table(), row, sizeof row, search, "ID") &&
         std::memcmp(row + server_url_server_id, id, server_id_size) == 0) {
    search = search_greater;
    bool ipv6 = row[server_url_host] == '[';
    uint32_t& best_time = ipv6 ? time6 : time4;
    // The best times start at 0 and the test is strict, so a row with info time 0 is never chosen
    // and, of equal times, the first one found stays.
    if (info_time(row) > best_time) {
      best_time = info_time(row);
      std::memcpy(ipv6 ? best6 : best4, row, sizeof row);
    }
  }
  const uint8_t* chosen = nullptr;
  // The mode is only a preference. With a single IPv6 row of time 900, mode 1 falls through to the
  // last case, where 0 > 900 fails and best6 is returned. In that case equal times give best6 too.
  if (mode == 1 && time4 != 0) chosen = best4;
  else if (mode == 2 && time6 != 0) chosen = best6;
  else if (time4 != 0 || time6 != 0) chosen = time4 > time6 ? best4 : best6;
  if (!chosen) {
    std::memset(out, 0, server_url_row_size);
    return false;
  }
  std::memcpy(out, chosen, server_url_row_size);
  return true;
}

void load_own_host_names(uint16_t port) {
  {
    // The loopback names stand until the table gives others. The lock is held just for the copying
    // and not during the table search, so readers of the names do not wait for the database.
    section_guard guard(own_names_lock);
    set_text(own.ipv4, "127.0.0.1", 9);
    set_text(own.ipv6, "[::1]", 5);
    own.port = port;
  }
  server_transaction transaction;
  uint8_t row[server_url_row_size];
  for (bool ipv6 : {false, true}) {
    if (!find_best_server_url(server_id.data(), ipv6 ? 2 : 1, row)) continue;
    std::string_view host = host_text(row + server_url_host);
    section_guard guard(own_names_lock);
    set_text(ipv6 ? own.ipv6 : own.ipv4, host.data(), host.size());
  }
}

void set_own_host_name(bool ipv6, const uint8_t host[256], uint16_t port) {
  std::string_view text = host_text(host);
  section_guard guard(own_names_lock);
  set_text(ipv6 ? own.ipv6 : own.ipv4, text.data(), text.size());
  own.port = port;
}

std::string own_host_name(bool ipv6) {
  section_guard guard(own_names_lock);
  return std::string(ipv6 ? own.ipv6 : own.ipv4);
}

uint16_t own_server_port() {
  section_guard guard(own_names_lock);
  return own.port;
}

void check_server_photo(uint32_t session, const uint8_t signature[16]) {
  static constexpr uint8_t zero[16] = {};
  if (std::memcmp(signature, zero, 16) == 0) return;
  if (container_exists(photo_container_kind, signature)) {
    core_hooks().touch_unreferenced_container(photo_container_kind, signature);
    return;
  }
  uint8_t job[event_sendme_photo::size];
  put_u32le(job, EVENT_TYPE_SENDME_PHOTO);
  std::memcpy(job + event_sendme_photo::signature, signature, 16);
  server_io().put_job(channel_number{4}, connection_number{session}, job, sizeof job);
}

int32_t treat_request_url_list(uint8_t, uint32_t session, uint32_t size, const uint8_t* job) {
  // Its row admits logged-in sessions only: a stranger's list would plant
  // rows that this server then polls and sends its ban list to.
  if (size < url_list_header_size) return -1;
  uint32_t n = get_u32le(job + request_url_list::count);
  // The product is computed in 64 bits and must match the size exactly, so the loop below stays
  // within the job.
  if (n > url_list_max_entries || size != url_list_header_size + uint64_t(n) * url_list_entry_size)
    return -1;
  server_transaction transaction;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* entry = job + url_list_header_size + size_t(i) * url_list_entry_size;
    // Runs before the own-server test, so the photo in an entry about this server is checked too.
    check_server_photo(session, entry + entry_photo);
    if (is_own_server(entry + server_url_server_id)) continue;
    write_trace("treat_request_url_list() : receive host %s port %u domain %S traffic %u %f\n",
                host_text(entry + server_url_host), uint32_t(get_u16le(entry + server_url_port)),
                std::u16string_view(utf16_field_text(entry + server_url_domain_name, 32)),
                get_u32le(entry + server_url_info_time),
                double(get_f32le(entry + server_url_daily_mean)));
    merge_url_entry(entry);
  }
  return 0;
}

void send_event_url_list(uint32_t session) {
  uint32_t now = five_minute_stamp(current_utc_filetime());
  // When the own port is not a polling port, the client gets a list with count 0, but the scan
  // still checks photos and deletes stale rows.
  bool sends_rows = is_polling_port(own_server_port());
  std::vector<uint8_t> job(url_list_header_size);
  uint32_t n = 0;
  {
    server_transaction transaction;
    uint8_t row[server_url_row_size] = {};
    uint16_t search = search_first;
    while (n < url_list_max_entries &&
           find_row(url_table(), row, sizeof row, search, "PRIMARY")) {
      // Set before the continue below, which would otherwise find the first row again without end.
      search = search_greater;
      if (url_info_is_fresh(row, now)) {
        if (!is_domain_list_port(get_u16le(row + server_url_port))) continue;
        if (sends_rows) {
          job.resize(job.size() + url_list_entry_size);
          // The address is taken after the resize, which may move the buffer.
          url_entry_from_row(row, job.data() + job.size() - url_list_entry_size);
          ++n;
        }
        check_server_photo(session, row + server_url_picture);
      } else if (!peer_seen_directly(row, now) ||
                 count_directly_seen_rows(row + server_url_server_id, now) > 1) {
        // Reached by a stale row that was not seen directly, or whose server id has more than one
        // directly seen row. Of two stale rows of one server, both seen directly, the first is
        // deleted; the count then falls to 1 and the second stays.
        delete_row(url_table(), row, sizeof row, "PRIMARY");
      }
    }
  }
  // The count is known only after the scan, so the header is filled last. The job is sent once the
  // transaction's block has ended, even when it holds no entries.
  put_u32le(job.data(), EVENT_TYPE_URL_LIST);
  put_u32le(job.data() + event_url_list::count, n);
  server_io().put_job(channel_number{7}, connection_number{session}, job.data(),
                      uint32_t(job.size()));
}

}  // namespace tavrin
