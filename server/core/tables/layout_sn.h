// server/core/tables/layout_sn.h: the SN row (32 bytes): an installation serial seen
// with an account.
//
// Bytes not named here are kept as read (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/tables/row_layout.h"

namespace tavrin {

#define TAVRIN_SN_FIELDS(FIELD)      \
  FIELD(sn_serial, 0, 16, "sn")      \
  FIELD(sn_signature, 16, 16, "sig")
TAVRIN_ROW_LAYOUT(sn, table_sn, sn_row_size, 32, TAVRIN_SN_FIELDS)

}  // namespace tavrin
