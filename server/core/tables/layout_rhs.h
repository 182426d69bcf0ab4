// server/core/tables/layout_rhs.h: the RHS row (128 bytes): an account's home servers.
//
// Bytes not named here are kept as read (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/tables/row_layout.h"

namespace tavrin {

#define TAVRIN_RHS_FIELDS(FIELD)                        \
  FIELD(home_servers_user, 0, 16, "user")               \
  FIELD(home_servers_time, 16, 8, "dtf") /* FILETIME */ \
  FIELD(home_servers_list, 24, 32, "list") /* 4 x 8 */
TAVRIN_ROW_LAYOUT(rhs, table_rhs, home_servers_row_size, 128, TAVRIN_RHS_FIELDS)

}  // namespace tavrin
