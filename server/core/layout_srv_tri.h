// server/core/layout_srv_tri.h: the SRV_TRI row (44 bytes): the digest of
// one user's money transactions in one time bucket of 2^46 FILETIME units.
//
// Bytes not named here are kept as read (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/row_layout.h"

namespace tavrin {

#define TAVRIN_SRV_TRI_FIELDS(FIELD)                         \
  FIELD(srv_tri_signature, 0, 16, "sig")                     \
  FIELD(srv_tri_bucket, 16, 4, "tri") /* i32 */              \
  FIELD(srv_tri_digest, 20, 24, "digest") /* as exchanged */
TAVRIN_ROW_LAYOUT(srv_tri, table_srv_tri, srv_tri_row_size, 44, TAVRIN_SRV_TRI_FIELDS)

}  // namespace tavrin
