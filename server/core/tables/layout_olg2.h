// server/core/tables/layout_olg2.h: the OLG2 row (40 bytes): a script item watching an
// avatar's presence.
//
// Bytes not named here are kept as read (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/tables/row_layout.h"

namespace tavrin {

#define TAVRIN_OLG2_FIELDS(FIELD)                \
  FIELD(presence_signature, 0, 16, "key")        \
  FIELD(presence_object, 16, 4, "obj") /* u32 */ \
  FIELD(presence_item, 20, 4, "nr") /* u32 */    \
  FIELD(presence_flag, 24, 1, "flag")
TAVRIN_ROW_LAYOUT(olg2, table_olg2, presence_row_size, 40, TAVRIN_OLG2_FIELDS)

}  // namespace tavrin
