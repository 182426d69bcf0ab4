// server/core/layout_object4.h: the OBJECT4 row (500 bytes): one page of an
// object.
//
// Named offsets and sizes of the fields the server reads and writes;
// bytes not named here are kept as read. The row_field lists are checked
// against the schema text by the row-layout test (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/row_layout.h"

namespace tavrin {

enum : uint32_t {
  object_x = 0,
  object_y = 1,
  object_exists = 2,
  object_nr = 3,         // u16
  object_page_number = 5,
  object_row_id = 6,     // u32
  object_row_size = 500,
};

inline constexpr row_field object4_fields[] = {
    {"x", object_x, 1},
    {"y", object_y, 1},
    {"exists", object_exists, 1},
    {"nr", object_nr, 2},
    {"page", object_page_number, 1},
    {"id", object_row_id, 4},
};

static_assert(catalogue_record_size(table_object4) == object_row_size);

}  // namespace tavrin
