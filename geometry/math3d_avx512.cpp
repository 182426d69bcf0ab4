// The eight-double paths of mat4_mul and mat4_invert, for processors with
// 512-bit vectors (AVX-512F). Each sum adds the same terms in the same
// order as the portable path in math3d_inline.h, so the results are bit for
// bit the portable ones.
//
// mat4_mul multiplies floats widened to double, whose products are exact,
// so its fused multiply-adds (asked for by name) round each step as the
// portable add of the product does. mat4_invert multiplies doubles, whose
// products are not exact: this file is built with contraction off
// (geometry/CMakeLists.txt), so that no compiler fuses its sums.
#include "geometry/math3d.h"
#include "platform/vector_avx512.h"

namespace tavrin::math3d_detail {

namespace {

using vector_avx512::double_octet;
using vector_avx512::float_octet;
using vector_avx512::load_four_twice;
using vector_avx512::multiply_add;

// Exact: every float is a double. Lane by lane rather than by
// __builtin_convertvector, which GCC 12 widens in four pieces; this form is
// one conversion.
TAVRIN_AVX512 inline double_octet widen(const float_octet& f) {
  return double_octet{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]};
}

// Each double rounded to the nearest float.
TAVRIN_AVX512 inline float_octet narrow(const double_octet& d) {
  return __builtin_convertvector(d, float_octet);
}

// Row k of m twice over, as doubles: the multiplicand of two result rows
// at once.
TAVRIN_AVX512 inline double_octet row_twice(const mat4& m, int k) {
  return widen(load_four_twice(m.m + 4 * k));
}

// Rows i and i + 1 of m (i even), as doubles. Kept as they stand in their
// register: the compiler would otherwise permute the floats and convert
// each permuted vector, four conversions where one permute of the doubles
// each is cheaper.
TAVRIN_AVX512 inline double_octet row_pair(const mat4& m, int i) {
  float_octet rows;
  __builtin_memcpy(&rows, m.m + 4 * i, sizeof rows);
  double_octet wide = widen(rows);
  __asm__("" : "+v"(wide));
  return wide;
}

// (a(i, k) four times, a(i + 1, k) four times) from rows i and i + 1 of a:
// one permute within each half.
template <int k>
TAVRIN_AVX512 inline double_octet column_entries(const double_octet& rows) {
  return __builtin_shufflevector(rows, rows, k, k, k, k, 4 + k, 4 + k, 4 + k, 4 + k);
}

}  // namespace

// The first call of a static initialiser may come before this is set; it
// then takes another path, which gives the same results.
extern const bool use_avx512_path = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
}();

TAVRIN_AVX512 void mat4_mul_avx512(const mat4& a, const mat4& b, mat4& out) {
  // Two result rows per vector: rows i and i + 1 are the sums over k of
  // (a(i, k), a(i + 1, k)) times (row k of b, row k of b), taken in k order.
  const double_octet rows_b[4] = {row_twice(b, 0), row_twice(b, 1), row_twice(b, 2), row_twice(b, 3)};
  double_octet sums[2];
  for (int p = 0; p < 2; ++p) {
    const double_octet rows_a = row_pair(a, 2 * p);
    // 0 + a(i, 0) row 0 as the portable sum starts: a -0 product gives +0.
    double_octet sum{};
    sum = multiply_add(column_entries<0>(rows_a), rows_b[0], sum);
    sum = multiply_add(column_entries<1>(rows_a), rows_b[1], sum);
    sum = multiply_add(column_entries<2>(rows_a), rows_b[2], sum);
    sum = multiply_add(column_entries<3>(rows_a), rows_b[3], sum);
    sums[p] = sum;
  }
  // Stored after every input is read: the result may be a or b.
  for (int p = 0; p < 2; ++p) {
    const float_octet rows = narrow(sums[p]);
    __builtin_memcpy(out.m + 8 * p, &rows, sizeof rows);
  }
}

