// server/core/tables/layout_vehic.h: the VEHIC row (4 bytes): an object that is a
// vehicle.
#pragma once
#include <cstdint>

#include "server/core/tables/row_layout.h"

namespace tavrin {

#define TAVRIN_VEHIC_FIELDS(FIELD) FIELD(vehic_object, 0, 4, "id") /* u32 */
TAVRIN_ROW_LAYOUT(vehic, table_vehic, vehic_row_size, 4, TAVRIN_VEHIC_FIELDS)

}  // namespace tavrin
