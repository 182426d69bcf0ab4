/*
 * Derives each joint's second matrix from the input list alone, so a parent may stand before or
 * after its child.
 */
#include "geometry/object_matrix.h"

#include "foundation/program_error.h"

namespace tavrin {

bool build_object_matrix(std::span<const joint_matrix_record> joints, std::span<mat4> out) {
  if (out.size() < joints.size()) program_error("build_object_matrix: the output is shorter than the joint list");
  for (mat4& m : out) m = mat4{};
  for (size_t i = 0; i < joints.size(); ++i) {
    const int32_t parent = joints[i].parent;
    // Checked joint by joint: on failure, entries before the bad one already hold results.
    if (parent != -1 && (parent < 0 || size_t(parent) >= joints.size())) return false;
    mat4 inverse;
    mat4_invert(joints[i].matrix, inverse);
    if (parent == -1)
      out[i] = inverse;
    else
      mat4_mul(inverse, joints[size_t(parent)].matrix, out[i]);
  }
  return true;
}

}  // namespace tavrin
