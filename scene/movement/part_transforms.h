// scene/movement/part_transforms.h: where the parts of an object in view
// are now, found by object id or by object slot, and points and directions
// taken into a part's frame.
//
// A part's matrix maps part millimetres to the millimetres of the object's
// area (row vectors, translation in the fourth row); its layer is the
// object's. The mesh part number's low byte is the part.
//
// Render thread only (reads the objects in view; the object map takes its
// own lock).
#pragma once
#include <cstdint>

#include "geometry/math3d.h"

namespace tavrin {

struct object_part_frame {
  uint16_t area = 0;
  int8_t area_z = 0;
  uint32_t object_id = 0;
  mat4 matrix;
  quat rotation;
};

// 0 with the part's place, or -1 with zeroed outputs when the object or the
// part is not in view.
int32_t object_part_transform(uint32_t object_id, int32_t mesh_part, object_part_frame& out);
// The same for the slot {area, index}, which also gives the object id.
int32_t object_part_transform_at(uint16_t area, uint16_t index, int32_t mesh_part, object_part_frame& out);

// The inverse of the matrix applied to a point: translation removed, then
// the inverse rotation (the projection on the three axes when the part is
// not scaled).
void point_into_part_frame(const mat4& matrix, const vec3& point, vec3& out);
// A vector taken into the frame the same way, without the translation.
void direction_into_part_frame(const mat4& matrix, const vec3& vector, vec3& out);
// The point placed by the matrix (w = 1).
void point_from_part_frame(const mat4& matrix, const vec3& point, vec3& out);

// The object's absolute 24.8 world position (east, north, up) and packed
// rotation (a driven vehicle's from its latest move record); -1 and zeros
// when it is not in view.
int32_t object_world_pose(uint32_t object_id, uint32_t position[3], uint64_t& rotation);

}  // namespace tavrin
