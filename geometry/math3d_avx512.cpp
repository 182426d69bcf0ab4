// The eight-double path of mat4_mul, for processors with 512-bit vectors
// (AVX-512F). Each sum adds the same terms in the same order as the
// portable path in math3d_inline.h, so the results are bit for bit the
// portable ones: the products are of floats widened to double, which are
// exact, so a fused multiply-add rounds each step as the portable add of
// the product does.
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

}  // namespace tavrin::math3d_detail
