#include "server/world/area_object_index.h"

namespace tavrin {

// No area is ever loaded yet: whether an area is loaded is always "no".
static bool is_area_loaded(const uint8_t* /*record*/) { return false; }

void add_object_to_area_index(const uint8_t record[object_row_size]) {
  if (!is_area_loaded(record)) return;
}

void add_object_parts_to_area_index(const uint8_t* /*parts*/,
                                    const uint8_t record[object_row_size]) {
  if (!is_area_loaded(record)) return;
}

void refresh_object_in_area_index(const uint8_t record[object_row_size]) {
  if (!is_area_loaded(record)) return;
}

void remove_object_from_area_index(uint16_t /*nr*/, const uint8_t record[object_row_size]) {
  if (!is_area_loaded(record)) return;
}

void update_area_mesh_index(const uint8_t* /*parts*/, const uint8_t record[object_row_size]) {
  if (!is_area_loaded(record)) return;
}

}  // namespace tavrin
