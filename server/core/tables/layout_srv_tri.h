// server/core/tables/layout_srv_tri.h: the SRV_TRI row (44 bytes): the summary of
// one user's money transactions in one period (time bucket) of 2^46
// FILETIME units. The 28 bytes from the bucket number are the summary as
// exchanged on the wire.
//
// Bytes not named here are kept as read (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/tables/row_layout.h"

namespace tavrin {

#define TAVRIN_SRV_TRI_FIELDS(FIELD)                         \
  FIELD(srv_tri_signature, 0, 16, "sig")                     \
  FIELD(srv_tri_bucket, 16, 4, "tri") /* i32 */              \
  FIELD(srv_tri_count, 20, 8, "count") /* u64 */            \
  FIELD(srv_tri_sum_a, 28, 8, "sum_a") /* u64, wraps */     \
  FIELD(srv_tri_sum_b, 36, 8, "sum_b") /* u64, wraps */
TAVRIN_ROW_LAYOUT(srv_tri, table_srv_tri, srv_tri_row_size, 44, TAVRIN_SRV_TRI_FIELDS)

}  // namespace tavrin
