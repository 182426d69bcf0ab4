// scene/avatar_move_record.h: the 36-byte move record of an avatar, as it
// travels on channel 0 and as the timed entries keep it, and its 14-byte
// pose.
//
// move_pose (14 bytes) and its conversions: geometry/move_pose.h.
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
#include "geometry/move_pose.h"

namespace tavrin {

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

}  // namespace tavrin
