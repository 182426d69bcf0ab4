// client/core/layout_area_changes.h: the AREA_CHANGES row (130 bytes): one
// cached area of a server, with the moment it was last used (the CLEANUP
// index lists the least recently used first) and the area's change stamp
// as last received. The rest of the filler is zero.
#pragma once
#include "client/core/cache_row_layout.h"

namespace tavrin {

#define TAVRIN_AREA_CHANGES_FIELDS(FIELD)                             \
  FIELD(area_changes_server_id, 0, 4, "server_id") /* u32 */          \
  FIELD(area_changes_x, 4, 1, "x")                                    \
  FIELD(area_changes_y, 5, 1, "y")                                    \
  FIELD(area_changes_dts_read, 6, 8, "dts_read") /* time_stamp */     \
  FIELD(area_changes_change_stamp, 14, 8, "change_stamp")
TAVRIN_CACHE_ROW_LAYOUT(area_changes, cache_area_changes, area_changes_row_size, 130,
                        TAVRIN_AREA_CHANGES_FIELDS)

}  // namespace tavrin
