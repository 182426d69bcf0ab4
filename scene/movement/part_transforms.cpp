/*
 * Resolves an object id or an {area, index} slot to the present matrix and rotation of one part,
 * and converts points and directions between area millimetres and the part's own. The id lookup
 * finds the slot through the object map and then shares the slot lookup. Results are copies of the
 * moment, to be fetched again once objects have moved.
 */
#include "scene/movement/part_transforms.h"

#include "foundation/bytes.h"
#include "scene/moving_objects.h"
#include "scene/movement/vehicle_move_record.h"
#include "scene/object_map.h"
#include "scene/objects_in_view.h"

namespace tavrin {

namespace {

// Null when the area is not in view or the index is past its slots. An empty slot (object id 0) is
// still returned, so callers test the id themselves.
const object_slot* slot_at(uint16_t area, uint16_t index) {
  const area_in_view* found = find_area_in_view(area);
  if (!found || index >= found->slots.size()) return nullptr;
  return &found->slots[index];
}

}  // namespace

int32_t object_part_transform_at(uint16_t area, uint16_t index, int32_t mesh_part, object_part_frame& out) {
  out = {};
  const object_slot* slot = slot_at(area, index);
  // 0x0102 selects part 2; -1 selects part 255, which the size test below refuses for an object
  // with fewer parts.
  const size_t part = size_t(mesh_part & 0xFF);
  if (!slot || slot->object_id == 0 || part >= slot->parts.size()) return -1;
  out.area = area;
  out.area_z = slot->level;
  out.object_id = slot->object_id;
  out.matrix = slot->parts[part].placement;
  out.rotation = slot->parts[part].orientation;
  return 0;
}

int32_t object_part_transform(uint32_t object_id, int32_t mesh_part, object_part_frame& out) {
  out = {};
  uint16_t area = 0, index = 0;
  if (find_object_in_view(object_id, area, index) != 0) return -1;
  // The map and the slots are separate lookups, so the slot must still hold the id asked for; on a
  // mismatch the output already filled is zeroed again.
  if (object_part_transform_at(area, index, mesh_part, out) != 0 || out.object_id != object_id) {
    out = {};
    return -1;
  }
  return 0;
}

void point_into_part_frame(const mat4& matrix, const vec3& point, vec3& out) {
  // The translation goes first because the inverse rotation turns about the part's origin: with an
  // unrotated part at (100, 0, 0), the point (130, 0, 5) becomes (30, 0, 5).
  const vec3 offset{point.x - matrix.m[12], point.y - matrix.m[13], point.z - matrix.m[14]};
  direction_into_part_frame(matrix, offset, out);
}

void direction_into_part_frame(const mat4& matrix, const vec3& vector, vec3& out) {
  // The rotation rows inverted: the projection on the axes for a pure
  // rotation, and still the inverse for a scaled part.
  mat3 rows, inverse;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) rows.m[i * 3 + j] = matrix.m[i * 4 + j];
  mat3_invert(rows, inverse);
  vec3_mul_mat3(vector, inverse, out);
}

void point_from_part_frame(const mat4& matrix, const vec3& point, vec3& out) {
  vec4 placed;
  vec4_mul_mat4({point.x, point.y, point.z, 1.0f}, matrix, placed);
  out = {placed.x, placed.y, placed.z};
}

int32_t object_world_pose(uint32_t object_id, uint32_t position[3], uint64_t& rotation) {
  position[0] = position[1] = position[2] = 0;
  rotation = 0;
  uint16_t area = 0, index = 0;
  if (find_object_in_view(object_id, area, index) != 0) return -1;
  const object_slot* slot = slot_at(area, index);
  if (!slot || slot->object_id != object_id) return -1;
  if (slot->moving && slot->moving->vehicle) {
    // A driven vehicle is where its latest move record puts it.
    const uint8_t* record = slot->moving->vehicle->record.data();
    vehicle_move_position(record, position);
    // The vehicle marker shares this word with the rotation and is cleared, so callers get the
    // packed rotation alone.
    rotation = get_u64le(record + vehicle_move_at::rotations) & ~vehicle_marker_bit;
    return 0;
  }
  for (int i = 0; i < 3; ++i) position[i] = uint32_t(slot->world_position[size_t(i)]);
  rotation = slot->rotation;
  return 0;
}

}  // namespace tavrin
