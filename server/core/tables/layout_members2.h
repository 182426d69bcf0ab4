// server/core/tables/layout_members2.h: the MEMBERS2 row (228 bytes): an avatar's
// membership of a domain.
//
// Bytes not named here are kept as read (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/tables/row_layout.h"

namespace tavrin {

#define TAVRIN_MEMBERS2_FIELDS(FIELD)                  \
  FIELD(member_domain_id, 0, 4, "domain_id") /* u32 */ \
  FIELD(member_signature, 4, 16, "signature")          \
  FIELD(member_rank, 20, 1, "rank") /* i8 */           \
  FIELD(member_order, 21, 4, "order") /* u32 */          \
  FIELD(member_has_arrival, 25, 1, "has_arrival")      \
  FIELD(member_own_arrival_point, 26, 14, "arrival_point") \
  FIELD(member_expire, 40, 4, "expire") /* u32 */
TAVRIN_ROW_LAYOUT(members2, table_members2, member_row_size, 228, TAVRIN_MEMBERS2_FIELDS)

}  // namespace tavrin
