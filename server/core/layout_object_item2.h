// server/core/layout_object_item2.h: the OBJECT_ITEM2 row (480 bytes): an item
// of an object (script, texture, sound...).
//
// Named offsets and sizes of the fields the server reads and writes;
// bytes not named here are kept as read. The row_field lists are checked
// against the schema text by the row-layout test (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/row_layout.h"

namespace tavrin {

enum : uint32_t {
  item_object_id = 0,   // u32
  item_number = 4,      // u32
  item_type = 8,
  item_name = 16,       // 32
  item_state = 64,
  item_row_size = 480,
};

// Values of the type and state bytes.
constexpr uint8_t item_type_script = 4;
constexpr uint8_t item_state_running = 2;

inline constexpr row_field object_item2_fields[] = {
    {"object_id", item_object_id, 4},
    {"item_nr", item_number, 4},
    {"type", item_type, 1},
    {"name", item_name, 32},
    {"state", item_state, 1},
};

static_assert(catalogue_record_size(table_object_item2) == item_row_size);

}  // namespace tavrin
