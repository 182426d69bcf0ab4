// Matrix routines of math3d.h beyond the products: scaling, transposes,
// determinants and inverses.
#include <cmath>

#include "geometry/math3d.h"

namespace tavrin {

namespace {

// Sums of products are formed in this type and rounded to f32 once: the
// product of two floats is exact in double, and the sum keeps 29 bits more
// than the stored float.
using wide = double;
using math3d_detail::inverse_factor;

void mat3_identity(mat3& out) {
  out = mat3{};
  out.m[0] = out.m[4] = out.m[8] = 1.0f;
}

}  // namespace

void mat3_scale(const mat3& m, float s, mat3& out) {
  for (int i = 0; i < 9; ++i) out.m[i] = m.m[i] * s;
}

double mat3_determinant(const mat3& matrix) {
  const float* m = matrix.m;
  const wide m00 = m[0], m01 = m[1], m02 = m[2], m10 = m[3], m11 = m[4], m12 = m[5],
             m20 = m[6], m21 = m[7], m22 = m[8];
  return double(m00 * m11 * m22 + m01 * m12 * m20 + m02 * m10 * m21 - m02 * m11 * m20 -
                m12 * m21 * m00 - m22 * m01 * m10);
}

void mat3_invert(const mat3& matrix, mat3& out) {
  const float* m = matrix.m;
  const wide m00 = m[0], m01 = m[1], m02 = m[2], m10 = m[3], m11 = m[4], m12 = m[5],
             m20 = m[6], m21 = m[7], m22 = m[8];
  float factor;
  if (!inverse_factor(mat3_determinant(matrix), factor)) {
    mat3_identity(out);
    return;
  }
  mat3 adjugate;
  const wide entries[9] = {m11 * m22 - m12 * m21, m02 * m21 - m01 * m22, m01 * m12 - m02 * m11,
                           m12 * m20 - m10 * m22, m00 * m22 - m02 * m20, m02 * m10 - m00 * m12,
                           m10 * m21 - m11 * m20, m01 * m20 - m00 * m21, m00 * m11 - m01 * m10};
  for (int i = 0; i < 9; ++i) adjugate.m[i] = float(entries[i]);
  mat3_scale(adjugate, factor, out);
}

void mat4_transpose(const mat4& m, mat4& out) {
  const mat4 t{{m.m[0], m.m[4], m.m[8], m.m[12], m.m[1], m.m[5], m.m[9], m.m[13], m.m[2],
                m.m[6], m.m[10], m.m[14], m.m[3], m.m[7], m.m[11], m.m[15]}};
  out = t;
}

void mat4_transpose(const mat4& m, float* out) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out[j * 4 + i] = m.m[i * 4 + j];
}

}  // namespace tavrin
