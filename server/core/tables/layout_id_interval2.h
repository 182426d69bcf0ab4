// server/core/tables/layout_id_interval2.h: the ID_INTERVAL2 row (12 bytes): the
// object id counter (pool 0, b 0: a = the last id counted out) or a run
// a..b of object ids freed on day number `pool`.
#pragma once
#include <cstdint>

#include "server/core/tables/row_layout.h"

namespace tavrin {

#define TAVRIN_ID_INTERVAL2_FIELDS(FIELD)        \
  FIELD(id_interval_pool, 0, 4, "pool") /* u32 */ \
  FIELD(id_interval_a, 4, 4, "a") /* u32 */       \
  FIELD(id_interval_b, 8, 4, "b") /* u32 */
TAVRIN_ROW_LAYOUT(id_interval2, table_id_interval2, id_interval_row_size, 12,
                  TAVRIN_ID_INTERVAL2_FIELDS)

}  // namespace tavrin
