// graphics/passes/translucent_parts.h: a translucent mesh group of a part
// put on the frame's translucent list. Its camera-space data are taken from
// the group's box: the 8 corners placed by the part's matrix, made relative
// to the camera and turned into the camera-yaw frame of the list; from them
// the box (rounded to whole millimetres), the nearest and farthest
// distances, the yaw extent (angles atan2(-x, z), both -pi when the extent
// wraps round behind the camera) and the footprint points at its first and
// last angle.
//
// Threads: the render thread only.
#pragma once

#include "geometry/math3d.h"
#include "graphics/passes/translucent_list.h"

namespace tavrin {

// Fills the camera-space fields of `record` (box, distances, yaw extent, footprint).
void translucent_part_bounds(const vec3& box_min, const vec3& box_max, const mat4& placement, const vec3& camera,
                             const mat3& yaw, translucent_draw_record& record);

// Appends `record` (kind 0, its draw fields set) with its camera-space data
// from the group's mesh-space box, the camera and the list's yaw frame.
void add_translucent_part(translucent_draw_record record, const vec3& box_min, const vec3& box_max,
                          const vec3& camera);

}  // namespace tavrin
