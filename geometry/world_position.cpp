/*
 * Measures distances in a world whose horizontal axes wrap around while the up axis does not. The
 * 24.8 functions first reduce both positions to millimetres with fixed_to_int_shr8. All the
 * distance functions then share axis_length and differ in the unit and rounding of the result.
 */
#include "geometry/world_position.h"

#include <cmath>
#include <cstdlib>

namespace tavrin {

namespace {

constexpr uint32_t axis_span = 1u << 24;
constexpr uint32_t half_axis_span = 1u << 23;

// The Euclidean length of the three axis distances, formed at extended
// precision.
long double axis_length(const mm_position& a, const mm_position& b) {
  const float d0 = float(wrapped_axis_distance(a.x, b.x));
  // Widening before the subtraction keeps two far apart levels from overflowing 32 bits.
  const float d1 = float(std::llabs(int64_t(a.up) - b.up));
  const float d2 = float(wrapped_axis_distance(a.z, b.z));
  return std::sqrt((long double)d0 * d0 + (long double)d1 * d1 + (long double)d2 * d2);
}

}  // namespace

void fixed_to_int_shr8(const uint32_t in[3], mm_position& out) {
  out.x = int32_t(in[0] >> 8);
  out.up = int32_t(in[2]) >> 8;
  out.z = int32_t(in[1] >> 8);
}

uint32_t wrapped_axis_distance(int32_t a, int32_t b) {
  // The mask makes the difference modulo 2^24. For a = 16777210 and b = 10 it is 16777200, above
  // half the span, so the way across the edge, 16, is returned.
  const uint32_t d = (uint32_t(a) - uint32_t(b)) & (axis_span - 1);
  return d > half_axis_span ? axis_span - d : d;
}

float mm_position_distance(const mm_position& a, const mm_position& b) {
  return float(axis_length(a, b) * 0.001);
}

int32_t mm_position_distance_cm(const mm_position& a, const mm_position& b) {
  return int32_t(axis_length(a, b) * 0.1);
}

int32_t world_position_distance(const uint32_t a[3], const uint32_t b[3]) {
  mm_position ma, mb;
  fixed_to_int_shr8(a, ma);
  fixed_to_int_shr8(b, mb);
  return mm_position_distance_cm(ma, mb);
}

float fixed_position_distance(const uint32_t a[3], const uint32_t b[3]) {
  mm_position ma, mb;
  fixed_to_int_shr8(a, ma);
  fixed_to_int_shr8(b, mb);
  return mm_position_distance(ma, mb);
}

}  // namespace tavrin
