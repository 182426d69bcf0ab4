// server/core/tables/layout_store_fetch.h: the STORE_FETCH row (2156 bytes): one
// value that an object's scripts stored under a key.
//
// Bytes not named here are the script machine's own (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/tables/row_layout.h"

namespace tavrin {

#define TAVRIN_STORE_FETCH_FIELDS(FIELD)           \
  FIELD(store_fetch_object, 0, 4, "id") /* u32 */   \
  FIELD(store_fetch_key, 4, 100, "index") /* UTF-16 */
TAVRIN_ROW_LAYOUT(store_fetch, table_store_fetch, store_fetch_row_size, 2156,
                  TAVRIN_STORE_FETCH_FIELDS)

}  // namespace tavrin
