// server/core/layout_area_notif.h: the AREA_NOTIF row (206 bytes): a session
// listening to an area.
//
// Named offsets and sizes of the fields the server reads and writes;
// bytes not named here are kept as read. The row_field lists are checked
// against the schema text by the row-layout test (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/row_layout.h"

namespace tavrin {

enum : uint32_t {
  area_notif_x = 0,
  area_notif_y = 1,
  area_notif_session = 2,       // i32
  area_notif_record_size = 206,
};

inline constexpr row_field area_notif_fields[] = {
    {"x", area_notif_x, 1},
    {"y", area_notif_y, 1},
    {"cs", area_notif_session, 4},
};

static_assert(catalogue_record_size(table_area_notif) == area_notif_record_size);

}  // namespace tavrin
