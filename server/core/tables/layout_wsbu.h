// server/core/tables/layout_wsbu.h: the WSBU row (100 bytes): a stored website
// page, keyed by its url and by its page number.
//
// Bytes not named here are kept as read (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/tables/row_layout.h"

namespace tavrin {

#define TAVRIN_WSBU_FIELDS(FIELD)                                           \
  FIELD(wsbu_url, 0, 80, "url")                                             \
  FIELD(wsbu_nr, 80, 8, "nr") /* i64 */                                     \
  FIELD(wsbu_stamp, 88, 8, "stamp") /* u64, chosen by whoever stored it */  \
  FIELD(wsbu_length, 96, 4, "length") /* u32, bytes of the whole content */
TAVRIN_ROW_LAYOUT(wsbu, table_wsbu, wsbu_row_size, 100, TAVRIN_WSBU_FIELDS)

}  // namespace tavrin
