// server/core/tables/layout_locked_meshes.h: the LOCKED_MESHES row (12 bytes): a mesh
// of an object locked by a session.
//
// Bytes not named here are kept as read (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/tables/row_layout.h"

namespace tavrin {

#define TAVRIN_LOCKED_MESHES_FIELDS(FIELD)              \
  FIELD(locked_mesh_object, 0, 4, "id") /* u32 */       \
  FIELD(locked_mesh_number, 4, 4, "mesh_nr") /* u32 */  \
  FIELD(locked_mesh_session, 8, 4, "session") /* u32 */
TAVRIN_ROW_LAYOUT(locked_meshes, table_locked_meshes, locked_mesh_size, 12, TAVRIN_LOCKED_MESHES_FIELDS)

}  // namespace tavrin
