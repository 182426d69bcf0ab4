// server/core/tables/layout_ban.h: the Ban row (48 bytes): a banned installation,
// keyed by its serial.
//
// Bytes not named here are kept as read (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/tables/row_layout.h"

namespace tavrin {

#define TAVRIN_BAN_FIELDS(FIELD)                    \
  FIELD(ban_serial, 0, 16, "serial")                \
  FIELD(ban_stamp, 16, 8, "stamp") /* time_stamp */ \
  FIELD(ban_expiry, 24, 8, "expiry") /* FILETIME */ \
  FIELD(ban_flags, 32, 4, "flags") /* u32 */
TAVRIN_ROW_LAYOUT(ban, table_ban, ban_row_size, 48, TAVRIN_BAN_FIELDS)

}  // namespace tavrin
