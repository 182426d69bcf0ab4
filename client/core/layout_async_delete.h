// client/core/layout_async_delete.h: the ASYNC_DELETE row (25 bytes): a
// cached container whose reference count fell to 0, and when.
#pragma once
#include "client/core/cache_row_layout.h"

namespace tavrin {

#define TAVRIN_ASYNC_DELETE_FIELDS(FIELD)                   \
  FIELD(async_delete_typ, 0, 1, "typ")                      \
  FIELD(async_delete_sign, 1, 16, "sign")                   \
  FIELD(async_delete_dts, 17, 8, "dts") /* time_stamp */
TAVRIN_CACHE_ROW_LAYOUT(async_delete, cache_async_delete, async_delete_row_size, 25,
                        TAVRIN_ASYNC_DELETE_FIELDS)

}  // namespace tavrin
