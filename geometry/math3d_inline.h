// geometry/math3d_inline.h: the hot routines of math3d.h, defined here so a
// caller's compiler can inline them and schedule a batch of them together.
// Included at the end of math3d.h only; the rules of math3d.h hold (sums of
// products in double, each stored component rounded to f32 once).
#pragma once
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "platform/vector_sse2.h"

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
// the 2 x 2 minors of its upper (rows 0, 1) and lower (rows 2, 3) row pairs.
// Rows 0 and 2 are worked on together, and rows 1 and 3: pair j of `even`
// is (m0j, m2j), of `odd` (m1j, m3j). Out pair 2r holds adjugate entries
// (4r, 4r + 2), pair 2r + 1 entries (4r + 1, 4r + 3); each entry is the sum
// of its three terms in order (a subtracted term is added negated, which
// rounds the same).
inline void adjugate4(const float* f, double_pair out[8]) {
  double_pair even[4], odd[4];
  for (int j = 0; j < 4; ++j) {
    even[j] = double_pair{f[j], f[8 + j]};
    odd[j] = double_pair{f[4 + j], f[12 + j]};
  }
  // minor[k]: (upper minor, lower minor) of the column pair k of
  // (0 1, 0 2, 0 3, 1 2, 1 3, 2 3), then swapped to (lower, upper).
  const int first[6] = {0, 0, 0, 1, 1, 2}, second[6] = {1, 2, 3, 2, 3, 3};
  double_pair minor[6];
  for (int k = 0; k < 6; ++k) {
    const double_pair upper_lower =
        even[first[k]] * odd[second[k]] - odd[first[k]] * even[second[k]];
    minor[k] = double_pair{upper_lower[1], upper_lower[0]};
  }
  out[0] = odd[1] * minor[5] - odd[2] * minor[4] + odd[3] * minor[3];
  out[1] = -even[1] * minor[5] + even[2] * minor[4] - even[3] * minor[3];
  out[2] = -odd[0] * minor[5] + odd[2] * minor[2] - odd[3] * minor[1];
  out[3] = even[0] * minor[5] - even[2] * minor[2] + even[3] * minor[1];
  out[4] = odd[0] * minor[4] - odd[1] * minor[2] + odd[3] * minor[0];
  out[5] = -even[0] * minor[4] + even[1] * minor[2] - even[3] * minor[0];
  out[6] = -odd[0] * minor[3] + odd[1] * minor[1] - odd[2] * minor[0];
  out[7] = even[0] * minor[3] - even[1] * minor[1] + even[2] * minor[0];
}

// The index (0 x, 1 y, 2 z, 3 w) of the largest magnitude, ties to the
// earlier component: a later one is taken only when strictly larger (never
// when either is a NaN). Chosen by masks rather than branches, since which
// component is largest follows no pattern a predictor could learn.
inline int largest_component(const float c[4]) {
  uint32_t largest = 0;
  float largest_magnitude = std::fabs(c[0]);
  for (uint32_t i = 1; i < 4; ++i) {
    const float magnitude = std::fabs(c[i]);
    const uint32_t take = -uint32_t(magnitude > largest_magnitude);
    largest ^= (largest ^ i) & take;
    const uint32_t kept = std::bit_cast<uint32_t>(largest_magnitude);
    largest_magnitude = std::bit_cast<float>(kept ^ ((kept ^ std::bit_cast<uint32_t>(magnitude)) & take));
  }
  return int(largest);
}

inline uint64_t packed_field(float v, bool negate) {
  const wide scaled = wide(std::fabs(v)) * packed_component_factor;
  // Truncation, capped; a NaN takes the cap rather than an undefined cast.
  const uint32_t magnitude =
      scaled < packed_magnitude_limit ? uint32_t(scaled) : packed_magnitude_limit;
  const uint32_t negative = uint32_t((v < 0) != negate) & uint32_t(magnitude != 0);
  return uint64_t(magnitude | negative * packed_sign_bit);
}

