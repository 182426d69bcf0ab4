// geometry/shape_record.h: the avatar shape record, the per-joint scales
// and offsets that shape an avatar's body, in its current 10784-byte layout.
// The avatars, the inventory (which converts older stored shapes into this
// layout) and the scene's shape merge all use this one definition. The
// offsets below are the stored layout; the record has no padding.
//
// A value-initialised record is all zero; the neutral shape has size factor
// 1.0, every joint transform the identity and the final block all zero.
#pragma once
#include <cstddef>
#include <cstdint>

#include "geometry/math3d.h"

namespace tavrin {

constexpr uint32_t shape_joint_count = 159;
constexpr uint32_t shape_record_size = 10784;

struct shape_record {
  int32_t shape_kind = 0;
  float scale = 0.0f;                    // the size factor
  uint8_t reserved_a[24] = {};
  mat4 joints[shape_joint_count] = {};   // one per skeleton joint, row order
  uint8_t reserved_b[512] = {};
  mat4 physics = {};                     // the final 4 x 4 block
};

// Byte offsets of the stored layout.
constexpr size_t shape_kind_offset = 0;
constexpr size_t shape_scale_offset = 4;
constexpr size_t shape_joints_offset = 32;
constexpr size_t shape_physics_offset = 10720;

static_assert(sizeof(shape_record) == shape_record_size);
static_assert(offsetof(shape_record, shape_kind) == shape_kind_offset);
static_assert(offsetof(shape_record, scale) == shape_scale_offset);
static_assert(offsetof(shape_record, joints) == shape_joints_offset);
static_assert(offsetof(shape_record, physics) == shape_physics_offset);

}  // namespace tavrin
