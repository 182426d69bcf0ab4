// inventory/body_mesh.h: the mesh container (mesh/mesh_blob_layout.h,
// version 1) of a default body part, built from its body_arrays.
//
// One material group in the 21-byte form; every polygon a triangle of
// three consecutive corners, with texture coordinates for each corner; the
// points in centimetres (rounded to the nearest), one skin record per
// point; the header's u32 at byte 1 is 2000. The first u of each
// triangle's first corner, truncated, must name group 0. The blob must pass
// mesh_blob_check; its weight (mesh_blob_weight) is stored at byte 5.
// A failure is a program error: the data are the program's own.
#pragma once
#include <cstdint>
#include <vector>

#include "inventory/body_arrays.h"

namespace tavrin {

struct body_mesh {
  std::vector<uint8_t> blob;
  uint32_t weight = 0;
};

body_mesh build_body_mesh(const body_arrays& arrays);

}  // namespace tavrin
