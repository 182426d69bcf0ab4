/*
 * Removes an avatar's blockings, either all of them or the one on a given object, and refreshes
 * the avatar's blockings through a hook when something was deleted. Removing all of them can also
 * write a cheatout row for each blocked object that still exists. Such a row goes to the domain of
 * the object's area, found through the area quotas.
 */
#include "server/core/blockings.h"

#include <cstring>
#include <string>

#include "database/key_encoding.h"
#include "foundation/bytes.h"
#include "foundation/format.h"
#include "platform/clock.h"
#include "server/core/server_hooks.h"
#include "server/core/row_access.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/core/traffic_decay.h"

namespace tavrin {

namespace {

constexpr size_t blocking_row_size = 468;
constexpr size_t object_row_size = 500;

bool find_object(uint32_t object_id, uint8_t row[object_row_size]) {
  std::memset(row, 0, object_row_size);
  put_u32le(row + 6, object_id);
  return find_row(server_tables[table_object4], row, object_row_size, search_equal, "id");
}

}  // namespace

void delete_avatar_blockings(const uint8_t signature[16], bool record_cheatouts) {
  table_handle table = server_tables[table_blocking];
  bool deleted = false;
  // Each turn searches afresh from the same start key, since the row found before is gone by then.
  // The loop ends when no row is left or the next one belongs to another signature.
  for (;;) {
    uint8_t row[blocking_row_size] = {};
    std::memcpy(row, signature, 16);
    put_u64le(row + 20, 0x8000000000000000ull);
    if (!find_row(table, row, sizeof row, search_greater_or_equal, "avatar")) break;
    if (std::memcmp(row, signature, 16) != 0) break;
    delete_row(table, row, sizeof row, "avatar");
    deleted = true;
    uint32_t object_id = get_u32le(row + 16);
    uint8_t object[object_row_size];
    // The object id comes from the local copy of the deleted row. A blocking whose object no
    // longer exists leaves no cheatout.
    if (record_cheatouts && find_object(object_id, object))
      record_cheatout(signature, object, object_id);
  }
  // One refresh after the loop covers all the deleted rows.
  if (deleted) core_hooks().refresh_avatar_blockings(signature);
}

void record_cheatout(const uint8_t signature[16], const uint8_t* object_row, uint32_t object_id) {
  uint8_t quota[area_quota_size] = {};
  // The first two bytes of the object row are the key of its area.
  quota[0] = object_row[0];
  quota[1] = object_row[1];
  if (!find_row(server_tables[table_area_quotas], quota, sizeof quota, search_equal, "area"))
    return;
  uint32_t domain_id = get_u32le(quota + area_quota_domain_id);
  // An area with domain id 0 gets no cheatout row.
  if (domain_id == 0) return;
  calendar_time t = local_time();
  std::string date = format_string("%04d%02d%02d%02d%02d%02d", int32_t(t.year), int32_t(t.month),
                                   int32_t(t.day), int32_t(t.hour), int32_t(t.minute),
                                   int32_t(t.second));
  uint8_t row[cheatout_row_size] = {};
  put_u32le(row, domain_id);
  int64_t stamp = int64_t(current_utc_filetime());
  put_u32le(row + 12, object_id);
  // The text is 14 digits of local time, such as 20240305070809, and fills the space up to the
  // signature at offset 30.
  std::memcpy(row + 16, date.data(), date.size() < 14 ? date.size() : 14);
  std::memcpy(row + 30, signature, 16);
  // When a row with this key is already present, the stamp moves on by one FILETIME unit (100 ns)
  // until the insert succeeds, so cheatouts of the same instant are all kept.
  for (;; ++stamp) {
    put_i64le(row + 4, stamp);
    if (insert_row_unless_present(server_tables[table_cheatout], row, sizeof row)) return;
  }
}

void cancel_blocking(const uint8_t signature[16], uint32_t object_id) {
  uint8_t row[blocking_row_size] = {};
  std::memcpy(row, signature, 16);
  put_u32le(row + 16, object_id);
  table_handle table = server_tables[table_blocking];
  if (!find_row(table, row, sizeof row, search_equal, "id")) return;
  delete_row(table, row, sizeof row, "id");
  core_hooks().refresh_avatar_blockings(signature);
}

}  // namespace tavrin
