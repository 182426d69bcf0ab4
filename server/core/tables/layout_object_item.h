// server/core/tables/layout_object_item.h: the OBJECT_ITEM row (480 bytes): an item
// of an object as an older server stored it. Only the conversion of an
// older database reads these rows (into OBJECT_ITEM2).
//
// Bytes not named here are kept as read (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/tables/row_layout.h"

namespace tavrin {

#define TAVRIN_OBJECT_ITEM_FIELDS(FIELD)                                        \
  FIELD(old_item_object_id, 0, 4, "object_id") /* u32 */                        \
  FIELD(old_item_number, 4, 4, "item_nr") /* u32 */                             \
  FIELD(old_item_type, 8, 1, "type")                                            \
  FIELD(old_item_name, 12, 18, "name")                                          \
  FIELD(old_item_cost, 30, 2, "cost") /* u16 */                                 \
  FIELD(old_item_content, 32, 16, "content") /* signature, kind = type */      \
  FIELD(old_item_state, 48, 2, "state") /* the state byte and the next one */  \
  FIELD(old_item_counters, 52, 8, "counters") /* the event counter and time */ \
  FIELD(old_item_script_signatures, 60, 80, "script_signatures")                \
  FIELD(old_item_settings, 140, 4, "settings") /* bytes 1..3 kept for pictures */
TAVRIN_ROW_LAYOUT(object_item, table_object_item, old_item_row_size, 480, TAVRIN_OBJECT_ITEM_FIELDS)

}  // namespace tavrin
