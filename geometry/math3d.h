// geometry/math3d.h: single-precision vectors, quaternions and matrices.
//
// Matrices are in row-vector form: a point is a row vector multiplied on
// the left, and a 4 x 4 matrix keeps its translation in the fourth row. A
// mat34 is a translation followed by a 3 x 3 rotation. Sums of products are
// formed at extended precision and every stored component is rounded to
// f32. Each routine takes its inputs first and its result last; the result
// is built in a temporary, so it may be one of the inputs.
//
// Plain value arithmetic: any thread.
#pragma once
#include <cstdint>

namespace tavrin {

struct vec3 {
  float x = 0, y = 0, z = 0;
};
struct vec4 {
  float x = 0, y = 0, z = 0, w = 0;
};
// w is the scalar part; unit quaternions are rotations.
struct quat {
  float x = 0, y = 0, z = 0, w = 0;
};
// Nine floats in row order.
struct mat3 {
  float m[9] = {};
};
// Translation t, then the rotation rows r (row order).
struct mat34 {
  vec3 t;
  float r[9] = {};
};
// Sixteen floats in row order.
struct mat4 {
  float m[16] = {};
};

// The 8-byte packed rotation: bits 0-1 name the component left out (0 w,
// 1 x, 2 y, 3 z); bits 2-21, 22-41 and 42-61 hold the other three in x, y,
// z, w order, each 19 magnitude bits and a sign bit (bit 19 of the field).
// The left-out component is rebuilt as the positive square root.
void unpack_rotation(uint64_t packed, quat& out);

// Scales q in place by 1 / its length (the length rounded to f32 first).
void quat_normalize(quat& q);

// The rotation matrix of a unit quaternion (v times the matrix rotates v).
// Doubled products of exactly +-0.99999994 are snapped to +-1.
void quat_to_mat3(const quat& q, mat3& out);
// The same in the upper-left 3 x 3 of a 4 x 4, fourth row (0, 0, 0, 1).
void quat_to_mat4(const quat& q, mat4& out);

// out = a b (row i of a times column j of b).
void mat3_mul(const mat3& a, const mat3& b, mat3& out);
// The transform a followed by the transform b: out.r = a.r b.r,
// out.t = a.t b.r + b.t.
void mat34_mul(const mat34& a, const mat34& b, mat34& out);
void mat4_identity(mat4& out);
// out = a b.
void mat4_mul(const mat4& a, const mat4& b, mat4& out);

// Row vector times a 3 x 3 matrix.
void vec3_mul_mat3(const vec3& v, const mat3& m, vec3& out);
// Point transform: v times the rotation, plus the translation.
void vec3_transform_mat34(const vec3& v, const mat34& m, vec3& out);
// Row vector times a 4 x 4 matrix.
void vec4_mul_mat4(const vec4& v, const mat4& m, vec4& out);

// Integer triples to floats.
void u16vec3_to_vec3(const uint16_t in[3], vec3& out);
void i16vec3_to_vec3(const int16_t in[3], vec3& out);
// Each value times 0.01.
void hundredths_to_vec3(const int32_t in[3], vec3& out);

}  // namespace tavrin
