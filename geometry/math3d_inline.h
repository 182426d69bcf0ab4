// geometry/math3d_inline.h: the hot routines of math3d.h, defined here so a
// caller's compiler can inline them and schedule a batch of them together.
// Included at the end of math3d.h only; the rules of math3d.h hold (sums of
// products in double, each stored component rounded to f32 once).
#pragma once
#include <cmath>
#include <cstdint>
#include <numbers>

namespace tavrin {

namespace math3d_detail {

// Sums of products are formed in this type and rounded to f32 once: the
// product of two floats is exact in double, and the sum keeps 29 bits more
// than the stored float.
using wide = double;
// Two doubles and four floats worked on together by the vector unit.
using double_pair = double __attribute__((vector_size(16)));
using float_quad = float __attribute__((vector_size(16)));

// |v| times this, truncated, is a packed component's magnitude:
// 524287.5 x sqrt 2, so that sqrt(1/2) lands just under 524288.
inline constexpr double packed_component_factor = 741454.4930826841;
inline constexpr uint32_t packed_magnitude_limit = 524287;
inline constexpr uint32_t packed_sign_bit = 0x80000;
inline constexpr uint32_t packed_field_bits = 20;

// 1 / determinant rounded to f32; false when it is not a finite factor (a
// singular matrix).
inline bool inverse_factor(wide determinant, float& factor) {
  if (determinant == 0) return false;
  factor = float(1 / determinant);
  return std::isfinite(factor);
}

// The adjugate (transposed cofactors) of a 4 x 4 matrix in row order, from
// the twelve 2 x 2 minors of its upper and lower row pairs.
inline void adjugate4(const float* f, wide a[16]) {
  const wide m00 = f[0], m01 = f[1], m02 = f[2], m03 = f[3], m10 = f[4], m11 = f[5],
             m12 = f[6], m13 = f[7], m20 = f[8], m21 = f[9], m22 = f[10], m23 = f[11],
             m30 = f[12], m31 = f[13], m32 = f[14], m33 = f[15];
  const wide s0 = m00 * m11 - m10 * m01, s1 = m00 * m12 - m10 * m02, s2 = m00 * m13 - m10 * m03,
             s3 = m01 * m12 - m11 * m02, s4 = m01 * m13 - m11 * m03, s5 = m02 * m13 - m12 * m03;
  const wide c0 = m20 * m31 - m30 * m21, c1 = m20 * m32 - m30 * m22, c2 = m20 * m33 - m30 * m23,
             c3 = m21 * m32 - m31 * m22, c4 = m21 * m33 - m31 * m23, c5 = m22 * m33 - m32 * m23;
  a[0] = m11 * c5 - m12 * c4 + m13 * c3;
  a[1] = -m01 * c5 + m02 * c4 - m03 * c3;
  a[2] = m31 * s5 - m32 * s4 + m33 * s3;
  a[3] = -m21 * s5 + m22 * s4 - m23 * s3;
  a[4] = -m10 * c5 + m12 * c2 - m13 * c1;
  a[5] = m00 * c5 - m02 * c2 + m03 * c1;
  a[6] = -m30 * s5 + m32 * s2 - m33 * s1;
  a[7] = m20 * s5 - m22 * s2 + m23 * s1;
  a[8] = m10 * c4 - m11 * c2 + m13 * c0;
  a[9] = -m00 * c4 + m01 * c2 - m03 * c0;
  a[10] = m30 * s4 - m31 * s2 + m33 * s0;
  a[11] = -m20 * s4 + m21 * s2 - m23 * s0;
  a[12] = -m10 * c3 + m11 * c1 - m12 * c0;
  a[13] = m00 * c3 - m01 * c1 + m02 * c0;
  a[14] = -m30 * s3 + m31 * s1 - m32 * s0;
  a[15] = m20 * s3 - m21 * s1 + m22 * s0;
}

inline float component(const quat& q, int index) {
  const float c[4] = {q.x, q.y, q.z, q.w};
  return c[index];
}

// The index (0 x, 1 y, 2 z, 3 w) of the largest magnitude, ties to the
// earlier component.
inline int largest_component(const quat& q) {
  int largest = 0;
  for (int i = 1; i < 4; ++i)
    if (std::fabs(component(q, i)) > std::fabs(component(q, largest))) largest = i;
  return largest;
}

inline uint64_t packed_field(float v, bool negate) {
  const wide scaled = wide(std::fabs(v)) * packed_component_factor;
  // Truncation, capped; a NaN takes the cap rather than an undefined cast.
  const uint32_t magnitude =
      scaled < packed_magnitude_limit ? uint32_t(scaled) : packed_magnitude_limit;
  const bool negative = (v < 0) != negate && magnitude != 0;
  return uint64_t(magnitude | (negative ? packed_sign_bit : 0));
}

}  // namespace math3d_detail

inline double asin_f64(double x) { return std::atan2(x, std::sqrt(1 - x * x)); }

inline double acos_f64(double x) { return std::numbers::pi / 2 - asin_f64(x); }

inline void quat_mul(const quat& a, const quat& b, quat& out) {
  using math3d_detail::double_pair, math3d_detail::float_quad;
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

inline void quat_normalize(quat& q) {
  using math3d_detail::wide;
  const float length =
      float(std::sqrt(wide(q.x) * q.x + wide(q.y) * q.y + wide(q.z) * q.z + wide(q.w) * q.w));
  const wide scale = 1 / wide(length);
  if (length == 0 || !std::isfinite(float(scale))) return;
  q = {float(q.x * scale), float(q.y * scale), float(q.z * scale), float(q.w * scale)};
}

inline void quat_slerp(const quat& a, const quat& b, float t, quat& out) {
  using math3d_detail::wide;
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

inline void pack_rotation(const quat& q, uint64_t& out) {
  using namespace math3d_detail;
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

inline void mat4_identity(mat4& out) {
  out = mat4{};
  out.m[0] = out.m[5] = out.m[10] = out.m[15] = 1.0f;
}

inline void mat4_mul(const mat4& a, const mat4& b, mat4& out) {
  using math3d_detail::double_pair;
  // Row i of the result is the sum over k of a(i, k) times row k of b, two
  // columns per double pair; the sums run over k in order.
  double_pair rows_b[8];
  for (int k = 0; k < 4; ++k) {
    rows_b[2 * k] = double_pair{b.m[k * 4], b.m[k * 4 + 1]};
    rows_b[2 * k + 1] = double_pair{b.m[k * 4 + 2], b.m[k * 4 + 3]};
  }
  float result[16];
  for (int i = 0; i < 4; ++i) {
    double_pair left{0, 0}, right{0, 0};
    for (int k = 0; k < 4; ++k) {
      const double aik = a.m[i * 4 + k];
      left += aik * rows_b[2 * k];
      right += aik * rows_b[2 * k + 1];
    }
    result[i * 4] = float(left[0]);
    result[i * 4 + 1] = float(left[1]);
    result[i * 4 + 2] = float(right[0]);
    result[i * 4 + 3] = float(right[1]);
  }
  for (int i = 0; i < 16; ++i) out.m[i] = result[i];
}

inline void mat4_invert(const mat4& matrix, mat4& out) {
  using namespace math3d_detail;
  const float* m = matrix.m;
  wide adjugate[16];
  adjugate4(m, adjugate);
  // Expansion along the first row of m.
  const wide determinant =
      m[0] * adjugate[0] + m[1] * adjugate[4] + m[2] * adjugate[8] + m[3] * adjugate[12];
  float factor;
  if (!inverse_factor(determinant, factor)) {
    mat4_identity(out);
    return;
  }
  for (int i = 0; i < 16; ++i) out.m[i] = float(adjugate[i] * factor);
}

}  // namespace tavrin
