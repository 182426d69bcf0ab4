// geometry/move_pose.h: the 14-byte pose of an avatar's move record, and
// its packing from and unpacking to a local position and rotation. The one
// copy of this conversion: the movement steps, the timed entries and the
// client core's login, teleport and goodbye all use it.
//
// move_pose (14 bytes, little-endian): three u32 world coordinates in the
// order east, north, up, each the area byte (the signed level on up) over
// millimetres x 256; then the i16 heading, 65536 per turn.
//
// Two roundings of the heading exist, and both are kept on purpose:
//   heading_units          the movement step's: the heading (-pi..pi) of
//                          any rotation, truncated toward zero (pi packs to
//                          -32768); the move records compare it bit for bit
//                          from frame to frame
//   rounded_heading_units  the client core's (login place, goodbye place):
//                          2 atan2(y, w) of a pure-heading rotation taken
//                          in [0, 2 pi) and rounded to the nearest unit
// They differ by at most one unit (1/65536 turn).
//
//   pack_move_pose    the place wrapped into the area grid, its 24.8 world
//                     words and the given heading; false, with a zero pose,
//                     for a place that is not finite
//   unpack_move_pose  the position from the low 24 bits / 256 of each word,
//                     the area bytes and the signed level from the top
//                     bytes; the rotation is the pure heading of the i16
//                     heading (2 pi / 65536 a unit)
//
// Plain values: any thread.
#pragma once
#include <array>
#include <cstdint>

#include "foundation/bytes.h"
#include "geometry/math3d.h"
#include "geometry/world_position.h"

namespace tavrin {

constexpr size_t move_pose_size = 14;

// Radians to the i16 heading (65536 / 2 pi) and back.
constexpr double heading_units_per_radian = 10430.378350470453;
constexpr double radians_per_heading_unit = 9.587379924285257e-05;

struct move_pose {
  std::array<uint32_t, 3> world{};  // east, north, up
  int16_t heading = 0;
};

inline move_pose read_move_pose(const uint8_t* bytes) {
  move_pose pose;
  for (size_t i = 0; i < 3; ++i) pose.world[i] = get_u32le(bytes + 4 * i);
  pose.heading = int16_t(get_u16le(bytes + 12));
  return pose;
}

inline void write_move_pose(const move_pose& pose, uint8_t* bytes) {
  for (size_t i = 0; i < 3; ++i) put_u32le(bytes + 4 * i, pose.world[i]);
  put_u16le(bytes + 12, uint16_t(pose.heading));
}

// The i16 heading of an angle in radians: truncated toward zero, then taken
// modulo 65536 (pi packs to -32768).
inline int16_t heading_units(double radians) {
  const double units = radians * heading_units_per_radian;
  if (!(units > -2147483648.0 && units < 2147483648.0)) return 0;
  return int16_t(uint16_t(uint32_t(int32_t(units))));
}

// The heading of a pure-heading rotation rounded to the nearest unit (0 for
// a rotation with no finite heading).
int16_t rounded_heading_units(const quat& rotation);

bool pack_move_pose(const local_position& place, int16_t heading, move_pose& out);
void unpack_move_pose(const move_pose& in, local_position& place, quat& rotation);

}  // namespace tavrin
