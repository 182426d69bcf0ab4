// server/core/tables/layout_nlq.h: the NLQ row (68 bytes): an installation's credit
// and rentable areas, keyed by its serial.
//
// Bytes not named here are kept as read (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/tables/row_layout.h"

namespace tavrin {

#define TAVRIN_NLQ_FIELDS(FIELD)                                     \
  FIELD(nlq_serial, 0, 16, "sn")                                     \
  FIELD(nlq_last_credited_day, 16, 4, "last_credited_day") /* u32 */ \
  FIELD(nlq_areas_allowed, 20, 4, "areas_allowed") /* i32 */         \
  FIELD(nlq_credit, 24, 4, "credit") /* u32 */
TAVRIN_ROW_LAYOUT(nlq, table_nlq, nlq_row_size, 68, TAVRIN_NLQ_FIELDS)

}  // namespace tavrin
