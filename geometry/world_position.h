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
// The local form is a float position in millimetres inside one area (each
// coordinate kept in 0 <= v < 65536 by wrap_world_position) with its area
// bytes and level. Inputs come first and the result record last.
//
// Plain value arithmetic: any thread.
#pragma once
#include <cstdint>

#include "geometry/math3d.h"

namespace tavrin {

// x east, y up, z north, in millimetres inside the area (area_x, area_z) on
// `level`.
struct local_position {
  float x = 0, y = 0, z = 0;
  uint8_t area_x = 0, area_z = 0;
  int8_t level = 0;
};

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

// 2 x floor(128 v) for 0 <= v < 65536, by the float 2^23 trick (nothing is
// promised for other values).
int32_t scale_by_128(float v);
// The 24.8 form (x, z, up) of a local position. A coordinate outside
// [0, 65536) (a NaN included) is a program error: callers holding positions
// that came from outside wrap them with wrap_world_position first.
void encode_world_position(const local_position& local, uint32_t out[3]);
// The inverse of encode_world_position: the low 24 bits / 256 of each
// value, the top bytes as areas and (signed) level.
void fixed24_8_to_vec3(const uint32_t in[3], local_position& out);
// The millimetre form (x, up, z): the whole millimetres of each coordinate
// (taken by the same float trick) over the area bytes or the signed level.
void local_to_mm_position(const local_position& local, mm_position& out);
// Metres between two local positions.
float local_position_distance(const local_position& a, const local_position& b);

// Brings x, then z, then y into [0, 65536), moving the area bytes (modulo
// 256) and the level by as many whole areas as the coordinate crossed, in
// one step for any finite value. Every change is applied to the same
// component of `companion`, a second point kept in the same local frame. A
// value that lands on 65536 exactly (a tiny negative one) becomes 0 in the
// next area. A non-finite coordinate refuses the whole wrap: false, with
// the position and the companion unchanged; true otherwise.
bool wrap_world_position(local_position& local, vec3& companion);
// The same with no companion point.
bool wrap_world_position_from_origin(local_position& local);

// Millimetres from area b to area a: the area byte differences (x, z) taken
// as signed 8-bit values and the level difference, each times 65536.
void byte_deltas_to_vec3(const uint8_t a[2], const uint8_t b[2], int8_t level_a,
                         int8_t level_b, vec3& out);
// (v - 2^31) >> 8 unsigned: a 24-bit key whose unsigned order is the signed
// order of v.
uint32_t int_to_biased_key(int32_t v);

}  // namespace tavrin
