// server/core/tables/layout_async_delete3.h: the ASYNC_DELETE3 row (25 bytes): a
// stored container without references, due for deletion some time after
// its stamp.
#pragma once
#include <cstdint>

#include "server/core/tables/row_layout.h"

namespace tavrin {

#define TAVRIN_ASYNC_DELETE3_FIELDS(FIELD)      \
  FIELD(async_delete_kind, 0, 1, "typ")         \
  FIELD(async_delete_signature, 1, 16, "sign")  \
  FIELD(async_delete_stamp, 17, 8, "dts") /* i64 FILETIME */
TAVRIN_ROW_LAYOUT(async_delete3, table_async_delete3, async_delete_row_size, 25,
                  TAVRIN_ASYNC_DELETE3_FIELDS)

}  // namespace tavrin
