// scene/avatar_move_record.h: the 36-byte move record of an avatar, as it
// travels on channel 0 and as the timed entries keep it, and its 14-byte
// pose.
//
// move_pose (14 bytes, little-endian): three u32 world coordinates in the
// order east, north, up, each the area byte (the signed level on up) over
// millimetres x 256; then the i16 heading, 65536 per turn, truncated
// toward zero.
//
// Move record:
//    0  14  move_pose of the avatar
//   14   2  u16 animation bits (0 while seated)
//   16  14  seat pose (seated) or the pose relative to the platform: three
//           i16 millimetres east, north, up in the part's frame, then the
//           u64 packed rotation; zeros otherwise
//   30   4  u32 object id of the seat or platform (0: none)
//   34   1  mesh part of the seat or platform
//   35   1  flags: 1 seated, 2 the object runs an animation track, 4 the
//           object moves as a vehicle
//
// Plain values and byte helpers: any thread.
#pragma once
#include <array>
#include <cstdint>

#include "foundation/bytes.h"

namespace tavrin {

constexpr size_t move_pose_size = 14;
constexpr size_t avatar_move_record_size = 36;
using avatar_move_record = std::array<uint8_t, avatar_move_record_size>;

namespace move_record {
constexpr size_t pose = 0;
constexpr size_t animation_bits = 14;
constexpr size_t relative_pose = 16;
constexpr size_t relative_rotation = 22;
constexpr size_t object_id = 30;
constexpr size_t mesh_part = 34;
constexpr size_t flags = 35;
}  // namespace move_record

constexpr uint8_t move_flag_seated = 1;
constexpr uint8_t move_flag_animated = 2;
constexpr uint8_t move_flag_vehicle = 4;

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

}  // namespace tavrin
