// server/core/tables/layout_wsbc.h: the WSBC row (8208 bytes): one part of 8192
// content bytes of a stored website page, keyed by (nr, part).
//
// Bytes not named here are kept as read (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/tables/row_layout.h"

namespace tavrin {

#define TAVRIN_WSBC_FIELDS(FIELD)                                    \
  FIELD(wsbc_nr, 0, 8, "nr") /* i64 */                               \
  FIELD(wsbc_part, 8, 4, "page") /* u32: 0, 1, 2 .. */               \
  FIELD(wsbc_total, 12, 4, "size") /* u32, bytes of the whole content */ \
  FIELD(wsbc_content, 16, 8192, "data") /* zero-filled after the end */
TAVRIN_ROW_LAYOUT(wsbc, table_wsbc, wsbc_row_size, 8208, TAVRIN_WSBC_FIELDS)

}  // namespace tavrin
