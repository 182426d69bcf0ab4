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

void mat3_identity(mat3& out) {
  out = mat3{};
  out.m[0] = out.m[4] = out.m[8] = 1.0f;
}

// 1 / determinant rounded to f32; false when it is not a finite factor (a
// singular matrix).
bool inverse_factor(wide determinant, float& factor) {
  if (determinant == 0) return false;
  factor = float(1 / determinant);
  return std::isfinite(factor);
}

// The adjugate (transposed cofactors) of a 4 x 4 matrix in row order, from
// the twelve 2 x 2 minors of its upper and lower row pairs.
void adjugate4(const float* f, wide a[16]) {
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

void mat4_invert(const mat4& matrix, mat4& out) {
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
