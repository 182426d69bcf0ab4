// server/core/tables/layout_oash.h: the OASh row (448 bytes): the animation state
// of one object, kept by the scripts. The burst of an object reads the
// 32-byte head and the four 32-byte animation slots.
//
// Bytes not named here are kept as read (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/tables/row_layout.h"

namespace tavrin {

#define TAVRIN_OASH_FIELDS(FIELD)                          \
  FIELD(oash_object_id, 0, 4, "id") /* u32 */              \
  FIELD(oash_animation_head, 32, 32, "animation_head")     \
  FIELD(oash_animation_slots, 64, 128, "animation_slots")
TAVRIN_ROW_LAYOUT(oash, table_oash, oash_row_size, 448, TAVRIN_OASH_FIELDS)

constexpr uint32_t oash_slot_count = 4;
constexpr uint32_t oash_slot_size = 32;
// Inside a slot: in use (non-zero), repeating (non-zero), duration in
// milliseconds (u32), start stamp (time_stamp).
constexpr uint32_t oash_slot_in_use = 0;
constexpr uint32_t oash_slot_repeating = 1;
constexpr uint32_t oash_slot_duration_ms = 4;
constexpr uint32_t oash_slot_start_stamp = 8;

}  // namespace tavrin
