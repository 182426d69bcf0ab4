// server/core/tables/layout_object_item2.h: the OBJECT_ITEM2 row (480 bytes): an item
// of an object (script, texture, sound...).
//
// Bytes not named here are kept as read (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/tables/row_layout.h"

namespace tavrin {

#define TAVRIN_OBJECT_ITEM2_FIELDS(FIELD)            \
  FIELD(item_object_id, 0, 4, "object_id") /* u32 */ \
  FIELD(item_number, 4, 4, "item_nr") /* u32 */      \
  FIELD(item_type, 8, 1, "type")                     \
  FIELD(item_cost, 14, 2, "cost") /* u16, a script's size cost */ \
  FIELD(item_name, 16, 32, "name")                   \
  FIELD(item_content, 48, 16, "content") /* signature, kind = type */ \
  FIELD(item_state, 64, 1, "state") /* 1 not running, 2 running, 3 stopped */ \
  FIELD(item_move_saved, 65, 1, "move_saved")        \
  FIELD(item_event_counter, 68, 4, "event_counter") /* f32 */  \
  FIELD(item_event_counter_time, 72, 4, "event_counter_time") /* u32, hours */ \
  /* Signatures of a script's stored code image and data. */                  \
  FIELD(item_code, 76, 16, "code")                                             \
  FIELD(item_global_memory, 92, 16, "global_memory")                           \
  FIELD(item_suspended_state, 108, 16, "suspended_state")                      \
  FIELD(item_suspended_parameters, 124, 16, "suspended_parameters")            \
  FIELD(item_report, 140, 16, "report") /* also the compiled listing */        \
  FIELD(item_settings, 156, 20, "settings") /* as the client sent them */
TAVRIN_ROW_LAYOUT(object_item2, table_object_item2, item_row_size, 480, TAVRIN_OBJECT_ITEM2_FIELDS)

// Values of the type and state bytes.
constexpr uint8_t item_type_script = 4;
constexpr uint8_t item_state_not_running = 1;
constexpr uint8_t item_state_running = 2;

}  // namespace tavrin
