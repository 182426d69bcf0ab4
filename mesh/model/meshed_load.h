// mesh/model/meshed_load.h: loading a mesh container into the editable
// model.
//
// The loader appends to what the model holds: the container's points,
// polygons and materials are numbered after the model's own, its points are
// placed with an offset kept inside the coordinate limits, and a group whose
// keys and parameters equal an existing material shares it. The container
// is checked first (mesh_blob_check) and every limit is tested before the
// model changes, so a refused load (-1) leaves the model as it was.
#pragma once
#include <cstdint>

#include "mesh/model/meshed_model.h"

namespace tavrin {

// Empties the model, then loads the container at offset (0, 0, 0).
int32_t meshed_open_blob(meshed_model& m, const uint8_t* blob, uint32_t length);
// 0 when the container was added, -1 when it was refused.
int32_t meshed_load_blob(meshed_model& m, const uint8_t* blob, uint32_t length, meshed_position offset);

}  // namespace tavrin
