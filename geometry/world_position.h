// geometry/world_position.h: distances between world positions.
//
// The world is 256 x 256 areas of 65536 mm with 256 levels. A 24.8 world
// position is three u32 in the order (x, z, up): the area (or the signed
// level) in the top byte, millimetres in the next 16 bits and 8 fraction
// bits. The millimetre form is three i32 in the order (x, up, z), the
// horizontal values 24-bit quantities (area byte over 16 bits of mm).
// Horizontal axes wrap around the world's edge: their distance is the
// circular one over 24 bits; the up axis does not wrap.
//
// Plain value arithmetic: any thread.
#pragma once
#include <cstdint>

namespace tavrin {

struct mm_position {
  int32_t x = 0, up = 0, z = 0;
};

// (x, z, up) in 24.8 to (x, up, z) in millimetres: x and z shifted right 8
// unsigned, up shifted right 8 arithmetic (a negative level stays negative).
void fixed_to_int_shr8(const uint32_t in[3], mm_position& out);

// The circular distance of two 24-bit horizontal values.
uint32_t wrapped_axis_distance(int32_t a, int32_t b);

// Metres between two millimetre positions, rounded to f32.
float mm_position_distance(const mm_position& a, const mm_position& b);
// Whole centimetres (truncated) between two millimetre positions.
int32_t mm_position_distance_cm(const mm_position& a, const mm_position& b);

// Centimetres between two 24.8 positions.
int32_t world_position_distance(const uint32_t a[3], const uint32_t b[3]);
// Metres between two 24.8 positions.
float fixed_position_distance(const uint32_t a[3], const uint32_t b[3]);

}  // namespace tavrin
