// server/core/tables/layout_listeners2.h: the LISTENERS2 row (274 bytes): a script
// item listening to chat around its object's area.
//
// Bytes not named here are the script machine's own (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/tables/row_layout.h"

namespace tavrin {

#define TAVRIN_LISTENERS2_FIELDS(FIELD)                  \
  FIELD(listener_area, 0, 2, "area") /* x, y */           \
  FIELD(listener_session, 2, 4, "session") /* i32 */      \
  FIELD(listener_object, 6, 4, "id") /* u32 */            \
  FIELD(listener_item, 10, 4, "item") /* u32 */
TAVRIN_ROW_LAYOUT(listeners2, table_listeners2, listeners2_row_size, 274, TAVRIN_LISTENERS2_FIELDS)

}  // namespace tavrin
