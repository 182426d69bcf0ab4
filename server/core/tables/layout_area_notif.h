// server/core/tables/layout_area_notif.h: the AREA_NOTIF row (206 bytes): a session
// listening to an area.
//
// Bytes not named here are kept as read (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/tables/row_layout.h"

namespace tavrin {

#define TAVRIN_AREA_NOTIF_FIELDS(FIELD)           \
  FIELD(area_notif_x, 0, 1, "x")                  \
  FIELD(area_notif_y, 1, 1, "y")                  \
  FIELD(area_notif_session, 2, 4, "cs") /* i32 */
TAVRIN_ROW_LAYOUT(area_notif, table_area_notif, area_notif_record_size, 206, TAVRIN_AREA_NOTIF_FIELDS)

}  // namespace tavrin