namespace {

// Element (r, c) of the matrix held as rows 0-1 (`upper`) and rows 2-3
// (`lower`), as an index of a two-source shuffle of upper then lower.
constexpr int element(int r, int c) { return r < 2 ? 4 * r + c : 8 + 4 * (r - 2) + c; }

// (m2a, m2a, m0a, m0a | m2b, m2b, m0b, m0b) for columns a and b.
template <int a, int b>
TAVRIN_AVX512 inline double_octet lower_upper(const double_octet& upper, const double_octet& lower) {
  return __builtin_shufflevector(upper, lower, element(2, a), element(2, a), element(0, a), element(0, a),
                                 element(2, b), element(2, b), element(0, b), element(0, b));
}

// (m3a, m3a, m1a, m1a | m3b, m3b, m1b, m1b) for columns a and b.
template <int a, int b>
TAVRIN_AVX512 inline double_octet lower_upper_next(const double_octet& upper, const double_octet& lower) {
  return __builtin_shufflevector(upper, lower, element(3, a), element(3, a), element(1, a), element(1, a),
                                 element(3, b), element(3, b), element(1, b), element(1, b));
}

// (m1a, -m0a, m3a, -m2a | m1b, -m0b, m3b, -m2b) for columns a and b, the
// second half negated whole when `negate_b` is set; negations are exact.
template <int a, int b, bool negate_b>
TAVRIN_AVX512 inline double_octet column_pair(const double_octet& upper, const double_octet& lower) {
  const double_octet values = __builtin_shufflevector(upper, lower, element(1, a), element(0, a), element(3, a),
                                                      element(2, a), element(1, b), element(0, b), element(3, b),
                                                      element(2, b));
  using long_octet = long long __attribute__((vector_size(64)));
  constexpr long long sign = static_cast<long long>(1ULL << 63);
  const long_octet flip = negate_b ? long_octet{0, sign, 0, sign, sign, 0, sign, 0}
                                   : long_octet{0, sign, 0, sign, 0, sign, 0, sign};
  return double_octet(long_octet(values) ^ flip);
}

// The 2 x 2 minors of the column pairs (a, b) and (c, d): lanes 0-3 for
// (a, b), lanes 4-7 for (c, d), each (lower, lower, upper, upper).
template <int a, int b, int c, int d>
TAVRIN_AVX512 inline double_octet minors(const double_octet& upper, const double_octet& lower) {
  return lower_upper<a, c>(upper, lower) * lower_upper_next<b, d>(upper, lower) -
         lower_upper_next<a, c>(upper, lower) * lower_upper<b, d>(upper, lower);
}

// Half `h` of x then half `k` of y.
template <int h, int k>
TAVRIN_AVX512 inline double_octet halves(const double_octet& x, const double_octet& y) {
  return __builtin_shufflevector(x, y, 4 * h, 4 * h + 1, 4 * h + 2, 4 * h + 3, 8 + 4 * k, 9 + 4 * k, 10 + 4 * k,
                                 11 + 4 * k);
}

}  // namespace

// The adjugate as the four-double form builds it (a row of it per four
// lanes, each entry's terms in adjugate4's order, a subtracted term as the
// term of the negated row value), two rows per vector.
TAVRIN_AVX512 void mat4_invert_avx512(const mat4& matrix, mat4& out) {
  const double_octet upper = row_pair(matrix, 0), lower = row_pair(matrix, 2);
  // minor k of the column pairs (0 1, 0 2, 0 3, 1 2, 1 3, 2 3), two per
  // vector: (0, 1), (2, 3), (4, 5).
  const double_octet minors01 = minors<0, 1, 0, 2>(upper, lower);
  const double_octet minors23 = minors<0, 3, 1, 2>(upper, lower);
  const double_octet minors45 = minors<1, 3, 2, 3>(upper, lower);
  // Adjugate rows 0 and 1, then 2 and 3.
  const double_octet rows01 = column_pair<1, 2, false>(upper, lower) * halves<1, 0>(minors45, minors23) -
                              column_pair<2, 0, false>(upper, lower) * minors45 +
                              column_pair<3, 3, true>(upper, lower) * halves<1, 1>(minors23, minors01);
  const double_octet rows23 = column_pair<0, 1, false>(upper, lower) * halves<0, 1>(minors45, minors01) -
                              column_pair<1, 0, false>(upper, lower) * minors23 +
                              column_pair<3, 2, true>(upper, lower) * halves<0, 0>(minors01, minors01);
  // Expansion along the first row of m.
  const double determinant =
      upper[0] * rows01[0] + upper[1] * rows01[4] + upper[2] * rows23[0] + upper[3] * rows23[4];
  float factor;
  if (!inverse_factor(determinant, factor)) {
    mat4_identity(out);
    return;
  }
  const float_octet inverse01 = narrow(rows01 * double(factor)), inverse23 = narrow(rows23 * double(factor));
  __builtin_memcpy(out.m, &inverse01, sizeof inverse01);
  __builtin_memcpy(out.m + 8, &inverse23, sizeof inverse23);
}

}  // namespace tavrin::math3d_detail
