// Quaternion routines of math3d.h: products, interpolation, angles, the
// matrix-to-quaternion step and packing.
#include <cmath>
#include <cstdint>
#include <numbers>

#include "geometry/math3d.h"

namespace tavrin {

namespace {

// Sums of products are formed in this type and rounded to f32 once: the
// product of two floats is exact in double, and the sum keeps 29 bits more
// than the stored float.
using wide = double;

constexpr double pi = std::numbers::pi;

// |v| times this, truncated, is a packed component's magnitude:
// 524287.5 x sqrt 2, so that sqrt(1/2) lands just under 524288.
constexpr double packed_component_factor = 741454.4930826841;
constexpr uint32_t packed_magnitude_limit = 524287;
constexpr uint32_t packed_sign_bit = 0x80000;
constexpr uint32_t packed_field_bits = 20;

// The pitch test of the angle routines: above this the rotation looks
// straight up or down.
constexpr float pole_threshold = 0.4999f;

// Two doubles and four floats worked on together by the vector unit.
using double_pair = double __attribute__((vector_size(16)));
using float_quad = float __attribute__((vector_size(16)));

// The snap of snap_half on a value.
inline float snapped_half(float v) {
  if (v == 0.49999997f) return 0.5f;
  if (v == -0.49999997f) return -0.5f;
  return v;
}

// A product rounded to f32, then snapped.
float snapped_product(float a, float b) {
  return snapped_half(float(wide(a) * b));
}

// Brings a heading taken at a pole into -pi..pi once.
double fold_heading(double heading) {
  if (heading < -pi) heading += 2 * pi;
  if (heading > pi) heading -= 2 * pi;
  return heading;
}

float component(const quat& q, int index) {
  const float c[4] = {q.x, q.y, q.z, q.w};
  return c[index];
}

// The index (0 x, 1 y, 2 z, 3 w) of the largest magnitude, ties to the
// earlier component.
int largest_component(const quat& q) {
  int largest = 0;
  for (int i = 1; i < 4; ++i)
    if (std::fabs(component(q, i)) > std::fabs(component(q, largest))) largest = i;
  return largest;
}

uint64_t packed_field(float v, bool negate) {
  const wide scaled = wide(std::fabs(v)) * packed_component_factor;
  // Truncation, capped; a NaN takes the cap rather than an undefined cast.
  const uint32_t magnitude =
      scaled < packed_magnitude_limit ? uint32_t(scaled) : packed_magnitude_limit;
  const bool negative = (v < 0) != negate && magnitude != 0;
  return uint64_t(magnitude | (negative ? packed_sign_bit : 0));
}

}  // namespace

void snap_half(float* v) { *v = snapped_half(*v); }

void quat_conjugate(const quat& q, quat& out) { out = {-q.x, -q.y, -q.z, q.w}; }

void quat_mul(const quat& a, const quat& b, quat& out) {
  // Two components per double pair, each sum in the order of the Hamilton
  // product's terms (a negated term is added, which rounds the same).
  const double ax = a.x, ay = a.y, az = a.z, aw = a.w;
  const double bx = b.x, by = b.y, bz = b.z, bw = b.w;
  const double_pair xy = aw * double_pair{bx, by} + ax * double_pair{bw, -bz} +
                         ay * double_pair{bz, bw} + az * double_pair{-by, bx};
  const double_pair zw = aw * double_pair{bz, bw} + ax * double_pair{by, -bx} +
                         ay * double_pair{-bx, -by} + az * double_pair{bw, -bz};
  float_quad r{float(xy[0]), float(xy[1]), float(zw[0]), float(zw[1])};
  r = r == 0.49999997f ? float_quad{0.5f, 0.5f, 0.5f, 0.5f} : r;
  r = r == -0.49999997f ? float_quad{-0.5f, -0.5f, -0.5f, -0.5f} : r;
  out = {r[0], r[1], r[2], r[3]};
}

void quat_slerp(const quat& a, const quat& b, float t, quat& out) {
  float d = float(wide(a.x) * b.x + wide(a.y) * b.y + wide(a.z) * b.z + wide(a.w) * b.w);
  const bool opposite = d < 0;
  if (opposite) d = -d;
  double weight_a, weight_b;
  if (d < 0.95f) {
    const float theta = float(acos_f64(d));
    weight_a = std::sin((1 - double(t)) * theta);
    weight_b = std::sin(double(t) * theta);
  } else {
    weight_a = 1 - double(t);
    weight_b = t;
  }
  if (opposite) weight_b = -weight_b;
  quat r{float(weight_a * a.x + weight_b * b.x), float(weight_a * a.y + weight_b * b.y),
         float(weight_a * a.z + weight_b * b.z), float(weight_a * a.w + weight_b * b.w)};
  quat_normalize(r);
  out = r;
}

void quat_from_heading(double heading, quat& out) {
  out = {0.0f, sin_reduced(heading / 2), 0.0f, cos_reduced(heading / 2)};
}

void quat_from_angles(double heading, double pitch, double roll, quat& out) {
  const quat y{0.0f, sin_reduced(heading / 2), 0.0f, cos_reduced(heading / 2)};
  const quat x{sin_reduced(pitch / 2), 0.0f, 0.0f, cos_reduced(pitch / 2)};
  const quat z{0.0f, 0.0f, sin_reduced(roll / 2), cos_reduced(roll / 2)};
  quat yx;
  quat_mul(y, x, yx);
  quat_mul(yx, z, out);
}

void mat3_to_quat(const mat3& matrix, quat& out) {
  const float* m = matrix.m;
  const wide m00 = m[0], m01 = m[1], m02 = m[2], m10 = m[3], m11 = m[4], m12 = m[5],
             m20 = m[6], m21 = m[7], m22 = m[8];
  wide t, q[4];
  if (m22 < 0) {
    if (m00 > m11) {
      t = 1 + m00 - m11 - m22;
      q[0] = t, q[1] = m01 + m10, q[2] = m20 + m02, q[3] = m12 - m21;
    } else {
      t = 1 - m00 + m11 - m22;
      q[0] = m01 + m10, q[1] = t, q[2] = m12 + m21, q[3] = m20 - m02;
    }
  } else if (m00 < -m11) {
    t = 1 - m00 - m11 + m22;
    q[0] = m20 + m02, q[1] = m12 + m21, q[2] = t, q[3] = m01 - m10;
  } else {
    t = 1 + m00 + m11 + m22;
    q[0] = m12 - m21, q[1] = m20 - m02, q[2] = m01 - m10, q[3] = t;
  }
  const wide scale = 0.5 / std::sqrt(t);
  out = {float(q[0] * scale), float(q[1] * scale), float(q[2] * scale), float(q[3] * scale)};
}

double quat_to_heading(const quat& q) {
  const float s = snapped_product(q.x, q.w) - snapped_product(q.z, q.y);
  if (s > pole_threshold) return fold_heading(2 * std::atan2(-double(q.z), double(q.w)));
  if (s < -pole_threshold) return fold_heading(-2 * std::atan2(-double(q.z), double(q.w)));
  const wide yw = snapped_product(q.y, q.w), xz = snapped_product(q.x, q.z);
  const wide yy = snapped_product(q.y, q.y), xx = snapped_product(q.x, q.x);
  return double(std::atan2(2 * (yw + xz), 1 - 2 * (yy + xx)));
}

void quat_to_angles(const quat& q, double& heading, double& pitch, double& roll) {
  const wide xx = snapped_product(q.x, q.x), yy = snapped_product(q.y, q.y),
             zz = snapped_product(q.z, q.z);
  const float s = snapped_product(q.x, q.w) - snapped_product(q.z, q.y);
  if (s > pole_threshold) {
    heading = fold_heading(2 * std::atan2(-double(q.z), double(q.w)));
    pitch = pi / 2;
    roll = 0;
    return;
  }
  if (s < -pole_threshold) {
    heading = fold_heading(-2 * std::atan2(-double(q.z), double(q.w)));
    pitch = -pi / 2;
    roll = 0;
    return;
  }
  const wide xy = snapped_product(q.x, q.y), yw = snapped_product(q.y, q.w),
             xz = snapped_product(q.x, q.z), wz = snapped_product(q.w, q.z);
  heading = double(std::atan2(2 * (yw + xz), 1 - 2 * (yy + xx)));
  pitch = asin_f64(2 * double(s));
  roll = double(std::atan2(2 * (wz + xy), 1 - 2 * (xx + zz)));
}

void pack_rotation(const quat& q, uint64_t& out) {
  const int omitted = largest_component(q);
  const bool negate = component(q, omitted) < 0;
  uint64_t packed = omitted == 3 ? 0 : uint64_t(omitted + 1);
  uint32_t field = 0;
  for (int i = 0; i < 4; ++i) {
    if (i == omitted) continue;
    packed |= packed_field(component(q, i), negate) << (2 + packed_field_bits * field++);
  }
  out = packed;
}

}  // namespace tavrin
