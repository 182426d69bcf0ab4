/*
 * Keeps the avatar fixed to a part by storing its pose in the part's frame and rebuilding the
 * world pose from it. attach_to_platform turns the anchor's slot into an object id and a relative
 * pose; follow_platform looks the part up by that id and overwrites state.place. An attach must
 * therefore follow any movement of the avatar's own, or the next follow undoes it.
 */
#include "scene/movement/platforms.h"

#include "scene/movement/height_limits.h"
#include "scene/movement/part_transforms.h"
#include "scene/movement/steering.h"

namespace tavrin {

void follow_platform(own_movement_state& state) {
  platform_anchor& anchor = state.anchor;
  object_part_frame part;
  if (object_part_transform(anchor.object_id, anchor.mesh_part, part) != 0) {
    anchor.anchored = false;
    return;
  }
  point_from_part_frame(part.matrix, anchor.relative_position, state.place.position);
  state.place.area_x = uint8_t(part.area & 0xFF);
  state.place.area_y = uint8_t(part.area >> 8);
  state.place.area_z = part.area_z;
  vec3 unused;
  // The area bytes must be set before this, as wrapping carries into them: x = 65600 becomes 64
  // with area_x one higher.
  wrap_place(state.place, unused);
  quat turned;
  quat_mul(part.rotation, anchor.relative_rotation, turned);
  keep_heading_only(turned);
  state.place.rotation = turned;
  quat_to_mat3(turned, state.place.matrix);
}

void attach_to_platform(own_movement_state& state) {
  platform_anchor& anchor = state.anchor;
  object_part_frame part;
  if (object_part_transform_at(anchor.area, anchor.index, anchor.mesh_part, part) != 0) {
    anchor.anchored = false;
    return;
  }
  anchor.object_id = part.object_id;
  const uint8_t own_area[2] = {state.place.area_x, state.place.area_y};
  const uint8_t object_area[2] = {uint8_t(part.area & 0xFF), uint8_t(part.area >> 8)};
  vec3 shift, relative;
  // The part's matrix works in the object's area, so an avatar at x = 10 one area further east
  // counts as x = 65546.
  byte_deltas_to_vec3(own_area, object_area, state.place.area_z, part.area_z, shift);
  vec3_add(state.place.position, shift, relative);
  point_into_part_frame(part.matrix, relative, anchor.relative_position);
  quat inverse;
  quat_conjugate(part.rotation, inverse);
  // The inverse of the product in follow_platform: part rotation times this gives the own rotation
  // back.
  quat_mul(inverse, state.place.rotation, anchor.relative_rotation);
}

}  // namespace tavrin
