// scene/movement/object_contacts.h: the own avatar's sweep against the
// collision meshes of one object slot of the areas in view.
//
// Render thread only (reads the collision area table).
#pragma once
#include <cstdint>

#include "scene/movement/ellipsoid_sweep.h"
#include "scene/movement/position_record.h"

namespace tavrin {

struct object_contact {
  bool found = false;
  float time = 0;
  vec3 normal;  // unit space
  vec3 point;   // millimetres, in the own area's frame
  uint8_t material = 0;
  int32_t mesh_part = 0;
};

// Sweeps the avatar at `place` with `velocity` (mm/s) for at most `time`
// seconds against every active part with a collision mesh of the slot
// {area, index}. In the first pass a closed mesh that holds the avatar
// answers at once: time 0, material 1. In the second pass triangles of
// material 1 are passed over. `time` becomes the contact's time when one
// is found.
object_contact sweep_object_slot(const position_record& place, const vec3& velocity, uint16_t area,
                                 uint16_t index, bool second_pass, float& time);

}  // namespace tavrin
