/*
 * Carries an object's stored state to a new place in three steps that share no state: the pages
 * are rewritten with a fresh stamp, a tombstone takes over the old place, and the listener rows
 * get the new area. The rewrite and the listener step take the record with the new place already
 * in it, the tombstone step takes the old record.
 */
#include "server/world/object_relocation.h"

#include <cstring>

#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/tables/layout_listeners2.h"
#include "server/world/area_object_index.h"
#include "server/world/object_ids.h"
#include "server/world/object_pages.h"

namespace tavrin {

namespace {

constexpr uint32_t always_restamped[] = {object_fixed_stamp, object_position_stamp,
                                         object_attributes_stamp};
constexpr uint32_t restamped_when_set[] = {object_move_stamp, object_sound_stamp,
                                           object_animations_stamp, object_vehicle_stamp,
                                           object_mesh_parts_stamp};
constexpr uint32_t part_stamps[] = {part_position_stamp, part_particle_stamp, part_options_stamp,
                                    part_mesh_stamp, part_texture_stamp};

// A zero stamp marks a component that is not set; it stays zero so that the rewrite does not make
// the component look set.
void restamp_if_set(uint8_t* at, time_stamp stamp) {
  if (get_i64le(at) != 0) put_i64le(at, stamp);
}

}  // namespace

void restamp_and_rewrite_object(time_stamp stamp, uint8_t record[object_row_size]) {
  uint8_t parts[object_parts_size];
  read_object_record(parts, record);
  for (uint32_t field : always_restamped) put_i64le(record + field, stamp);
  for (uint32_t field : restamped_when_set) restamp_if_set(record + field, stamp);
  // Runs over all 32 parts without looking at the part count: read_object_record leaves the parts
  // past the count zeroed, and their zero stamps stay zero.
  for (uint32_t part = 0; part < object_part_limit; ++part)
    for (uint32_t field : part_stamps) restamp_if_set(parts + part * object_part_size + field, stamp);
  if (int32_t rc = write_object_and_meshes(parts, record); rc != 0)
    program_error("restamp_and_rewrite_object: the object could not be written");
  add_object_parts_to_area_index(parts, record);
}

void leave_tombstone(const uint8_t old_record[object_row_size]) {
  uint8_t tombstone[object_row_size] = {};
  std::memcpy(tombstone, old_record, object_row_id);  // x, y, exists, nr, page
  tombstone[object_exists] = 0;
  tombstone[object_page_number] = 0;
  // The moved object keeps its id, so the tombstone needs another one to be told apart from it in
  // index "id".
  put_u32le(tombstone + object_row_id, allocate_object_id());
  put_i64le(tombstone + object_fixed_stamp, new_time_stamp());
  insert_row(server_tables[table_object4], tombstone, sizeof tombstone);
  remove_object_from_area_index(get_u16le(old_record + object_nr), old_record);
}

void move_object_listeners(const uint8_t record[object_row_size], uint32_t id) {
  const table_handle listeners = server_tables[table_listeners2];
  uint8_t row[listeners2_row_size] = {};
  put_u32le(row + listener_object, id);
  uint16_t mode = search_greater_or_equal;
  while (find_row(listeners, row, sizeof row, mode, "pid") &&
         get_u32le(row + listener_object) == id) {
    row[listener_area] = record[object_x];
    row[listener_area + 1] = record[object_y];
    update_row(listeners, row, sizeof row, "pid");
    // Goes on strictly after the row just rewritten, until a row of another object comes up.
    mode = search_greater;
  }
}

}  // namespace tavrin
