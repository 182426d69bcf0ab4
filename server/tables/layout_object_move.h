// server/tables/layout_object_move.h: the OBJECT_MOVE row (3052 bytes): one
// scheduled move of an object, written by the scripts' move service and
// executed by the world when it comes due.
//
// Bytes not named here are the move service's own (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/tables/row_layout.h"

namespace tavrin {

#define TAVRIN_OBJECT_MOVE_FIELDS(FIELD)                                                  \
  FIELD(object_move_due, 0, 8, "dtf") /* FILETIME, i64 */                                 \
  FIELD(object_move_object, 8, 4, "id") /* u32 */                                         \
  FIELD(object_move_kind, 12, 4, "kind") /* u32: 0 attach, 1 step, 2 placement, 3 end */  \
  FIELD(object_move_container, 16, 16, "move_container") /* kind-8 signature */          \
  FIELD(object_move_repeat_a, 32, 1, "repeat_a")                                          \
  FIELD(object_move_period_ms, 42, 4, "period_ms") /* u32 */                              \
  FIELD(object_move_area, 70, 2, "area") /* kind 2: x, y */                               \
  FIELD(object_move_placement, 72, 15, "placement") /* x, height, y mm, rotation, level */ \
  FIELD(object_move_part_count, 87, 1, "part_count")                                      \
  FIELD(object_move_parts, 88, 1984, "parts") /* 32 x 62 bytes */                         \
  FIELD(object_move_queued, 2072, 4, "queued") /* u32 */                                  \
  FIELD(object_move_step_position, 2080, 12, "step_position") /* 3 x u32 */              \
  FIELD(object_move_repeat_b, 2092, 1, "repeat_b")                                        \
  FIELD(object_move_property_masks, 2101, 66, "property_masks") /* 33 x u16 */
TAVRIN_ROW_LAYOUT(object_move, table_object_move, object_move_row_size, 3052,
                  TAVRIN_OBJECT_MOVE_FIELDS)

// Kinds of rows.
enum : uint32_t {
  move_kind_attach = 0,     // attach a move container
  move_kind_step = 1,       // step into the area of a position
  move_kind_placement = 2,  // final resting place
  move_kind_end = 3,        // end marker of the scripts, not executed
};

// Inside a kind-2 part entry: position (14), texture signature (16),
// options (32).
constexpr uint32_t object_move_part_size = 62;
constexpr uint32_t object_move_part_position = 0;
constexpr uint32_t object_move_part_texture = 14;
constexpr uint32_t object_move_part_options = 30;

// The first u16 of the property masks is the object's own: bit 0 the move
// sets the position, bit 1 it sets the rotation.
constexpr uint16_t object_move_sets_position = 0x0001;
constexpr uint16_t object_move_sets_rotation = 0x0002;

}  // namespace tavrin
