/*
 * Stores a server's role entries as database rows, then brings pictures, rent and the roles window
 * in line with them. The handler checks the job's size, commits the rows in one transaction and
 * only then runs the follow-up steps, which mostly read the table again. The row walks share one
 * pattern: the row last read is the key for the next, until none is found.
 */
#include "client/core/my_roles.h"

#include <cstring>
#include <cstdlib>

#include "client/core/cache_database.h"
#include "client/core/cached_containers.h"
#include "client/core/channel4_events.h"
#include "client/core/client_stand_ins.h"
#include "client/core/main_window.h"
#include "client/core/dialog_notes.h"
#include "client/core/information_records.h"
#include "client/core/local_facts.h"
#include "client/core/preferences.h"
#include "client/core/search_words.h"
#include "database/database.h"
#include "database/db_errors.h"
#include "database/search_mode.h"
#include "foundation/assert.h"
#include "foundation/bytes.h"
#include "foundation/calendar.h"
#include "inventory/inventory_database.h"
#include "inventory/inventory_rows.h"
#include "platform/clock.h"

namespace tavrin {

namespace {

constexpr const char* caller = "treat_event_get_my_roles";
constexpr int32_t duplicate_row = -231;

namespace role_entry {
constexpr size_t domain_id = 8, rank = 12, flag = 15, name = 16, description = 80, picture = 336,
                 arrival_point = 352, rent_expiry = 366;
}

table_handle roles_table() { return inventory_tables.tables[inventory_roles]; }

// The next row after `row` in the index (0) or none (-238).
int32_t next_row(role_row& row, uint16_t mode, const char* index) {
  int32_t rc = db_retrieve(roles_table(), row.data(), row.size(), mode, index);
  if (rc != 0 && rc != db_error_not_found) inventory_database_failure(caller, "db_retrieve", rc);
  return rc;
}

void delete_row(const role_row& row) {
  int32_t rc = db_delete(roles_table(), row.data(), row.size(), "PRIMARY");
  if (rc != 0) inventory_database_failure(caller, "db_delete", rc);
}

void delete_server_rows(uint64_t server_id) {
  role_row row{};
  // The key is this server with domain 0, so the search starts at its first row with a higher
  // domain. A deleted row's key stays in the buffer and leads to the next one; a row of another
  // server ends the loop.
  put_u64le(row.data(), server_id);
  while (next_row(row, search_greater, "PRIMARY") == 0 && get_u64le(row.data()) == server_id) delete_row(row);
}

// The update serves roles that are already stored, as when a job merges changes. If a job names a
// domain twice, the later entry wins.
void store_row(const role_row& row) {
  int32_t rc = db_insert(roles_table(), row.data(), row.size());
  if (rc == duplicate_row) rc = db_update(roles_table(), row.data(), row.size(), "PRIMARY");
  if (rc != 0) inventory_database_failure(caller, "db_insert", rc);
}

void cache_transaction(bool begin) {
  int32_t rc = begin ? db_begin_transaction(cache_tables.database) : db_end_transaction(cache_tables.database);
  if (rc == 0) return;
  check_cache_db_result(rc);
  program_error("my roles : client-cache.db transaction");
}

void keep_or_fetch_pictures(const uint8_t* entries, uint32_t count) {
  cache_transaction(true);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* picture = entries + i * role_entry_size + role_entry::picture;
    if (is_container_cached(photo_kind, picture, false))
      touch_cached_container(photo_kind, picture);
    else
      send_photo_request(photo_for_roles, picture);
  }
  cache_transaction(false);
}

// Covers the rows of all servers, not only the job's, and requests nothing for a picture that is
// not cached.
void keep_every_role_picture() {
  cache_transaction(true);
  role_row row{};
  while (next_row(row, search_greater, "PRIMARY") == 0) {
    const uint8_t* picture = row.data() + my_role_row::picture;
    if (is_container_cached(photo_kind, picture, false)) touch_cached_container(photo_kind, picture);
  }
  cache_transaction(false);
}

void remind_of_rent() {
  const uint32_t now = current_rent_period();
  bool any = false;
  uint32_t nearest = 0;
  {
    inventory_transaction transaction;
    role_row row{};
    while (next_row(row, search_greater, "PRIMARY") == 0) {
      uint32_t paid_until = get_u32le(row.data() + my_role_row::paid_until);
      // Rows that end in the current period go too. Dropping them first means the subtraction
      // below cannot wrap: with now 1000, 1000 is deleted and 1001 leaves 1.
      if (paid_until <= now) {
        delete_row(row);
        continue;
      }
      if (!any || paid_until - now < nearest) nearest = paid_until - now;
      any = true;
    }
    commit_or_fail(transaction, caller);
  }
  if (!any || nearest > rent_reminder_periods) return;
  int64_t today = get_local_day_number();
  int64_t reminded = preference_u32(preference::rent_reminder_day);
  // The distance counts in both directions, so a stored day far in the future does not silence the
  // reminder. Six days apart gives none, seven does.
  if (std::llabs(today - reminded) >= 7) notify_main_window(rent_reminder_command);
}

bool name_matches(const role_row& row) {
  char16_t name[32];
  for (size_t i = 0; i < 32; ++i) name[i] = char16_t(get_u16le(row.data() + my_role_row::name + 2 * i));
  return matches_search_words(name);
}

// The first role in rank order whose domain name matches the search words.
bool first_matching_role(role_row& found) {
  role_row row{};
  uint16_t mode = search_first;
  while (next_row(row, mode, "RANK") == 0) {
    // Only the first read asks for the start of the index; later ones continue after the row just
    // read.
    mode = search_greater;
    if (!name_matches(row)) continue;
    found = row;
    return true;
  }
  return false;
}

bool role_exists(const role_row& key) {
  role_row row{};
  // The first 12 bytes are the server identity and the domain, which make up the primary key.
  std::memcpy(row.data(), key.data(), 12);
  return next_row(row, search_equal, "PRIMARY") == 0;
}

// Tag 1 drops the selection, so the first matching role is chosen anew; otherwise a selection with
// a nonzero domain stays. With no match it stays empty. Run this after the rent step, which may
// delete the row of the role in use.
void align_roles_window(uint32_t tag) {
  inventory_transaction transaction;
  roles_window_record roles = copy_roles_window();
  if (tag == 1) roles.selected.fill(0);
  if (get_u32le(roles.selected.data() + my_role_row::domain_id) == 0) {
    role_row first{};
    if (first_matching_role(first)) std::memcpy(roles.selected.data(), first.data(), first.size());
  }
  role_row in_use{};
  std::memcpy(in_use.data(), roles.in_use.data(), in_use.size());
  if (!role_exists(in_use)) roles.in_use.fill(0);
  commit_or_fail(transaction, caller);
  // The window record is replaced only after the transaction has been committed.
  set_roles_window(roles);
}

}  // namespace

