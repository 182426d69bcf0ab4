// server/world/area_object_index.h: the calls that keep the mesh index of
// the loaded areas (server/world/area_mesh_index.h) in step with the object
// records. Each does nothing when the object's area is not loaded.
//
// Inside the caller's transaction on the world thread.
#pragma once
#include <cstdint>

#include "server/core/tables/layout_object4.h"
#include "server/world/object_pages.h"

namespace tavrin {

// Reads the object's mesh parts and adds it to its area's index.
void add_object_to_area_index(const uint8_t record[object_row_size]);
// Adds the object with the mesh parts the caller already holds.
void add_object_parts_to_area_index(const uint8_t parts[object_parts_size],
                                    const uint8_t record[object_row_size]);
// Reads the object's mesh parts and refreshes its entry.
void refresh_object_in_area_index(const uint8_t record[object_row_size]);
// Removes the entry of number `nr` from the index of the record's area.
void remove_object_from_area_index(uint16_t nr, const uint8_t record[object_row_size]);
// Rebuilds the object's entry from the mesh parts the caller just wrote.
void update_area_mesh_index(const uint8_t parts[object_parts_size],
                            const uint8_t record[object_row_size]);

}  // namespace tavrin
