// The four-double paths of quat_mul, mat4_mul and mat4_invert, for
// processors with 256-bit vectors (AVX2) and fused multiply-add. Each adds
// the same terms in the same order as the portable path in
// math3d_inline.h, so the results are bit for bit the portable ones.
//
// A fused multiply-add rounds once where a multiply then an add round
// twice; the two agree whenever the product itself is exact. The product of
// two floats widened to double always is (24 + 24 significant bits fit in
// 53, and no float product leaves double's range). quat_mul and mat4_mul
// multiply only floats by floats, so they are built with FMA (TAVRIN_FUSED)
// and any sum there may be fused. mat4_invert multiplies doubles (minors,
// the factor), whose products are not exact: it is built without FMA
// (TAVRIN_WIDE), so that no compiler can fuse its sums.
//
// quat_slerp's weights are sines; quat_slerp_wide takes them from a series
// and keeps its floats only where the library's sin would give the same.
#include "geometry/math3d.h"
#include "platform/vector_avx2.h"

namespace tavrin::math3d_detail {

namespace {

using vector_avx2::all_lanes_set;
using vector_avx2::double_quad;
using vector_avx2::load_even_lanes_twice;
using vector_avx2::multiply_add;
using vector_avx2::multiply_add_even_subtract_odd;
using vector_avx2::int_quad;
using long_quad = long long __attribute__((vector_size(32)));

#define TAVRIN_WIDE TAVRIN_AVX2
#define TAVRIN_FUSED TAVRIN_AVX2_FMA

// Lane by lane rather than by __builtin_convertvector, which GCC 12 widens
// in two halves; this form is one conversion in both compilers.
TAVRIN_WIDE inline double_quad widen(const float_quad& f) {
  return double_quad{f[0], f[1], f[2], f[3]};
}

TAVRIN_WIDE inline double_quad load_wide(const float* f) {
  float_quad q;
  __builtin_memcpy(&q, f, sizeof q);
  return widen(q);
}

// The four floats at f as doubles in memory, so that each can be
// broadcast by a load.
TAVRIN_WIDE inline void store_widened(const float* f, double* d) {
  const double_quad q = load_wide(f);
  __builtin_memcpy(d, &q, sizeof q);
}

// Tells the compiler that `object` may have changed in memory, so that the
// values just stored there are read back by loads (each a broadcasting
// load, which uses no shuffle unit) rather than kept in registers and
// broadcast by shuffles.
template <typename T>
inline void read_back_from_memory(T& object) {
  __asm__("" : "+m"(object));
}

// Tells the compiler that `value` may have changed in its register, so that
// it is used as it stands rather than rebuilt from what it was made of.
template <typename T>
TAVRIN_WIDE __attribute__((always_inline)) inline void keep_in_register(T& value) {
  __asm__("" : "+x"(value));
}

TAVRIN_WIDE inline void store_narrow(const double_quad& d, float* f) {
  const float_quad q = __builtin_convertvector(d, float_quad);
  __builtin_memcpy(f, &q, sizeof q);
}

// The double at `d` in every lane, read by one broadcasting load.
TAVRIN_WIDE inline double_quad broadcast_from_memory(const double* d) {
  const double value = *d;
  return double_quad{value, value, value, value};
}

// v with its sign flipped in the lanes whose `negate` is set; exact, and
// NaNs keep their payload.
TAVRIN_WIDE inline double_quad flip_signs(const double_quad& v, const long_quad& negate) {
  return double_quad(long_quad(v) ^ (negate << 63));
}

// The bit pattern of 0.49999997 shifted left by one (the sign dropped), in
// memory: read by one load, where a constant built in registers would take
// a move and a shuffle.
const volatile int_quad half_below_pattern = {0x7dfffffe, 0x7dfffffe, 0x7dfffffe, 0x7dfffffe};

// Each of the four floats equal to 0.49999997 becomes 0.5, and -0.49999997
// becomes -0.5: the next float up in magnitude, one more in the bit pattern.
TAVRIN_WIDE inline float_quad snap_halves(const float_quad& r) {
  // The pattern shifted left by one drops the sign: 0x3effffff becomes
  // 0x7dfffffe for both signs.
  const int_quad bits = int_quad(r);
  const int_quad pattern = half_below_pattern;
  const int_quad below_half = (bits << 1) == pattern;  // -1 where true
  return float_quad(bits - below_half);
}

// The columns of m as floats, each with its rows in the order 2, 3, 0, 1.
TAVRIN_WIDE inline void columns_lower_rows_first(const float* m, float_quad c[4]) {
  float_quad row[4];
  __builtin_memcpy(row, m, sizeof row);
  const float_quad t0 = __builtin_shufflevector(row[2], row[3], 0, 4, 1, 5);
  const float_quad t1 = __builtin_shufflevector(row[2], row[3], 2, 6, 3, 7);
  const float_quad t2 = __builtin_shufflevector(row[0], row[1], 0, 4, 1, 5);
  const float_quad t3 = __builtin_shufflevector(row[0], row[1], 2, 6, 3, 7);
  c[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  c[1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  c[2] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  c[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

}  // namespace

// The first call of a static initialiser may come before this is set; it
// then takes the portable path, which gives the same results.
extern const bool use_wide_path = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}();

TAVRIN_FUSED void quat_mul_wide(const quat& a, const quat& b, quat& out) {
  // Both widened in registers. Each component of a is broadcast there by
  // one permute: a store and four broadcasting loads would wait on the
  // store's forwarding, and a 32-byte aligned array costs the function a
  // frame of its own.
  double_quad da = load_wide(&a.x);
  keep_in_register(da);
  double_quad db = load_wide(&b.x);
  keep_in_register(db);
  // (x, y, z, w) of the Hamilton product: aw b + ax b_x + ay b_y + az b_z,
  // added in that order as the portable form does. b_x is b reversed with
  // the signs (+, -, +, -): the first sum takes ax times b reversed away
  // from aw b in the odd lanes, which rounds as adding the negated product.
  const double_quad ax_b_reversed = __builtin_shufflevector(da, da, 0, 0, 0, 0) *
                                    __builtin_shufflevector(db, db, 3, 2, 1, 0);
  double_quad sum = multiply_add_even_subtract_odd(__builtin_shufflevector(da, da, 3, 3, 3, 3), db, ax_b_reversed);
  const double_quad b_y = flip_signs(__builtin_shufflevector(db, db, 2, 3, 0, 1), long_quad{0, 0, 1, 1});
  const double_quad b_z = flip_signs(__builtin_shufflevector(db, db, 1, 0, 3, 2), long_quad{1, 0, 0, 1});
  sum = multiply_add(__builtin_shufflevector(da, da, 1, 1, 1, 1), b_y, sum);
  sum = multiply_add(__builtin_shufflevector(da, da, 2, 2, 2, 2), b_z, sum);
  const float_quad r = snap_halves(__builtin_convertvector(sum, float_quad));
  __builtin_memcpy(&out.x, &r, sizeof r);
}

TAVRIN_FUSED void mat4_mul_wide(const mat4& a, const mat4& b, mat4& out) {
  // a in doubles in memory, so that each a(i, k) is broadcast by a load.
  alignas(32) double a_wide[16];
  for (int k = 0; k < 4; ++k) store_widened(a.m + 4 * k, a_wide + 4 * k);
  read_back_from_memory(a_wide);
  double_quad rows_b[4];
  for (int k = 0; k < 4; ++k) rows_b[k] = load_wide(b.m + 4 * k);
  double_quad rows[4];
  for (int i = 0; i < 4; ++i) {
    // 0 + a(i, 0) row 0 as the portable sum starts: a -0 product gives +0.
    double_quad sum{0, 0, 0, 0};
    for (int k = 0; k < 4; ++k)
      sum = multiply_add(broadcast_from_memory(&a_wide[4 * i + k]), rows_b[k], sum);
    rows[i] = sum;
  }
  for (int i = 0; i < 4; ++i) store_narrow(rows[i], out.m + 4 * i);
}

// The adjugate as adjugate4 forms it, a row of it per quad. Each lane
// adds the terms of its entry in adjugate4's order; where adjugate4 adds a
// term negated, the lane subtracts the term of the negated row value (a
// negation is exact, and a - (-b) rounds as a + b).
TAVRIN_WIDE void mat4_invert_wide(const mat4& matrix, mat4& out) {
  // The columns widened in memory, rows in the order 2, 3, 0, 1.
  alignas(32) double columns[16];
  float_quad c[4];
  columns_lower_rows_first(matrix.m, c);
  for (int j = 0; j < 4; ++j) {
    const double_quad wide_column = widen(c[j]);
    __builtin_memcpy(columns + 4 * j, &wide_column, sizeof wide_column);
  }
  read_back_from_memory(columns);
  // lower_upper[j] = (m2j, m2j, m0j, m0j), lower_upper_next[j] = (m3j, m3j,
  // m1j, m1j) and column[j] = (m1j, -m0j, m3j, -m2j).
  double_quad lower_upper[4], lower_upper_next[4], column[4];
  for (int j = 0; j < 4; ++j) {
    lower_upper[j] = load_even_lanes_twice(columns + 4 * j);
    double_quad widened;
    __builtin_memcpy(&widened, columns + 4 * j, sizeof widened);
    lower_upper_next[j] = __builtin_shufflevector(widened, widened, 1, 1, 3, 3);
    column[j] = flip_signs(__builtin_shufflevector(widened, widened, 3, 2, 1, 0),
                           long_quad{0, 1, 0, 1});
  }
  // minor[k] = (lower, lower, upper, upper) 2 x 2 minor of the column pair
  // k of (0 1, 0 2, 0 3, 1 2, 1 3, 2 3): the lower of rows 2 and 3, the
  // upper of rows 0 and 1. Lane by lane, quad r of the adjugate is then
  // entries 4r to 4r + 3.
  const int first[6] = {0, 0, 0, 1, 1, 2}, second[6] = {1, 2, 3, 2, 3, 3};
  double_quad minor[6];
  for (int k = 0; k < 6; ++k)
    minor[k] = lower_upper[first[k]] * lower_upper_next[second[k]] -
               lower_upper_next[first[k]] * lower_upper[second[k]];
  double_quad adjugate[4];
  adjugate[0] = column[1] * minor[5] - column[2] * minor[4] + column[3] * minor[3];
  adjugate[1] = column[2] * minor[2] - column[0] * minor[5] - column[3] * minor[1];
  adjugate[2] = column[0] * minor[4] - column[1] * minor[2] + column[3] * minor[0];
  adjugate[3] = column[1] * minor[1] - column[0] * minor[3] - column[2] * minor[0];
  // Expansion along the first row of m, whose values are lane 2 of the
  // widened columns.
  const double determinant = columns[2] * adjugate[0][0] + columns[6] * adjugate[1][0] +
                             columns[10] * adjugate[2][0] + columns[14] * adjugate[3][0];
  float factor;
  if (!inverse_factor(determinant, factor)) {
    mat4_identity(out);
    return;
  }
  for (int r = 0; r < 4; ++r) store_narrow(adjugate[r] * double(factor), out.m + 4 * r);
}

namespace {

// sin(x) for |x| <= sine_series_limit from its Taylor series to x^21 (the
// next term is below 2^-59 there); the two angles are worked on together.
// The evaluation's own rounding keeps the result within 2^-50 of the
// library's sin (SlerpAngle.SineSeriesStaysNearTheLibrarySine checks it
// across the range; the largest gap found is about 2^-51.4).
constexpr double sine_series_limit = 1.5707963267948966;

TAVRIN_FUSED inline double_pair sine_series(const double_pair& x) {
  // c[k] = (-1)^(k+1) / (2k + 3)!: sin x = x + x z (c0 + c1 z + ... + c9 z^9)
  // with z = x^2, the sum taken in pairs of terms (a shorter chain of
  // dependent steps than one term at a time).
  static constexpr double c[10] = {
      -1.0 / 6,
      1.0 / 120,
      -1.0 / 5040,
      1.0 / 362880,
      -1.0 / 39916800,
      1.0 / 6227020800,
      -1.0 / 1307674368000,
      1.0 / 355687428096000,
      -1.0 / 121645100408832000,
      1.0 / 51090942171709440000.0,
  };
  const double_pair z = x * x, z2 = z * z, z4 = z2 * z2, z8 = z4 * z4;
  const double_pair p01 = c[0] + c[1] * z, p23 = c[2] + c[3] * z, p45 = c[4] + c[5] * z,
                    p67 = c[6] + c[7] * z, p89 = c[8] + c[9] * z;
  const double_pair p0123 = p01 + p23 * z2, p4567 = p45 + p67 * z2;
  const double_pair sum = (p0123 + p4567 * z4) + p89 * z8;
  return x + x * (z * sum);
}

}  // namespace

#ifdef TAVRIN_TEST_HOOKS
TAVRIN_FUSED double sine_series_for_tests(double x) { return sine_series(double_pair{x, x})[0]; }
#endif

namespace {

// The library's sin and the series each lie within 2^-49 of the true sine,
// so each weight here is within 2^-48 of the reference weight, and with the
// roundings of both sums each sum lies within 2^-45 (|a| + |b|) of the
// reference sum. Where the doubles 2^-42 (|a| + |b|) either side of the sum
// round to the same float (and it is not a zero, whose sign could differ),
// the reference sum rounds to it too, rounding being monotonic. True with
// the four floats in `sums` then; false (nothing decided) otherwise.
TAVRIN_FUSED inline bool series_sums(const double_quad& wide_a, const double_quad& wide_b,
                                     double angle_a, double angle_b, bool opposite,
                                     float_quad& sums) {
  if (!(std::fabs(angle_a) <= sine_series_limit && std::fabs(angle_b) <= sine_series_limit))
    return false;
  // The second weight negated for an opposite pair by its sign bit, without
  // a branch (the pairs come either way at random).
  const double_pair weights = sine_series(double_pair{angle_a, angle_b});
  const double weight_a = weights[0];
  const double weight_b = std::bit_cast<double>(std::bit_cast<uint64_t>(weights[1]) ^
                                                uint64_t(opposite) << 63);
  const double_quad sum = wide_a * weight_a + wide_b * weight_b;
  const long_quad magnitude_bits = long_quad{1, 1, 1, 1} << 63;
  const double_quad magnitude = double_quad(long_quad(wide_a) & ~magnitude_bits) +
                                double_quad(long_quad(wide_b) & ~magnitude_bits);
  const double_quad margin = magnitude * 0x1p-42;
  const float_quad low = __builtin_convertvector(sum - margin, float_quad);
  const float_quad high = __builtin_convertvector(sum + margin, float_quad);
  const int_quad decided = (low == high) & (high != 0);
  if (!all_lanes_set(decided)) return false;
  sums = high;
  return true;
}

// weight_a a + weight_b b rounded to floats, each product rounded to double
// before the sum as the portable form does: the products are kept apart so
// that no compiler fuses them into the sum (these products are not exact).
TAVRIN_FUSED inline float_quad weighted_sums(const double_quad& wide_a, const double_quad& wide_b,
                                             double weight_a, double weight_b) {
  double_quad product_a = wide_a * weight_a, product_b = wide_b * weight_b;
  keep_in_register(product_a);
  keep_in_register(product_b);
  return __builtin_convertvector(product_a + product_b, float_quad);
}

// quat_normalize of four floats: the length from the squares (exact in
// double) added in x, y, z, w order and rounded to f32, then each
// component times 1 / length; left as it is for a zero length or a factor
// that is not finite in f32.
TAVRIN_FUSED inline float_quad normalized(const float_quad& q) {
  const double_quad wide = widen(q);
  const double_quad squares = wide * wide;
  const float length =
      float(std::sqrt(((squares[0] + squares[1]) + squares[2]) + squares[3]));
  const double scale = 1 / double(length);
  if (length == 0 || !std::isfinite(float(scale))) return q;
  return __builtin_convertvector(wide * scale, float_quad);
}

}  // namespace

// quat_slerp as the portable form computes it, on four doubles at a time:
// the dot product (exact products, added in order), the angle, the weights
// (from the sine series where that decides the four floats, from the
// library's sin otherwise), the sums and the normalisation.
TAVRIN_FUSED void quat_slerp_wide(const quat& a, const quat& b, float t, quat& out) {
  const double_quad wide_a = load_wide(&a.x), wide_b = load_wide(&b.x);
  const double_quad products = wide_a * wide_b;
  float d = float(((products[0] + products[1]) + products[2]) + products[3]);
  const bool opposite = d < 0;
  if (opposite) d = -d;
  float_quad sums;
  double weight_a, weight_b;
  if (d < 0.95f) {
    const float theta = acos_f64_to_float(d);
    const double angle_a = (1 - double(t)) * theta, angle_b = double(t) * theta;
    if (series_sums(wide_a, wide_b, angle_a, angle_b, opposite, sums)) {
      const float_quad r = normalized(sums);
      __builtin_memcpy(&out.x, &r, sizeof r);
      return;
    }
    weight_a = std::sin(angle_a);
    weight_b = std::sin(angle_b);
  } else {
    weight_a = 1 - double(t);
    weight_b = t;
  }
  if (opposite) weight_b = -weight_b;
  const float_quad r = normalized(weighted_sums(wide_a, wide_b, weight_a, weight_b));
  __builtin_memcpy(&out.x, &r, sizeof r);
}

}  // namespace tavrin::math3d_detail
