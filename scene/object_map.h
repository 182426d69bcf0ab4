// scene/object_map.h: the map from object id to the place that shows the
// object in view {area (x + 256 y), object number}. It is the objects in
// view's only state read by other threads: every call takes the map's lock
// for one change or one look-up.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tavrin {

// Sets the id's entry to {area, number}, inserting or replacing.
void set_object_location(uint16_t object_number, uint16_t area, uint32_t object_id);
// Removes the id's entry only while it points to that area.
void remove_object_location(uint16_t area, uint32_t object_id);
// 0 with the object's area and number, or -1 and zeros.
int32_t find_object_in_view(uint32_t object_id, uint16_t& area, uint16_t& object_number);
// The module reset.
void clear_object_map();
size_t object_map_size();

}  // namespace tavrin