role_row role_row_of(uint64_t server_id, const uint8_t* entry) {
  role_row row{};
  put_u64le(row.data() + my_role_row::server_id, server_id);
  std::memcpy(row.data() + my_role_row::domain_id, entry + role_entry::domain_id, 4);
  int8_t rank = int8_t(entry[role_entry::rank]);
  // Turns ascending index order into descending rank: rank 100 gives 20 and sorts before rank 5,
  // which gives 115.
  row[my_role_row::rank_column] = uint8_t(int8_t(120 - rank));
  row[my_role_row::rank] = uint8_t(rank);
  std::memcpy(row.data() + my_role_row::name, entry + role_entry::name, 64);
  std::memcpy(row.data() + my_role_row::description, entry + role_entry::description, 256);
  std::memcpy(row.data() + my_role_row::picture, entry + role_entry::picture, 16);
  row[my_role_row::option] = entry[role_entry::flag];
  std::memcpy(row.data() + my_role_row::teleport_position, entry + role_entry::arrival_point, 14);
  std::memcpy(row.data() + my_role_row::paid_until, entry + role_entry::rent_expiry, 4);
  return row;
}

uint32_t current_rent_period() {
  calendar_time now = utc_time();
  // A day has 288 periods, 12 to the hour: 01:07 adds 12 + 1 = 13 to the day's start.
  return calendar_day_number(now.year, now.month, now.day) * 288 + now.hour * 12u + now.minute / 5u;
}

int32_t treat_event_get_my_roles(uint8_t, uint32_t, const uint8_t* job, uint32_t size) {
  if (size < 20) return -1;
  uint32_t tag = get_u32le(job + 4), count = get_u32le(job + 16);
  uint64_t server_id = get_u64le(job + 8);
  // The count is limited before it is multiplied, so the product stays small. Two entries need
  // exactly 760 bytes; a job of another size changes nothing.
  if (count > roles_per_job || size != 20 + count * role_entry_size) return -1;
  const uint8_t* entries = job + 20;
  {
    inventory_transaction transaction;
    // Deleting and storing share one transaction. A full list with count 0 leaves the server
    // without rows.
    if (tag == 0 || tag == 1) delete_server_rows(server_id);
    for (uint32_t i = 0; i < count; ++i) store_row(role_row_of(server_id, entries + i * role_entry_size));
    commit_or_fail(transaction, caller);
  }
  keep_or_fetch_pictures(entries, count);
  if (tag == 0) {
    // Comes before the rent step, so roles about to be deleted as expired still have their cached
    // pictures touched.
    keep_every_role_picture();
    remind_of_rent();
  }
  align_roles_window(tag);
  if (information_writers::roles_window_open()) note_dialog(roles_window, 100);
  return 0;
}

}  // namespace tavrin
