// server/core/layout_object_item2.h: the OBJECT_ITEM2 row (480 bytes): an item
// of an object (script, texture, sound...).
//
// Bytes not named here are kept as read (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/row_layout.h"

namespace tavrin {

#define TAVRIN_OBJECT_ITEM2_FIELDS(FIELD)            \
  FIELD(item_object_id, 0, 4, "object_id") /* u32 */ \
  FIELD(item_number, 4, 4, "item_nr") /* u32 */      \
  FIELD(item_type, 8, 1, "type")                     \
  FIELD(item_name, 16, 32, "name")                   \
  FIELD(item_state, 64, 1, "state") /* 2 running, 3 stopped */ \
  FIELD(item_event_counter, 68, 4, "event_counter") /* f32 */  \
  FIELD(item_event_counter_time, 72, 4, "event_counter_time") /* u32, hours */
TAVRIN_ROW_LAYOUT(object_item2, table_object_item2, item_row_size, 480, TAVRIN_OBJECT_ITEM2_FIELDS)

// Values of the type and state bytes.
constexpr uint8_t item_type_script = 4;
constexpr uint8_t item_state_running = 2;

}  // namespace tavrin
