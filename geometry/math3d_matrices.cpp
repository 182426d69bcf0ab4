// Matrix routines of math3d.h beyond the products: scaling, transposes,
// determinants and inverses.
#include <cmath>

#include "geometry/math3d.h"

namespace tavrin {

namespace {

// Sums of products are formed in this type and rounded to f32 once.
using wide = long double;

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

// The 2 x 2 minor of a 4 x 4 matrix on rows r0, r1 and columns c0, c1.
wide minor2(const float* m, int r0, int r1, int c0, int c1) {
  return wide(m[r0 * 4 + c0]) * m[r1 * 4 + c1] - wide(m[r0 * 4 + c1]) * m[r1 * 4 + c0];
}

// The cofactor of entry (row, col) of a 4 x 4 matrix.
wide cofactor4(const float* m, int row, int col) {
  int rows[3], cols[3];
  for (int i = 0, r = 0, c = 0; i < 4; ++i) {
    if (i != row) rows[r++] = i;
    if (i != col) cols[c++] = i;
  }
  const wide minor = wide(m[rows[0] * 4 + cols[0]]) * minor2(m, rows[1], rows[2], cols[1], cols[2]) -
                     wide(m[rows[0] * 4 + cols[1]]) * minor2(m, rows[1], rows[2], cols[0], cols[2]) +
                     wide(m[rows[0] * 4 + cols[2]]) * minor2(m, rows[1], rows[2], cols[0], cols[1]);
  return (row + col) % 2 == 0 ? minor : -minor;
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
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col) adjugate[col * 4 + row] = cofactor4(m, row, col);
  const wide determinant = wide(m[0]) * adjugate[0] + wide(m[1]) * adjugate[4] +
                           wide(m[2]) * adjugate[8] + wide(m[3]) * adjugate[12];
  float factor;
  if (!inverse_factor(determinant, factor)) {
    mat4_identity(out);
    return;
  }
  mat4 result;
  for (int i = 0; i < 16; ++i) result.m[i] = float(adjugate[i] * factor);
  out = result;
}

}  // namespace tavrin
