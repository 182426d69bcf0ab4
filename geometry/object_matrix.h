// geometry/object_matrix.h: the second matrices of a joint list: for each
// joint the inverse of its matrix, times its parent's matrix when it has a
// parent. Used for the built-in bodies and for rigged meshes.
//
// Pure function: any thread.
#pragma once
#include <cstdint>
#include <span>

#include "geometry/math3d.h"

namespace tavrin {

struct joint_matrix_record {
  uint32_t joint = 0;
  int32_t parent = -1;  // index in the list, -1 for a root
  mat4 matrix;
};

// Fills out[0..joints.size()) (out must be as long); false when a parent
// index is not -1 and not below the count (nothing trustworthy is written).
bool build_object_matrix(std::span<const joint_matrix_record> joints, std::span<mat4> out);

}  // namespace tavrin