// The packed form of the components c with the component `omitted` left
// out: its index code, then the other three as fields in x, y, z, w order.
template <int omitted>
inline uint64_t packed_without(const float c[4]) {
  const bool negate = c[omitted] < 0;
  uint64_t packed = omitted == 3 ? 0 : uint64_t(omitted + 1);
  uint32_t field = 0;
  for (int i = 0; i < 4; ++i) {
    if (i == omitted) continue;
    packed |= packed_field(c[i], negate) << (2 + packed_field_bits * field++);
  }
  return packed;
}

// True where the processor has 256-bit vectors and fused multiply-add (AVX2
// and FMA): quat_mul, mat4_mul and mat4_invert then take their *_wide forms
// (math3d_wide.cpp), which give bit for bit the results of the portable
// forms below (a NaN result stays a NaN; which NaN's bits it carries is the
// compiler's choice of operand order on either path).
extern const bool use_wide_path;
void quat_mul_wide(const quat& a, const quat& b, quat& out);
void mat4_mul_wide(const mat4& a, const mat4& b, mat4& out);
void mat4_invert_wide(const mat4& m, mat4& out);
// quat_slerp whole, with the same result as quat_slerp_portable; the
// weights from a series where that decides the four sums, from the
// library's sin otherwise.
void quat_slerp_wide(const quat& a, const quat& b, float t, quat& out);
// True where the processor has 512-bit vectors (AVX-512F): mat4_mul and
// mat4_invert then take their *_avx512 forms (math3d_avx512.cpp), two
// result rows per vector, with bit for bit the portable results.
extern const bool use_avx512_path;
void mat4_mul_avx512(const mat4& a, const mat4& b, mat4& out);
void mat4_invert_avx512(const mat4& m, mat4& out);
#ifdef TAVRIN_TEST_HOOKS
// The sine series behind quat_slerp_wide, for |x| <= pi/2.
double sine_series_for_tests(double x);
#endif

}  // namespace math3d_detail

inline double asin_f64(double x) { return std::atan2(x, std::sqrt(1 - x * x)); }

inline double acos_f64(double x) { return std::numbers::pi / 2 - asin_f64(x); }

inline float vec3_dot_f32(const vec3& a, const vec3& b) {
  using math3d_detail::wide;
  return float(wide(a.x) * b.x + wide(a.y) * b.y + wide(a.z) * b.z);
}

inline int32_t float_exponent(float f) {
  const int16_t high = int16_t(std::bit_cast<uint32_t>(f) >> 16);
  return (high >> 7) - 127;
}

