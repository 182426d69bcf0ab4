// scene/movement/position_record.h: the in-memory place of an avatar, a
// vehicle or the camera.
//
// position: millimetres inside the area (x east, y up, z north), each kept
// in [0, 65536) by wrap_world_position; rotation: a unit quaternion;
// matrix: the 3 x 3 rotation, always rebuilt from the quaternion; area_x,
// area_y: the area bytes of the 256 x 256 grid; area_z: the signed
// vertical layer (65536 mm each).
//
// Plain value type: any thread.
#pragma once
#include <cstdint>

#include "geometry/math3d.h"
#include "geometry/world_position.h"

namespace tavrin {

struct position_record {
  vec3 position;
  quat rotation{0, 0, 0, 1};
  mat3 matrix{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
  uint8_t area_x = 0;
  uint8_t area_y = 0;
  int8_t area_z = 0;
};

// The record's place in the geometry library's local form, and back (the
// rotation of `out` is kept).
inline local_position local_of(const position_record& record) {
  local_position local;
  local.x = record.position.x;
  local.y = record.position.y;
  local.z = record.position.z;
  local.area_x = record.area_x;
  local.area_z = record.area_y;
  local.level = record.area_z;
  return local;
}

inline void set_place(position_record& out, const local_position& local) {
  out.position = {local.x, local.y, local.z};
  out.area_x = local.area_x;
  out.area_y = local.area_z;
  out.area_z = local.level;
}

}  // namespace tavrin
