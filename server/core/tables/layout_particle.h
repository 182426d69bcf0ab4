// server/core/tables/layout_particle.h: the PARTICLE row (80 bytes): when the
// particle emission of one mesh part of an object or attachment stops.
//
// Bytes not named here are kept as read (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/tables/row_layout.h"

namespace tavrin {

#define TAVRIN_PARTICLE_FIELDS(FIELD)                    \
  FIELD(particle_due, 0, 8, "dtf") /* FILETIME, i64 */    \
  FIELD(particle_object, 8, 4, "id") /* u32 */            \
  FIELD(particle_mesh_number, 12, 4, "mesh_nr") /* i32 */
TAVRIN_ROW_LAYOUT(particle, table_particle, particle_row_size, 80, TAVRIN_PARTICLE_FIELDS)

}  // namespace tavrin
