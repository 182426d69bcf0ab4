// server/core/tables/layout_pausedt.h: the PAUSEdt row (32 bytes): a script whose
// suspended run waits for an avatar's worn items.
//
// Bytes not named here are kept as read (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/tables/row_layout.h"

namespace tavrin {

#define TAVRIN_PAUSEDT_FIELDS(FIELD)               \
  FIELD(paused_object, 0, 4, "obj") /* u32 */      \
  FIELD(paused_item, 4, 4, "nr") /* u32 */         \
  FIELD(paused_avatar, 8, 2, "ava") /* u16 */
TAVRIN_ROW_LAYOUT(pausedt, table_pausedt, paused_row_size, 32, TAVRIN_PAUSEDT_FIELDS)

}  // namespace tavrin
