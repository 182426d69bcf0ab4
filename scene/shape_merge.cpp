/*
 * Merges one item's shape into the assembled one, joint by joint.
 */
#include "scene/shape_merge.h"

namespace tavrin {

void merge_shape_record(shape_record& assembled, const shape_record& item) {
  if (assembled.scale == 1.0f) assembled.scale = item.scale;
  for (uint32_t j = 0; j < shape_joint_count; ++j)
    merge_joint_shape(assembled.joints[j], item.joints[j]);
  // Here a non-zero entry of the item overwrites, so the last item to set an entry keeps it,
  // unlike the scale and the joints.
  for (int i = 0; i < 16; ++i)
    if (item.physics.m[i] != 0.0f) assembled.physics.m[i] = item.physics.m[i];
}

void merge_joint_shape(mat4& assembled, const mat4& item) {
  for (int row = 0; row < 3; ++row) {
    const int diagonal = row * 4 + row, offset = row * 4 + 3;
    if (assembled.m[diagonal] == 1.0f) assembled.m[diagonal] = item.m[diagonal];
    if (assembled.m[offset] == 0.0f) assembled.m[offset] = item.m[offset];
  }
}

}  // namespace tavrin
