/*
 * Passes changes to single objects on to the mesh index, finding the slot from the area in the
 * record. When that area has no filled slot the call ends there, and a later load picks the object
 * up from the stored records. Adding expects a free object number, refreshing and updating an
 * occupied one; anything else is a program error in the index.
 */
#include "server/world/area_object_index.h"

#include <vector>

#include "server/world/area_mesh_index.h"
#include "server/world/area_quotas.h"

namespace tavrin {

namespace {

// The slot of the record's area, or -1 when the area is not loaded.
int32_t slot_of(const uint8_t record[object_row_size]) {
  return find_loaded_area_slot(make_area(record[object_x], record[object_y]));
}

void rebuild_from_stored_parts(int32_t slot, const uint8_t record[object_row_size], rebuild_mode mode) {
  std::vector<uint8_t> parts(object_parts_size);
  read_object_record(parts.data(), record);
  rebuild_area_object_entry(slot, parts.data(), record, mode);
}

}  // namespace

void add_object_to_area_index(const uint8_t record[object_row_size]) {
  const int32_t slot = slot_of(record);
  if (slot >= 0) rebuild_from_stored_parts(slot, record, rebuild_mode::new_entry);
}

void add_object_parts_to_area_index(const uint8_t parts[object_parts_size],
                                    const uint8_t record[object_row_size]) {
  const int32_t slot = slot_of(record);
  if (slot >= 0) rebuild_area_object_entry(slot, parts, record, rebuild_mode::new_entry);
}

void refresh_object_in_area_index(const uint8_t record[object_row_size]) {
  const int32_t slot = slot_of(record);
  if (slot >= 0) rebuild_from_stored_parts(slot, record, rebuild_mode::update);
}

// The number comes from nr; the record serves just to find the area, so it must still hold the
// coordinates under which the entry was made.
void remove_object_from_area_index(uint16_t nr, const uint8_t record[object_row_size]) {
  const int32_t slot = slot_of(record);
  if (slot >= 0) remove_area_object_entry(slot, nr);
}

void update_area_mesh_index(const uint8_t parts[object_parts_size],
                            const uint8_t record[object_row_size]) {
  const int32_t slot = slot_of(record);
  if (slot >= 0) rebuild_area_object_entry(slot, parts, record, rebuild_mode::update);
}

}  // namespace tavrin
