// server/core/tables/layout_cheatout.h: the CHEATOUT row (46 bytes): a blocking that
// ended by a cheat-out, for the domain.
//
// Bytes not named here are kept as read (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/tables/row_layout.h"

namespace tavrin {

#define TAVRIN_CHEATOUT_FIELDS(FIELD)                         \
  FIELD(cheatout_domain_id, 0, 4, "domain_id") /* u32 */      \
  FIELD(cheatout_stamp, 4, 8, "dtf") /* i64 */                \
  FIELD(cheatout_object, 12, 4, "object_id") /* u32 */        \
  FIELD(cheatout_date, 16, 14, "date") /* "YYYYMMDDhhmmss" */ \
  FIELD(cheatout_signature, 30, 16, "signature")
TAVRIN_ROW_LAYOUT(cheatout, table_cheatout, cheatout_row_size, 46, TAVRIN_CHEATOUT_FIELDS)

}  // namespace tavrin
