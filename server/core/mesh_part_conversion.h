// server/core/mesh_part_conversion.h: one mesh part of an object page
// carried from an older stored layout to the next.
//
// Object pages hold mesh parts of a fixed size; every layout change of the
// objects grew the part and moved its fields. Each function converts one
// part: the destination is zero-filled first, then the named byte ranges are
// copied, so every byte not listed stays zero. Source and destination must
// not overlap. Pure functions: any thread.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tavrin {

constexpr size_t mesh_part_size_1 = 102;  // OBJECT
constexpr size_t mesh_part_size_2 = 120;  // OBJECT2
constexpr size_t mesh_part_size_3 = 125;  // OBJECT3
constexpr size_t mesh_part_size_4 = 160;  // OBJECT4

// OBJECT to OBJECT2: 0..24 -> 0..24, 25..56 -> 32..63, 57 -> 75,
// 58..61 -> 76..79, 63..77 -> 81..95, 78..101 -> 96..119 (byte 62 dropped).
void convert_record_layout_a(const uint8_t* source, uint8_t* destination);

// OBJECT2 to OBJECT3: 0..22 -> 0..22, 8..21 copied again to 23..36,
// 32..119 -> 37..124 (23..31 dropped).
void convert_record_layout_b(const uint8_t* source, uint8_t* destination);

// OBJECT3 to OBJECT4: 0..21 -> 0..21, 22..36 -> 24..38, 37..124 -> 40..127;
// 128..159 stay zero.
void convert_record_layout_c(const uint8_t* source, uint8_t* destination);

}  // namespace tavrin
