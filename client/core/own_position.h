// client/core/own_position.h: the own avatar's position records.
//
// own_position_record is the 67-byte position that the movement step moves
// the avatar to: 0 x, 4 y, 16 z floats (millimetres in the area, y up),
// 12 rotation quaternion (x, y, z, w), 28 the 3 x 3 axes, 64 area x, 65
// area z, 66 the mode byte. It is kept as a struct; the byte form exists
// only where it travels.
//
//   set_own_position    the record becomes the target and the changed flag
//                       is set; in the chat edition x and z first move by a
//                       random -500..500 mm each and the position is wrapped
//                       into the area grid (a non-finite coordinate keeps
//                       the last good target)
//   reset_own_position  the default place: (32768, 0, 32768), no rotation,
//                       identity axes, mode 2
//
// Once the program's assembly binds own_position_hooks, the own avatar's
// movement step keeps the one place of the own avatar and this file only
// hands over to it: copy_own_position reads the movement's published place
// (current and target alike, never changed), place_own_avatar and
// reset_own_position put the avatar there at once (the login's place, the
// module reset), and set_own_position (the server's teleport) becomes a
// teleport request that the next movement step carries out or refuses.
// Unbound (tests of this library), the records below are kept here.
//
// Threads: under the position lock; any thread.
#pragma once
#include <cstdint>
#include <functional>

namespace tavrin {

struct own_position_record {
  float x = 0, y = 0, z = 0;
  float rotation[4] = {0, 0, 0, 1};
  float axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  uint8_t area_x = 0, area_z = 0;
  uint8_t mode = 0;
};

struct own_position_state {
  own_position_record current;
  own_position_record target;
  bool changed = false;
};

// The hand-over to the movement step (all three set, or none).
struct own_position_hooks {
  void (*read)(own_position_record& out) = nullptr;
  void (*place)(const own_position_record& record) = nullptr;
  void (*request_teleport)(const own_position_record& record) = nullptr;
};
void set_own_position_hooks(const own_position_hooks& hooks);

own_position_state copy_own_position();
// Both the current and the target copies (the login's place).
void place_own_avatar(const own_position_record& record);
// false when the position was refused (non-finite).
bool set_own_position(const own_position_record& record);
void reset_own_position();
// The default place itself.
own_position_record default_own_position();
// Random offsets of the chat edition (tests fix them).
void set_position_offset_source(std::function<int32_t()> source);

// The 16-byte place of a move record (x u32, y u32, z i32 in 24.8, heading
// u16, motion u16) as a position record (geometry/move_pose.h).
own_position_record position_from_place(const uint8_t place[16]);
// The inverse: the record's place as the 16 bytes of a move record (heading
// from the rotation about the vertical axis, rounded to the nearest unit,
// motion 0). A position outside
// the area is wrapped into the grid first; a non-finite one packs as zeros.
void pack_move_record(const own_position_record& record, uint8_t place[16]);

}  // namespace tavrin