namespace math3d_detail {

inline void quat_mul_portable(const quat& a, const quat& b, quat& out) {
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

}  // namespace math3d_detail

inline void quat_mul(const quat& a, const quat& b, quat& out) {
  if (math3d_detail::use_wide_path) return math3d_detail::quat_mul_wide(a, b, out);
  math3d_detail::quat_mul_portable(a, b, out);
}

inline void quat_normalize(quat& q) {
  using math3d_detail::wide;
  const float length =
      float(std::sqrt(wide(q.x) * q.x + wide(q.y) * q.y + wide(q.z) * q.z + wide(q.w) * q.w));
  const wide scale = 1 / wide(length);
  if (length == 0 || !std::isfinite(float(scale))) return;
  q = {float(q.x * scale), float(q.y * scale), float(q.z * scale), float(q.w * scale)};
}

namespace math3d_detail {

// acos(d) for d in [0, 1], within 2^-47 of the true angle: pi/2 - asin(d)
// below one half, 2 asin(sqrt((1 - d) / 2)) from there (z = d^2 or
// (1 - d) / 2 is exact either way, and at most 1/4). asin(s) is
// s + s z P(z) with P the Taylor series of asin to s^41: for s <= 1/2 the
// first term left out is below 2^-51. Both forms are computed and one is
// chosen, since which one applies follows no pattern.
inline double acos_estimate(float d) {
  // (2n)! / (4^n (n!)^2 (2n + 1)) for n = 1 .. 20: 1/6, 3/40, 5/112, ...
  static constexpr double c[20] = {
      0x1.5555555555555p-3, 0x1.3333333333333p-4, 0x1.6db6db6db6db7p-5, 0x1.f1c71c71c71c7p-6,
      0x1.6e8ba2e8ba2e9p-6, 0x1.1c4ec4ec4ec4fp-6, 0x1.c99999999999ap-7, 0x1.7a87878787878p-7,
      0x1.3fde50d79435ep-7, 0x1.12ef3cf3cf3cfp-7, 0x1.df3bd37a6f4dfp-8, 0x1.a6863d70a3d71p-8,
      0x1.782dda12f684cp-8, 0x1.51ba308d3dcb1p-8, 0x1.31683bdef7bdfp-8, 0x1.15ee9d45d1746p-8,
      0x1.fcaf8fb6db6dbp-9, 0x1.d3d2a8e0dd67dp-9, 0x1.b026f57b13b14p-9, 0x1.90cb77f60c7cep-9,
  };
  const double x = d;
  const bool below_half = x < 0.5;
  const double z = below_half ? x * x : (1 - x) * 0.5;
  const double root = std::sqrt((1 - x) * 0.5);
  const double s = below_half ? x : root;
  // P(z) by pairs of terms, then pairs of pairs (a short chain of
  // dependent steps).
  const double z2 = z * z, z4 = z2 * z2, z8 = z4 * z4, z16 = z8 * z8;
  double pairs[10];
  for (int k = 0; k < 10; ++k) pairs[k] = c[2 * k] + c[2 * k + 1] * z;
  const double quads[5] = {pairs[0] + pairs[1] * z2, pairs[2] + pairs[3] * z2, pairs[4] + pairs[5] * z2,
                           pairs[6] + pairs[7] * z2, pairs[8] + pairs[9] * z2};
  const double p = ((quads[0] + quads[1] * z4) + (quads[2] + quads[3] * z4) * z8) + quads[4] * z16;
  const double asin_s = s + s * (z * p);
  return below_half ? std::numbers::pi / 2 - asin_s : 2 * asin_s;
}

// float(acos_f64(d)) for d in [0, 1), most often without its atan2:
// acos_estimate and acos_f64 are each within 2^-47 of the true angle (the
// estimate lies within 2^-49 of acos_f64 for every such float, checked for
// each one), so where every double within 2^-40 of the estimate rounds to
// one float, that float is acos_f64's. Otherwise (about one d in 2^18)
// acos_f64 itself is rounded.
inline float acos_f64_to_float(float d) {
  const double estimate = acos_estimate(d);
  constexpr double margin = 0x1p-40;
  const float low = float(estimate - margin), high = float(estimate + margin);
  if (low == high) return low;
  return float(acos_f64(d));
}

inline void quat_slerp_portable(const quat& a, const quat& b, float t, quat& out) {
  float d = float(wide(a.x) * b.x + wide(a.y) * b.y + wide(a.z) * b.z + wide(a.w) * b.w);
  const bool opposite = d < 0;
  if (opposite) d = -d;
  double weight_a, weight_b;
  if (d < 0.95f) {
    const float theta = acos_f64_to_float(d);
    const double angle_a = (1 - double(t)) * theta, angle_b = double(t) * theta;
    weight_a = std::sin(angle_a);
    weight_b = std::sin(angle_b);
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

}  // namespace math3d_detail

inline void quat_slerp(const quat& a, const quat& b, float t, quat& out) {
  if (math3d_detail::use_wide_path) return math3d_detail::quat_slerp_wide(a, b, t, out);
  math3d_detail::quat_slerp_portable(a, b, t, out);
}

namespace math3d_detail {

inline void pack_rotation_portable(const quat& q, uint64_t& out) {
  const float c[4] = {q.x, q.y, q.z, q.w};
  // One branch on the omitted component, each case straight-line code.
  switch (largest_component(c)) {
    case 0: out = packed_without<0>(c); break;
    case 1: out = packed_without<1>(c); break;
    case 2: out = packed_without<2>(c); break;
    default: out = packed_without<3>(c); break;
  }
}

#if defined(__x86_64__)
// pack_rotation_portable without a branch: all four fields are formed side
// by side, and the omitted one is dropped by taking the fields before it
// from the x, y, z layout and those after it from the y, z, w layout. Which
// component is omitted follows no pattern, so a branch on it would be
// mispredicted about three times in four.
inline void pack_rotation_sse2(const quat& q, uint64_t& out) {
  using namespace vector_sse2;
  float_quad c;
  __builtin_memcpy(&c, &q.x, sizeof c);
  const float_quad magnitude = float_quad(int_quad(c) & 0x7fffffff);
  // The first lane holding the in-order largest magnitude; none (a NaN in
  // x) gives x, as the one-at-a-time choice does.
  const uint32_t largest_lanes = sign_bits(float_quad(magnitude == in_order_max(magnitude)));
  const uint32_t omitted = uint32_t(__builtin_ctz(largest_lanes | 16)) & 3;
  const int_quad negative = c < 0;
  const int negate = -int((sign_bits(float_quad(negative)) >> omitted) & 1);
  // Truncation, capped; a NaN takes the cap (the second operand of the
  // minimum).
  const double_pair factor{packed_component_factor, packed_component_factor};
  const double_pair limit{packed_magnitude_limit, packed_magnitude_limit};
  const int_quad magnitudes =
      truncate_pairs(min_or_second(widen_low_pair(magnitude) * factor, limit),
                     min_or_second(widen_high_pair(magnitude) * factor, limit));
  const int_quad fields =
      magnitudes | ((negative ^ negate) & (magnitudes != 0) & int(packed_sign_bit));
  uint64_t xy, zw;
  __builtin_memcpy(&xy, &fields, sizeof xy);
  __builtin_memcpy(&zw, reinterpret_cast<const char*>(&fields) + sizeof xy, sizeof zw);
  const uint64_t x_y_z = uint32_t(xy) | (xy >> 32) << packed_field_bits |
                         uint64_t(uint32_t(zw)) << (2 * packed_field_bits);
  const uint64_t y_z_w = (xy >> 32) | uint64_t(uint32_t(zw)) << packed_field_bits |
                         (zw >> 32) << (2 * packed_field_bits);
  const uint64_t before_omitted = (uint64_t(1) << (packed_field_bits * omitted)) - 1;
  out = (uint64_t(omitted + 1) & 3) |
        ((x_y_z & before_omitted) | (y_z_w & ~before_omitted)) << 2;
}
#endif

}  // namespace math3d_detail

inline void pack_rotation(const quat& q, uint64_t& out) {
#if defined(__x86_64__)
  math3d_detail::pack_rotation_sse2(q, out);
#else
  math3d_detail::pack_rotation_portable(q, out);
#endif
}

inline void mat4_identity(mat4& out) {
  out = mat4{};
  out.m[0] = out.m[5] = out.m[10] = out.m[15] = 1.0f;
}

namespace math3d_detail {

inline void mat4_mul_portable(const mat4& a, const mat4& b, mat4& out) {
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

}  // namespace math3d_detail

inline void mat4_mul(const mat4& a, const mat4& b, mat4& out) {
  if (math3d_detail::use_avx512_path) return math3d_detail::mat4_mul_avx512(a, b, out);
  if (math3d_detail::use_wide_path) return math3d_detail::mat4_mul_wide(a, b, out);
  math3d_detail::mat4_mul_portable(a, b, out);
}

namespace math3d_detail {

inline void mat4_invert_portable(const mat4& matrix, mat4& out) {
  const float* m = matrix.m;
  double_pair adjugate[8];
  adjugate4(m, adjugate);
  // Expansion along the first row of m.
  const wide determinant = m[0] * adjugate[0][0] + m[1] * adjugate[2][0] +
                           m[2] * adjugate[4][0] + m[3] * adjugate[6][0];
  float factor;
  if (!inverse_factor(determinant, factor)) {
    mat4_identity(out);
    return;
  }
  for (int r = 0; r < 4; ++r) {
    const double_pair left = adjugate[2 * r] * wide(factor);
    const double_pair right = adjugate[2 * r + 1] * wide(factor);
    const float row[4] = {float(left[0]), float(right[0]), float(left[1]), float(right[1])};
    for (int c = 0; c < 4; ++c) out.m[4 * r + c] = row[c];
  }
}

}  // namespace math3d_detail

inline void mat4_invert(const mat4& m, mat4& out) {
  if (math3d_detail::use_avx512_path) return math3d_detail::mat4_invert_avx512(m, out);
  if (math3d_detail::use_wide_path) return math3d_detail::mat4_invert_wide(m, out);
  math3d_detail::mat4_invert_portable(m, out);
}

}  // namespace tavrin
