/*
 * Switches objects into and out of being vehicles by keeping two places in step: a stamped byte in
 * the object's row and a row in the vehicle list. set_vehicle_flag changes both and announces the
 * object, while reset_vehicles walks the list at start-up and undoes each entry without announcing
 * it.
 */
#include "server/world/vehicle_flags.h"

#include <cstring>

#include "foundation/bytes.h"
#include "foundation/time_stamp.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/core/tables/layout_object4.h"
#include "server/core/tables/layout_vehic.h"
#include "server/world/object_bursts.h"

namespace tavrin {

namespace {

// Page 0 of the object into `record`: whether it exists and is live.
bool read_live_object(uint32_t id, uint8_t record[object_row_size]) {
  // The buffer serves as search key and result: only the id is filled in before the search.
  std::memset(record, 0, object_row_size);
  put_u32le(record + object_row_id, id);
  return find_row(server_tables[table_object4], record, object_row_size, search_equal, "id") &&
         record[object_exists] != 0;
}

void write_vehicle_byte(uint8_t record[object_row_size], uint8_t value, time_stamp stamp) {
  put_i64le(record + object_vehicle_stamp, stamp);
  record[object_vehicle] = value;
  update_row(server_tables[table_object4], record, object_row_size, "id");
}

void delete_vehicle_row(uint32_t id) {
  uint8_t row[vehic_row_size];
  put_u32le(row + vehic_object, id);
  if (find_row(server_tables[table_vehic], row, sizeof row, search_equal, "PRIMARY"))
    delete_row(server_tables[table_vehic], row, sizeof row, "PRIMARY");
}

}  // namespace

void set_vehicle_flag(uint32_t id, uint8_t value) {
  uint8_t record[object_row_size];
  // An unchanged value returns early, so no new stamp is issued and nothing is sent.
  if (!read_live_object(id, record) || record[object_vehicle] == value) return;
  const time_stamp stamp = new_time_stamp();
  write_vehicle_byte(record, value, stamp);
  if (value != 0) {
    uint8_t row[vehic_row_size];
    put_u32le(row + vehic_object, id);
    insert_row_unless_present(server_tables[table_vehic], row, sizeof row);
  } else {
    delete_vehicle_row(id);
  }
  // Stamps only grow, so the vehicle byte is the one component newer than
  // the moment just before.
  send_area_objects(6, record, stamp - 1);
}

void reset_vehicles() {
  server_transaction transaction;
  uint8_t row[vehic_row_size] = {};
  // Each pass fetches the first row again, so the loop ends only because its body deletes that
  // row.
  while (find_row(server_tables[table_vehic], row, sizeof row, search_first, "PRIMARY")) {
    const uint32_t id = get_u32le(row + vehic_object);
    uint8_t record[object_row_size];
    if (read_live_object(id, record) && record[object_vehicle] != 0)
      write_vehicle_byte(record, 0, new_time_stamp());
    // Outside the condition above, so an entry whose object is gone, or already has a zero byte,
    // is removed as well.
    delete_row(server_tables[table_vehic], row, sizeof row, "PRIMARY");
  }
}

}  // namespace tavrin
