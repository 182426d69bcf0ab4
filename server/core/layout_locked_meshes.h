// server/core/layout_locked_meshes.h: the LOCKED_MESHES row (12 bytes): a mesh
// of an object locked by a session.
//
// Named offsets and sizes of the fields the server reads and writes;
// bytes not named here are kept as read. The row_field lists are checked
// against the schema text by the row-layout test (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/row_layout.h"

namespace tavrin {

enum : uint32_t {
  locked_mesh_object = 0,    // u32
  locked_mesh_number = 4,    // u32
  locked_mesh_session = 8,   // u32
  locked_mesh_size = 12,
};

inline constexpr row_field locked_meshes_fields[] = {
    {"id", locked_mesh_object, 4},
    {"mesh_nr", locked_mesh_number, 4},
    {"session", locked_mesh_session, 4},
};

static_assert(catalogue_record_size(table_locked_meshes) == locked_mesh_size);

}  // namespace tavrin
