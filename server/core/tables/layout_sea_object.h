// server/core/tables/layout_sea_object.h: the SEA_OBJECT row (128 bytes): an
// object that moved into an area and is watched by the sea pass.
//
// Bytes not named here are kept as read (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/tables/row_layout.h"

namespace tavrin {

#define TAVRIN_SEA_OBJECT_FIELDS(FIELD)              \
  FIELD(sea_object_id, 0, 4, "id") /* u32 */          \
  FIELD(sea_object_counter, 4, 4, "counter") /* i32 */
TAVRIN_ROW_LAYOUT(sea_object, table_sea_object, sea_object_row_size, 128, TAVRIN_SEA_OBJECT_FIELDS)

// The counter of a new row.
constexpr int32_t sea_object_new_counter = 60;

}  // namespace tavrin
