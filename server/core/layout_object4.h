// server/core/layout_object4.h: the OBJECT4 row (500 bytes): one page of an
// object.
//
// Bytes not named here are kept as read (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/row_layout.h"

namespace tavrin {

#define TAVRIN_OBJECT4_FIELDS(FIELD)         \
  FIELD(object_x, 0, 1, "x")                 \
  FIELD(object_y, 1, 1, "y")                 \
  FIELD(object_exists, 2, 1, "exists")       \
  FIELD(object_nr, 3, 2, "nr") /* u16 */     \
  FIELD(object_page_number, 5, 1, "page")           \
  FIELD(object_row_id, 6, 4, "id") /* u32 */  \
  FIELD(object_name, 120, 32, "object_name") \
  FIELD(object_owner, 184, 16, "owner") /* account signature */
TAVRIN_ROW_LAYOUT(object4, table_object4, object_row_size, 500, TAVRIN_OBJECT4_FIELDS)

}  // namespace tavrin
