// Vector routines of math3d.h.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "geometry/math3d.h"

namespace tavrin {

namespace {

// Sums of products are formed in this type and rounded to f32 once: the
// product of two floats is exact in double, and the sum keeps 29 bits more
// than the stored float.
using wide = double;

constexpr float two_pow_23 = 8388608.0f;

wide dot_wide(const vec3& a, const vec3& b) {
  return wide(a.x) * b.x + wide(a.y) * b.y + wide(a.z) * b.z;
}

// The nearest integer of p, halves to even: p plus (or, when negative,
// minus) 2^23 in single precision leaves the rounded magnitude in the low 23
// bits of the float.
int32_t round_half_even(float p) {
  if (std::isnan(p)) return 0;
  if (std::fabs(p) >= two_pow_23) {
    if (p >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
    if (p <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return int32_t(p);  // already a whole number
  }
  const bool negative = p < 0;
  const float shifted = negative ? p - two_pow_23 : p + two_pow_23;
  const int32_t magnitude = int32_t(std::bit_cast<uint32_t>(shifted) & 0x7FFFFF);
  // 2^23 itself (from a product that rounds up to it) has zero low bits.
  const int32_t value = std::fabs(shifted) == 2 * two_pow_23 ? 8388608 : magnitude;
  return negative ? -value : value;
}

}  // namespace

void vec2_add(const vec2& a, const vec2& b, vec2& out) { out = {a.x + b.x, a.y + b.y}; }

void vec2_scale(const vec2& v, float s, vec2& out) { out = {v.x * s, v.y * s}; }

void vec3_add(const vec3& a, const vec3& b, vec3& out) {
  out = {a.x + b.x, a.y + b.y, a.z + b.z};
}

void vec3_sub(const vec3& a, const vec3& b, vec3& out) {
  out = {a.x - b.x, a.y - b.y, a.z - b.z};
}

void vec3_scale(const vec3& v, float s, vec3& out) { out = {v.x * s, v.y * s, v.z * s}; }

double vec3_dot(const vec3& a, const vec3& b) { return double(dot_wide(a, b)); }

void vec3_cross(const vec3& a, const vec3& b, vec3& out) {
  out = {float(wide(a.y) * b.z - wide(a.z) * b.y), float(wide(a.z) * b.x - wide(a.x) * b.z),
         float(wide(a.x) * b.y - wide(a.y) * b.x)};
}

float vec3_length(const vec3& v) { return float(std::sqrt(dot_wide(v, v))); }

double vec3_length_squared(const vec3& v) { return double(dot_wide(v, v)); }

void vec3_normalize(vec3& v) { vec3_normalize_to(v, v); }

void vec3_normalize_to(const vec3& v, vec3& out) {
  const float length = vec3_length(v);
  const wide scale = 1 / wide(length);
  if (length == 0 || !std::isfinite(float(scale))) {
    out = v;
    return;
  }
  out = {float(v.x * scale), float(v.y * scale), float(v.z * scale)};
}

bool solve_quadratic_min_root(double a, double b, double c, float limit, float& t) {
  t = 0;
  const wide d = wide(b) * b - 4 * wide(a) * c;
  if (d < 0) return false;
  const wide q = -0.5 * (b + (b < 0 ? -1 : 1) * std::sqrt(d));
  float r0 = float(q / a), r1 = float(c / q);
  if (std::isnan(r0) || std::isnan(r1)) return false;
  if (r1 < r0) std::swap(r0, r1);
  if (limit < r0 || r1 < 0) return false;
  t = r0 < 0 ? 0 : r0;
  return true;
}

void vec3_lerp(const vec3& a, const vec3& b, float t, vec4& out) {
  const wide u = 1 - wide(t);
  out = {float(a.x * u + wide(b.x) * t), float(a.y * u + wide(b.y) * t),
         float(a.z * u + wide(b.z) * t), 0.0f};
}

void vec3_to_frame_coords(const vec3& p, const mat34& frame, vec3& out) {
  const wide d[3] = {wide(p.x) - frame.t.x, wide(p.y) - frame.t.y, wide(p.z) - frame.t.z};
  float result[3];
  for (int i = 0; i < 3; ++i)
    result[i] = float(d[0] * frame.r[i * 3] + d[1] * frame.r[i * 3 + 1] + d[2] * frame.r[i * 3 + 2]);
  out = {result[0], result[1], result[2]};
}

void vec4_add(const vec4& a, const vec4& b, vec4& out) {
  out = {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w};
}

void vec4_sub(const vec4& a, const vec4& b, vec4& out) {
  out = {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w};
}

void vec4_scale(const vec4& v, float s, vec4& out) {
  out = {v.x * s, v.y * s, v.z * s, v.w * s};
}

void vec3_to_hundredths(const vec3& v, int32_t out[3]) {
  const float p[3] = {v.x * 100.0f, v.y * 100.0f, v.z * 100.0f};
  for (int i = 0; i < 3; ++i) out[i] = round_half_even(p[i]);
}

float i16vec3_distance(const int16_t a[3], const int16_t b[3]) {
  wide sum = 0;
  for (int i = 0; i < 3; ++i) {
    const wide d = wide(a[i]) - b[i];
    sum += d * d;
  }
  return float(std::sqrt(sum));
}

}  // namespace tavrin
