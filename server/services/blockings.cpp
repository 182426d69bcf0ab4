/*
 * Removes avatars' blockings and writes the cheat-out records that go with them. Deleting all of
 * an avatar's blockings walks the table by avatar and can record a cheat-out per row; the cancel
 * path removes one row and records nothing. Both ask the core hook to refresh the avatar's
 * blockings, but only after a row was really deleted. No transaction is opened here, so the caller
 * must hold one.
 */
#include "server/services/blockings.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "database/key_encoding.h"
#include "foundation/bytes.h"
#include "foundation/format.h"
#include "platform/clock.h"
#include "server/core/object_events.h"
#include "server/core/row_access.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/core/server_hooks.h"
#include "server/services/traffic_decay.h"
#include "server/core/tables/layout_blocking.h"
#include "server/core/tables/layout_cheatout.h"

namespace tavrin {

void delete_avatar_blockings(const uint8_t signature[16], bool record_cheatouts) {
  table_handle table = server_tables[table_blocking];
  bool deleted = false;
  // Each round searches again from the smallest key of the avatar, since the row found before is
  // gone.
  for (;;) {
    uint8_t row[blocking_row_size] = {};
    std::memcpy(row + blocking_avatar, signature, 16);
    put_u64le(row + blocking_stamp, 0x8000000000000000ull);  // the smallest signed stamp
    if (!find_row(table, row, sizeof row, search_greater_or_equal, "avatar")) break;
    // The search also accepts greater keys, so it can land on another avatar's row; that ends the
    // loop before a foreign row is deleted.
    if (std::memcmp(row + blocking_avatar, signature, 16) != 0) break;
    delete_row(table, row, sizeof row, "avatar");
    deleted = true;
    // The local copy of the row still holds the object id after the delete.
    uint32_t object_id = get_u32le(row + blocking_object);
    uint8_t object[object_row_size];
    if (record_cheatouts && find_object_row(object_id, object))
      record_cheatout(signature, object, object_id);
  }
  if (deleted) core_hooks().refresh_avatar_blockings(signature);
}

void record_cheatout(const uint8_t signature[16], const uint8_t* object_row, uint32_t object_id) {
  uint8_t quota[area_quota_size] = {};
  quota[area_quota_x] = object_row[object_x];
  quota[area_quota_y] = object_row[object_y];
  // An area without a quota row, or with domain id 0 below, has no domain to keep the record for,
  // so nothing is written.
  if (!find_row(server_tables[table_area_quotas], quota, sizeof quota, search_equal, "area"))
    return;
  uint32_t domain_id = get_u32le(quota + area_quota_domain_id);
  if (domain_id == 0) return;
  calendar_time t = local_time();
  // Zero padding keeps each field at a fixed width (month 3 becomes "03"): 4 + 5 x 2 = 14 digits.
  std::string date = format_string("%04d%02d%02d%02d%02d%02d", int32_t(t.year), int32_t(t.month),
                                   int32_t(t.day), int32_t(t.hour), int32_t(t.minute),
                                   int32_t(t.second));
  uint8_t row[cheatout_row_size] = {};
  put_u32le(row + cheatout_domain_id, domain_id);
  int64_t stamp = int64_t(current_utc_filetime());
  put_u32le(row + cheatout_object, object_id);
  std::memcpy(row + cheatout_date, date.data(), std::min<size_t>(date.size(), 14));
  std::memcpy(row + cheatout_signature, signature, 16);
  // Two records of one domain may fall on the same clock value; the second then finds stamp t
  // taken and is stored at t + 1.
  for (;; ++stamp) {
    put_i64le(row + cheatout_stamp, stamp);
    if (insert_row_unless_present(server_tables[table_cheatout], row, sizeof row)) return;
  }
}

void cancel_blocking(const uint8_t signature[16], uint32_t object_id) {
  uint8_t row[blocking_row_size] = {};
  std::memcpy(row + blocking_avatar, signature, 16);
  put_u32le(row + blocking_object, object_id);
  table_handle table = server_tables[table_blocking];
  if (!find_row(table, row, sizeof row, search_equal, "id")) return;
  delete_row(table, row, sizeof row, "id");
  core_hooks().refresh_avatar_blockings(signature);
}

}  // namespace tavrin
