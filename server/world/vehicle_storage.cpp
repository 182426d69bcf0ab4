#include "server/world/vehicle_storage.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>

#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "foundation/time_stamp.h"
#include "platform/sync.h"
#include "server/core/object_events.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/tables/layout_object_move.h"
#include "server/world/area_object_index.h"
#include "server/world/area_quotas.h"
#include "server/world/object_bursts.h"
#include "server/world/object_ids.h"
#include "server/world/object_move_request.h"
#include "server/world/object_moves.h"
#include "server/world/object_pages.h"
#include "server/world/object_records.h"
#include "server/world/object_relocation.h"
#include "server/world/sea_objects.h"

namespace tavrin {

namespace {

constexpr uint8_t world_channel = 6;
// Positions are written at every 17th tick: the counter runs 0..16.
constexpr uint32_t ticks_between_writes = 16;

// Inside a vehicle coordinate: the millimetres (bytes 1-2) and the area or
// level byte (byte 3).
constexpr uint32_t coordinate_mm = 1, coordinate_high = 3;
// The page-0 block of x, z and y millimetres, rotation and level, as the
// final-placement move rows hold it too.
constexpr uint32_t place_block_size = object_z_level + 1 - object_x_mm;
constexpr uint32_t rotation_size = 8;
constexpr uint32_t part_rotation = part_position + 6;
// VEHICLE_CHANGED parameters: 16 zero bytes, the state bits 0..3 as four
// bytes, 4 zero bytes.
constexpr uint32_t vehicle_changed_size = 24;
constexpr uint32_t vehicle_changed_bits = 16;

struct stored_move {
  uint16_t driver = 0;
  vehicle_record record{};
};
using vehicle_map = std::map<uint32_t, stored_move>;

critical_section storage_lock;
vehicle_map moving_vehicles;   // guarded by storage_lock
vehicle_map changed_vehicles;  // guarded by storage_lock
bool moving_has_data = false;  // guarded by storage_lock
bool changed_has_data = false;  // guarded by storage_lock
uint32_t tick_counter = 0;     // world thread only

// Takes a map's entries and clears its flag, under the storage lock; the
// entries are applied after the lock is released.
vehicle_map take_entries(vehicle_map& map, bool& has_data) {
  section_guard lock(storage_lock);
  vehicle_map taken;
  taken.swap(map);
  has_data = false;
  return taken;
}

bool has_data(const bool& flag) {
  section_guard lock(storage_lock);
  return flag;
}

// ---- applying one record -------------------------------------------------

// The relayed place written into a copy of page 0: area, millimetres,
// body rotation and level.
void take_relayed_place(const uint8_t* relayed, uint8_t record[object_row_size]) {
  const uint8_t* x = relayed + vehicle_record_x;
  const uint8_t* y = relayed + vehicle_record_y;
  const uint8_t* z = relayed + vehicle_record_z;
  record[object_x] = x[coordinate_high];
  record[object_y] = y[coordinate_high];
  std::memcpy(record + object_x_mm, x + coordinate_mm, 2);
  std::memcpy(record + object_z_mm, z + coordinate_mm, 2);
  std::memcpy(record + object_y_mm, y + coordinate_mm, 2);
  std::memcpy(record + object_rotation, relayed + vehicle_record_orientations, rotation_size);
  record[object_z_level] = z[coordinate_high];
}

bool same_place(const uint8_t a[object_row_size], const uint8_t b[object_row_size]) {
  return a[object_x] == b[object_x] && a[object_y] == b[object_y] &&
         std::memcmp(a + object_x_mm, b + object_x_mm, place_block_size) == 0;
}

// Orientation k >= 1 of the record turns mesh part k of the object, for
// the parts the object has; a changed part gets `stamp`. True when some
// part changed.
bool take_part_rotations(const uint8_t* relayed, uint8_t parts[object_parts_size],
                         const uint8_t record[object_row_size], time_stamp stamp) {
  const uint32_t count = std::min<uint32_t>(
      {relayed[vehicle_record_count], record[object_mesh_part_count], object_part_limit});
  bool changed = false;
  for (uint32_t k = 1; k < count; ++k) {
    uint8_t* part = parts + k * object_part_size;
    const uint8_t* wanted = relayed + vehicle_record_orientations + k * vehicle_orientation_size;
    if (std::memcmp(part + part_rotation, wanted, rotation_size) == 0) continue;
    std::memcpy(part + part_rotation, wanted, rotation_size);
    put_i64le(part + part_position_stamp, stamp);
    changed = true;
  }
  return changed;
}

// While scripted moves hold the object, the final placements follow the
// vehicle in what the latest move ties (its position, its rotation).
void follow_in_scripted_moves(uint32_t id, const uint8_t record[object_row_size]) {
  uint8_t row[object_move_row_size];
  if (!read_latest_move(id, row)) return;
  const uint16_t mask = get_u16le(row + object_move_property_masks);
  const bool position = (mask & object_move_position_bit) == 0;
  const bool rotation = (mask & object_move_rotation_bit) == 0;
  if (!position && !rotation) return;
  const table_handle moves = server_tables[table_object_move];
  std::memset(row, 0, sizeof row);
  put_u32le(row + object_move_object, id);
  put_i64le(row + object_move_due, std::numeric_limits<int64_t>::min());
  uint16_t mode = search_greater_or_equal;
  while (find_row(moves, row, sizeof row, mode, "id") &&
         get_u32le(row + object_move_object) == id) {
    mode = search_greater;
    const uint32_t kind = get_u32le(row + object_move_kind);
    if (kind != move_kind_placement && kind != move_kind_end) continue;
    uint8_t* place = row + object_move_placement;
    if (position) {
      row[object_move_area] = record[object_x];
      row[object_move_area + 1] = record[object_y];
      std::memcpy(place, record + object_x_mm, object_rotation - object_x_mm);
      place[object_z_level - object_x_mm] = record[object_z_level];
    }
    if (rotation)
      std::memcpy(place + (object_rotation - object_x_mm), record + object_rotation,
                  rotation_size);
    update_row(moves, row, sizeof row, "id");
  }
}

// The vehicle stays in its area: page 0 (and the parts when one turned)
// written, the index refreshed, the area's listeners told.
void turn_in_place(const uint8_t* relayed, uint8_t parts[object_parts_size],
                   const uint8_t old_record[object_row_size], uint8_t record[object_row_size]) {
  const time_stamp since = new_time_stamp();
  const time_stamp stamp = new_time_stamp();
  const bool moved = !same_place(old_record, record);
  const bool turned = take_part_rotations(relayed, parts, record, stamp);
  if (!moved && !turned) return;
  const uint32_t id = get_u32le(record + object_row_id);
  if (moved) {
    put_i64le(record + object_position_stamp, stamp);
    follow_in_scripted_moves(id, record);
  }
  if (turned) {
    if (write_object_and_meshes(parts, record) != 0)
      program_error("apply_vehicle_record: the vehicle could not be written");
    update_area_mesh_index(parts, record);
  } else {
    update_row(server_tables[table_object4], record, object_row_size, "id");
    refresh_object_in_area_index(record);
  }
  send_area_objects(world_channel, record, since);
}

// The vehicle crossed into another area: taken there when its owner may
// enter it, its weight fits and a number is free; else it stays recorded
// where it was.
void carry_to_area(const uint8_t* relayed, uint8_t parts[object_parts_size],
                   const uint8_t old_record[object_row_size], uint8_t record[object_row_size]) {
  const uint16_t target = object_area(record);
  if (!owner_may_enter_area(target, old_record)) return;
  if (adjust_area_quota(true, record) < 0) return;
  uint16_t nr = 0;
  if (!allocate_object_number(target, nr)) {
    adjust_area_quota(false, record);
    return;
  }
  adjust_area_quota(false, old_record);
  put_u16le(record + object_nr, nr);

  const uint32_t id = get_u32le(record + object_row_id);
  const time_stamp since = new_time_stamp();
  const time_stamp stamp = new_time_stamp();
  take_part_rotations(relayed, parts, record, stamp);
  follow_in_scripted_moves(id, record);
  // The turned parts reach the pages first; the rewrite reads them back.
  if (write_meshes(parts, record) != 0)
    program_error("apply_vehicle_record: the vehicle's parts could not be written");
  restamp_and_rewrite_object(stamp, record);
  leave_tombstone(old_record);
  const area_record area = get_area_record(target);
  if (area.domain_id == 0 && area.kind == 0) add_sea_object(id);
  move_object_listeners(record, id);
  tell_listeners_of_area_change(since, old_record, record);
}

// VEHICLE_CHANGED for the vehicle's scripts, from nobody in particular.
void queue_vehicle_changed(uint32_t vehicle_id, const uint8_t* relayed) {
  uint8_t data[vehicle_changed_size] = {};
  for (uint32_t bit = 0; bit < 4; ++bit)
    data[vehicle_changed_bits + bit] = (relayed[vehicle_record_state] >> bit) & 1;
  const uint8_t nobody[16] = {};
  script_event e;
  e.event = script_event_vehicle_changed;
  e.length = vehicle_changed_size;
  e.data = data;
  queue_object_event(nobody, vehicle_id, e);
}

}  // namespace

void hand_over_vehicle_move(uint32_t vehicle_id, uint16_t driver, const uint8_t* record,
                            bool moving, bool changed) {
  if (!moving && !changed) return;
  stored_move entry;
  entry.driver = driver;
  std::memcpy(entry.record.data(), record, vehicle_record_size);
  section_guard lock(storage_lock);
  if (moving) {
    moving_vehicles[vehicle_id] = entry;
    moving_has_data = true;
  }
  if (changed) {
    changed_vehicles[vehicle_id] = entry;
    changed_has_data = true;
  }
}

void apply_vehicle_record(uint32_t vehicle_id, const uint8_t* relayed) {
  uint8_t parts[object_parts_size];
  uint8_t old_record[object_row_size];
  if (read_object_by_id(parts, old_record, vehicle_id) != 0) return;
  uint8_t record[object_row_size];
  std::memcpy(record, old_record, sizeof record);
  take_relayed_place(relayed, record);
  if (object_area(record) == object_area(old_record))
    turn_in_place(relayed, parts, old_record, record);
  else
    carry_to_area(relayed, parts, old_record, record);
}

void flush_vehicle_moves() {
  if (++tick_counter > ticks_between_writes) {
    tick_counter = 0;
    if (has_data(moving_has_data))
      for (const auto& [id, entry] : take_entries(moving_vehicles, moving_has_data))
        apply_vehicle_record(id, entry.record.data());
  }
  if (has_data(changed_has_data))
    for (const auto& [id, entry] : take_entries(changed_vehicles, changed_has_data))
      queue_vehicle_changed(id, entry.record.data());
}

#ifdef TAVRIN_TEST_HOOKS
static std::vector<handed_over_vehicle> entries_of(const vehicle_map& map) {
  section_guard lock(storage_lock);
  std::vector<handed_over_vehicle> out;
  for (const auto& [id, entry] : map) out.push_back({id, entry.driver, entry.record});
  return out;
}
std::vector<handed_over_vehicle> moving_vehicle_entries() { return entries_of(moving_vehicles); }
std::vector<handed_over_vehicle> changed_vehicle_entries() { return entries_of(changed_vehicles); }
bool moving_vehicles_have_data() { return has_data(moving_has_data); }
bool changed_vehicles_have_data() { return has_data(changed_has_data); }
void reset_vehicle_storage() {
  section_guard lock(storage_lock);
  moving_vehicles.clear();
  changed_vehicles.clear();
  moving_has_data = changed_has_data = false;
  tick_counter = 0;
}
#endif

}  // namespace tavrin
