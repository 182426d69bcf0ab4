// server/core/tables/mesh_part_conversion.h: one mesh part of an object page
// carried from an older stored layout to the next.
//
// Object pages hold mesh parts of a fixed size; every layout change of the
// objects grew the part and moved its fields. Each function converts one
// part: the destination is zero-filled first, then its byte moves are
// copied, so every byte not listed stays zero. Source and destination must
// not overlap. Pure functions: any thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "server/core/tables/byte_moves.h"

namespace tavrin {

constexpr size_t mesh_part_size_1 = 102;  // OBJECT
constexpr size_t mesh_part_size_2 = 120;  // OBJECT2
constexpr size_t mesh_part_size_3 = 125;  // OBJECT3
constexpr size_t mesh_part_size_4 = 160;  // OBJECT4

// OBJECT to OBJECT2 (byte 62 dropped).
inline constexpr byte_move mesh_part_moves_a[] = {
    {0, 0, 25}, {25, 32, 32}, {57, 75, 1}, {58, 76, 4}, {63, 81, 15}, {78, 96, 24}};
void convert_record_layout_a(const uint8_t* source, uint8_t* destination);

// OBJECT2 to OBJECT3: bytes 8..21 are copied twice; 23..31 are dropped.
inline constexpr byte_move mesh_part_moves_b[] = {{0, 0, 23}, {8, 23, 14}, {32, 37, 88}};
void convert_record_layout_b(const uint8_t* source, uint8_t* destination);

// OBJECT3 to OBJECT4: 128..159 stay zero.
inline constexpr byte_move mesh_part_moves_c[] = {{0, 0, 22}, {22, 24, 15}, {37, 40, 88}};
void convert_record_layout_c(const uint8_t* source, uint8_t* destination);

}  // namespace tavrin
