/*
 * Fills a shape record with start values and lays a stored shape of either layout over them.
 */
#include "avatars/shape_defaults.h"

#include <cstring>

namespace tavrin {

static_assert(old_shape_record_size == 4 + shape_joint_count * sizeof(mat4));

void init_shape_record(shape_record& shape) {
  shape = shape_record{};
  shape.scale = 1.0f;
  for (mat4& joint : shape.joints) mat4_identity(joint);
}

bool convert_shape_record(const uint8_t* stored, size_t length, shape_record& shape) {
  init_shape_record(shape);
  if (length > shape_record_size) return false;
  if (length == old_shape_record_size) {
    // Copied field by field because the older layout lacks the size factor, which therefore keeps
    // its start value of 1.0.
    std::memcpy(&shape.shape_kind, stored, sizeof shape.shape_kind);
    std::memcpy(shape.joints, stored + 4, sizeof shape.joints);
    return true;
  }
  std::memcpy(static_cast<void*>(&shape), stored, length);
  return true;
}

}  // namespace tavrin
