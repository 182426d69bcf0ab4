// The local float form of world positions: conversions to and from the
// integer forms, distances and the wrap into the area.
#include <bit>
#include <cmath>
#include <cstdint>

#include "foundation/program_error.h"
#include "geometry/world_position.h"

namespace tavrin {

namespace {

constexpr float area_span = 65536.0f;
constexpr float two_pow_23 = 8388608.0f;
// The float just below one half.
constexpr float just_below_half = 0.49999997f;

// floor(v) for 0 <= v < 2^23 (v already scaled): v + 2^23 - 0.49999997 at
// extended precision, rounded to f32, leaves floor(v) as the difference of
// the float's bit pattern from that of 2^23; the smallest inputs fall just
// below 2^23 and give -1, which is lifted to 0.
int32_t floor_by_float_trick(long double v) {
  const float f = float(v + two_pow_23 - just_below_half);
  int32_t n = int32_t(std::bit_cast<uint32_t>(f) - std::bit_cast<uint32_t>(two_pow_23));
  if (n < 0) n += 1;
  return n;
}

bool inside_area(float v) { return v >= 0 && v < area_span; }

// The top byte and 24.8 fraction of one axis.
uint32_t encode_axis(uint32_t top_byte, float v) {
  return (top_byte << 24) + uint32_t(scale_by_128(v));
}

// Wraps one coordinate into [0, 65536); returns the whole areas crossed
// (modulo 256) and moves the companion component by the same amount.
uint8_t wrap_axis(float& v, float& companion) {
  if (inside_area(v)) return 0;
  const double turns = std::floor(double(v) / area_span);
  float wrapped = float(double(v) - turns * area_span);
  double moved = turns * area_span;
  double areas = turns;
  if (wrapped == area_span) {
    wrapped = 0;
    moved += area_span;
    areas += 1;
  }
  v = wrapped;
  companion = float(double(companion) - moved);
  const double area_step = std::fmod(areas, 256.0);
  return uint8_t(int32_t(area_step < 0 ? area_step + 256 : area_step));
}

}  // namespace

int32_t scale_by_128(float v) { return 2 * floor_by_float_trick(128 * (long double)v); }

void encode_world_position(const local_position& local, uint32_t out[3]) {
  if (!inside_area(local.x) || !inside_area(local.y) || !inside_area(local.z))
    program_error("encode_world_position: coordinate outside its area");
  const uint32_t level = uint32_t(int32_t(local.level));
  out[0] = encode_axis(local.area_x, local.x);
  out[1] = encode_axis(local.area_z, local.z);
  out[2] = encode_axis(level, local.y);
}

void fixed24_8_to_vec3(const uint32_t in[3], local_position& out) {
  out.x = float(in[0] & 0xFFFFFF) / 256.0f;
  out.y = float(in[2] & 0xFFFFFF) / 256.0f;
  out.z = float(in[1] & 0xFFFFFF) / 256.0f;
  out.area_x = uint8_t(in[0] >> 24);
  out.area_z = uint8_t(in[1] >> 24);
  out.level = int8_t(int32_t(in[2]) >> 24);
}

void local_to_mm_position(const local_position& local, mm_position& out) {
  out.x = floor_by_float_trick(local.x) + (int32_t(local.area_x) << 16);
  out.up = floor_by_float_trick(local.y) + int32_t(uint32_t(int32_t(local.level)) << 16);
  out.z = floor_by_float_trick(local.z) + (int32_t(local.area_z) << 16);
}

float local_position_distance(const local_position& a, const local_position& b) {
  mm_position ma, mb;
  local_to_mm_position(a, ma);
  local_to_mm_position(b, mb);
  return mm_position_distance(ma, mb);
}

bool wrap_world_position(local_position& local, vec3& companion) {
  if (!std::isfinite(local.x) || !std::isfinite(local.y) || !std::isfinite(local.z))
    return false;
  local.area_x = uint8_t(local.area_x + wrap_axis(local.x, companion.x));
  local.area_z = uint8_t(local.area_z + wrap_axis(local.z, companion.z));
  local.level = int8_t(uint8_t(uint8_t(local.level) + wrap_axis(local.y, companion.y)));
  return true;
}

bool wrap_world_position_from_origin(local_position& local) {
  vec3 discarded;
  return wrap_world_position(local, discarded);
}

void byte_deltas_to_vec3(const uint8_t a[2], const uint8_t b[2], int8_t level_a,
                         int8_t level_b, vec3& out) {
  const int32_t dx = int8_t(uint8_t(a[0] - b[0]));
  const int32_t dz = int8_t(uint8_t(a[1] - b[1]));
  const int32_t dlevel = int32_t(level_a) - level_b;
  out = {float(dx) * area_span, float(dlevel) * area_span, float(dz) * area_span};
}

uint32_t int_to_biased_key(int32_t v) { return (uint32_t(v) - 0x80000000u) >> 8; }

}  // namespace tavrin
