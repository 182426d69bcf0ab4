/*
 * Watches the listed objects and deletes those left in sea areas where nobody listens. Each call
 * of the pass visits a limited number of rows in id order, and the cursor carries the place
 * between calls. A visit looks at the object's area, moves the row's counter, then stores it,
 * takes the object off the list or deletes it.
 */
#include "server/world/sea_objects.h"

#include <cstring>

#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/tables/layout_area_notif.h"
#include "server/core/tables/layout_area_quotas.h"
#include "server/core/tables/layout_object4.h"
#include "server/core/tables/layout_sea_object.h"
#include "server/world/area_quotas.h"
#include "server/world/object_destruction.h"
#include "server/world/object_records.h"

namespace tavrin {

namespace {

constexpr int32_t counter_step = 10;
constexpr int32_t listened_sea_counter = 60;
constexpr int32_t land_counter = 70;
constexpr uint8_t sea_kind = 0;

// Only the world thread runs the pass.
uint32_t cursor = 0;

table_handle sea_objects() { return server_tables[table_sea_object]; }

// The first listed object after the cursor, into `row`.
bool next_sea_object(uint8_t row[sea_object_row_size]) {
  // The cursor is an id, not a position in the table, so deleting the row just visited does not
  // disturb the walk.
  std::memset(row, 0, sea_object_row_size);
  put_u32le(row + sea_object_id, cursor);
  return find_row(sea_objects(), row, sea_object_row_size, search_greater, "id");
}

// Every id on the list must name a living object; a missing row or a tombstone is a program error.
void read_listed_object(uint32_t id, uint8_t record[object_row_size]) {
  std::memset(record, 0, object_row_size);
  put_u32le(record + object_row_id, id);
  if (!find_row(server_tables[table_object4], record, object_row_size, search_equal, "id") ||
      record[object_exists] == 0)
    program_error("sea_object_pass: a listed object does not exist");
}

bool is_sea_area(uint16_t area) {
  uint8_t row[area_quota_size];
  if (!read_area_row(area, row)) program_error("sea_object_pass: an object's area has no row");
  return row[area_quota_kind] == sea_kind;
}

bool area_has_listener(uint16_t area) {
  uint8_t row[area_notif_record_size] = {};
  row[area_notif_x] = area_x(area);
  row[area_notif_y] = area_y(area);
  // The search may land on a later area when this one has no row, so the area found is compared.
  return find_row(server_tables[table_area_notif], row, sizeof row, search_greater_or_equal,
                  "area") &&
         make_area(row[area_notif_x], row[area_notif_y]) == area;
}

// A listener in a sea area resets the counter to 60. Without one it falls by 10 a visit, so the
// seventh visit reaches -10 and the object goes. On land it rises by 10, or jumps to 70 when
// listened to.
int32_t next_counter(int32_t counter, bool sea, bool listened) {
  if (listened) return sea ? listened_sea_counter : land_counter;
  return sea ? counter - counter_step : counter + counter_step;
}

void visit(uint8_t row[sea_object_row_size]) {
  uint8_t record[object_row_size];
  read_listed_object(get_u32le(row + sea_object_id), record);
  const uint16_t area = object_area(record);
  const int32_t counter =
      next_counter(get_i32le(row + sea_object_counter), is_sea_area(area), area_has_listener(area));
  // Both ends take the row off the list, but only a negative counter deletes the object; at 70 it
  // stays in the world, no longer watched.
  if (counter < 0 || counter >= land_counter) {
    delete_row(sea_objects(), row, sea_object_row_size, "id");
    if (counter < 0) delete_object(record, false);
    return;
  }
  put_i32le(row + sea_object_counter, counter);
  update_row(sea_objects(), row, sea_object_row_size, "id");
}

}  // namespace

void add_sea_object(uint32_t id) {
  uint8_t row[sea_object_row_size] = {};
  put_u32le(row + sea_object_id, id);
  put_i32le(row + sea_object_counter, sea_object_new_counter);
  // An object already listed keeps the counter it has.
  insert_row_unless_present(sea_objects(), row, sizeof row);
}

// True when the end of the list was reached and the next call starts over; false when the call's
// share was used up first.
bool sea_object_pass() {
  for (uint32_t i = 0; i < sea_objects_per_call; ++i) {
    uint8_t row[sea_object_row_size];
    if (!next_sea_object(row)) {
      cursor = 0;
      return true;
    }
    cursor = get_u32le(row + sea_object_id);
    visit(row);
  }
  return false;
}

}  // namespace tavrin
