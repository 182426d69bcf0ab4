// server/world/seat_positions.h: absolute places of objects and of avatars
// seated on them.
//
// An absolute object position is three u32, each the area byte (the signed
// level for z) over 16 bits of millimetres: x = area x << 16 | x mm,
// y = area y << 16 | y mm, z = level << 16 | height mm.
//
// compute_absolute_move runs on the world thread inside its transaction,
// and on the relay and voice threads with the session lock released (its
// database reads take the database lock, which always comes before the
// session lock).
#pragma once
#include <array>
#include <cstdint>

#include "geometry/math3d.h"

namespace tavrin {

using absolute_object_position = std::array<uint32_t, 3>;

// From an object's area (x in the low byte), level and position offsets in
// the stored order (x mm, height mm, y mm).
absolute_object_position absolute_position(uint16_t area, int8_t level, const uint16_t offsets[3]);

// The area (x in the low byte) and the level of an absolute position.
uint16_t absolute_position_area(const absolute_object_position& position);
int8_t absolute_position_level(const absolute_object_position& position);

// The fields of an avatar's move record that a seat resolves: its place in
// 24.8 fixed point (area or level in the top byte, then millimetres and
// 1/256 mm), the seat offsets on the carrier's mesh part in millimetres,
// and the carrier.
struct seated_move {
  uint32_t x = 0;
  uint32_t y = 0;
  int32_t z = 0;
  int16_t seat_x = 0, seat_y = 0, seat_z = 0;
  uint32_t carrier_id = 0;
  uint8_t carrier_part = 0;
  uint8_t carrier_flags = 0;  // bits 1 and 2: never resolved
};

// The row-vector matrix of a packed rotation followed by a translation.
mat4 placed_rotation(uint64_t packed, float tx, float ty, float tz);

// A seat (x, height, y offsets in millimetres) on a mesh part (the 160-byte
// part record of the object's pages): the point transformed by the part's
// own placement and then by `carrier`.
vec4 seat_on_part(const uint8_t* part, const mat4& carrier, int16_t seat_x, int16_t seat_y,
                  int16_t seat_z);

// Millimetres truncated toward zero, placed above the 8 fraction bits of a
// 24.8 value whose top byte is `high`.
uint32_t fixed_24_8(uint32_t high, float millimetres);

// Resolves a seat on an object into the absolute place of the avatar: the
// seat offsets (x, height, y) transformed by the carrier part's matrix and
// then the carrier object's, truncated to whole millimetres. 0 when the
// move has no carrier (unchanged) or was resolved; -1 when it cannot be
// (flags 1 or 2, an attachment carrier, a missing object or mesh part).
int32_t compute_absolute_move(seated_move& move);

}  // namespace tavrin
