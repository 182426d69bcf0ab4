// server/core/tables/layout_object_move.h: the OBJECT_MOVE row (3052 bytes): one
// scheduled move of an object, written by the scripts' move service and
// executed by the world when it comes due.
//
// Bytes not named here are the move service's own (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/tables/row_layout.h"

namespace tavrin {

#define TAVRIN_OBJECT_MOVE_FIELDS(FIELD)                                                  \
  FIELD(object_move_due, 0, 8, "dtf") /* FILETIME, i64 */                                 \
  FIELD(object_move_object, 8, 4, "id") /* u32 */                                         \
  FIELD(object_move_kind, 12, 4, "kind") /* u32: 0 attach, 1 step, 2 placement, 3 end */  \
  FIELD(object_move_container, 16, 16, "move_container") /* kind-8 signature */          \
  FIELD(object_move_repeat_a, 32, 1, "repeat_a") /* some job of the move repeats */       \
  FIELD(object_move_sync, 33, 1, "sync") /* the first job is synchronised */              \
  FIELD(object_move_sync_offset, 34, 4, "sync_offset") /* u32 ms */                       \
  FIELD(object_move_max_duration, 38, 4, "max_duration") /* u32 ms, longest job */        \
  FIELD(object_move_period_ms, 42, 4, "period_ms") /* u32: the first job's duration */    \
  FIELD(object_move_start, 46, 8, "start") /* FILETIME the move starts */                 \
  FIELD(object_move_stop_time, 54, 8, "stop_time") /* FILETIME, finite moves */           \
  FIELD(object_move_end_time, 62, 8, "end_time") /* FILETIME, finite moves */             \
  FIELD(object_move_area, 70, 2, "area") /* x, y: start of the move state */             \
  FIELD(object_move_placement, 72, 15, "placement") /* x, height, y mm, rotation, level */ \
  FIELD(object_move_part_count, 87, 1, "part_count")                                      \
  FIELD(object_move_parts, 88, 1984, "parts") /* 32 x 62 bytes */                         \
  FIELD(object_move_queued, 2072, 4, "queued") /* u32 */                                  \
  FIELD(object_move_step_time, 2076, 4, "step_time") /* u32 ms into its job */            \
  FIELD(object_move_step_position, 2080, 12, "step_position") /* 3 x u32 */              \
  FIELD(object_move_repeat_b, 2092, 1, "repeat_b") /* the step repeats with its job */    \
  FIELD(object_move_script, 2093, 8, "script") /* u64 script key */                       \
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

// The state a move leaves the object in (area, placement, parts), 2002
// bytes from object_move_area.
constexpr uint32_t object_move_state = object_move_area;
constexpr uint32_t object_move_state_size = 2002;

// The property masks: entry 0 the object's, entries 1..32 the parts'. A
// clear bit is a property the move animates, a set bit one it leaves
// alone. Object bits: 0 position, 1 rotation. Part bits: 0 position,
// 1 rotation, 2 active, 3 colour, 4 transparency, 5 light, 6 uv, 7 glow,
// 8 lighting, 9 texture.
constexpr uint32_t object_move_mask_count = 33;
constexpr uint16_t object_move_position_bit = 0x0001;
constexpr uint16_t object_move_rotation_bit = 0x0002;

}  // namespace tavrin
