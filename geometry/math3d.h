// geometry/math3d.h: single-precision vectors, quaternions and matrices.
//
// Matrices are in row-vector form: a point is a row vector multiplied on
// the left, and a 4 x 4 matrix keeps its translation in the fourth row. A
// mat34 is a translation followed by a 3 x 3 rotation. Sums of products are
// formed in double (a product of two floats is exact there) and every stored
// component is rounded to f32 once. Each routine takes its inputs first and
// its result last; the result is built in a temporary, so it may be one of
// the inputs. Degenerate inputs never give a NaN: a zero-length vector or
// quaternion is left as it is by the normalising routines, and a singular
// matrix inverts to the identity.
//
// Plain value arithmetic: any thread.
#pragma once
#include <cstdint>

namespace tavrin {

struct vec2 {
  float x = 0, y = 0;
};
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

// ---- Vectors -------------------------------------------------------------

void vec2_add(const vec2& a, const vec2& b, vec2& out);
void vec2_scale(const vec2& v, float s, vec2& out);

void vec3_add(const vec3& a, const vec3& b, vec3& out);
// out = a - b.
void vec3_sub(const vec3& a, const vec3& b, vec3& out);
void vec3_scale(const vec3& v, float s, vec3& out);
// a.x b.x + a.y b.y + a.z b.z at extended precision, returned as f64.
double vec3_dot(const vec3& a, const vec3& b);
// The same sum rounded once to f32, for callers that store it.
inline float vec3_dot_f32(const vec3& a, const vec3& b);
void vec3_cross(const vec3& a, const vec3& b, vec3& out);
// The square root of the dot product with itself, rounded to f32.
float vec3_length(const vec3& v);
// The dot product with itself.
double vec3_length_squared(const vec3& v);
// Scales v in place by 1 / its length (the length rounded to f32 first). A
// vector of length 0 (or one whose length does not give a finite factor) is
// left as it is.
void vec3_normalize(vec3& v);
// out = v times 1 / its length; a zero-length v is copied unchanged.
void vec3_normalize_to(const vec3& v, vec3& out);
// The smaller root t of a t^2 + b t + c = 0, found in the numerically stable
// form (q = -0.5 (b + sign(b) sqrt(b^2 - 4ac)), roots q / a and c / q, each
// rounded to f32). False with t = 0 when there is no real root, when `limit`
// is below the smaller root, when the larger root is below 0 or when a root
// is not a number (a and q both 0); else true with t = the smaller root, or 0
// when that root is negative.
bool solve_quadratic_min_root(double a, double b, double c, float limit, float& t);
// a (1 - t) + b t. The result record has four floats: the three results and
// a 0 in w.
void vec3_lerp(const vec3& a, const vec3& b, float t, vec4& out);
// The point p in the frame's own coordinates: d = p - frame.t, out.i = d
// times row i of frame.r (the inverse of vec3_transform_mat34 when the rows
// are orthonormal).
void vec3_to_frame_coords(const vec3& p, const mat34& frame, vec3& out);

void vec4_add(const vec4& a, const vec4& b, vec4& out);
// out = a - b.
void vec4_sub(const vec4& a, const vec4& b, vec4& out);
void vec4_scale(const vec4& v, float s, vec4& out);

// Each component times 100 (rounded to f32), then to the nearest integer
// with halves to even, through the 2^23 float trick (exact while the product
// is below 2^23 in magnitude). Larger products are rounded the same way and
// held within the i32 range; a NaN gives 0.
void vec3_to_hundredths(const vec3& v, int32_t out[3]);
// The length of the difference of two signed 16-bit triples, as f32.
float i16vec3_distance(const int16_t a[3], const int16_t b[3]);

// ---- Quaternions ----------------------------------------------------------

// (-x, -y, -z, w).
void quat_conjugate(const quat& q, quat& out);
// The Hamilton product a b, each component then snapped by snap_half. In the
// row-vector form the matrix of a b is the matrix of b times the matrix of a:
// b turns first, then a.
inline void quat_mul(const quat& a, const quat& b, quat& out);
// A value exactly equal to +-0.49999997 (the float just below one half)
// becomes +-0.5; every other value stays.
void snap_half(float* v);
// Spherical interpolation from a (t = 0) to b (t = 1) along the shorter arc,
// normalised; nearly equal rotations (cosine 0.95 or more) are blended
// linearly.
inline void quat_slerp(const quat& a, const quat& b, float t, quat& out);
// The rotation by `heading` radians about the y (up) axis.
void quat_from_heading(double heading, quat& out);
// Y X Z: the heading about y, then the pitch about x, then the roll about z
// (out = (Y X) Z with the snaps of both products).
void quat_from_angles(double heading, double pitch, double roll, quat& out);
// The unit quaternion of a rotation matrix (q or -q of quat_to_mat3's input).
void mat3_to_quat(const mat3& m, quat& out);
// The heading (radians, -pi..pi) of a rotation, the heading argument of
// quat_from_angles.
double quat_to_heading(const quat& q);
// Heading, pitch and roll of quat_from_angles; at a pitch of +-pi/2 the whole
// turn about the vertical is given as heading and the roll is 0.
void quat_to_angles(const quat& q, double& heading, double& pitch, double& roll);
// The 8-byte packed form of a unit quaternion (unpack_rotation's format):
// the component of largest magnitude is left out (ties to the earlier of x,
// y, z, w) and q negated when that component is negative; each other
// component keeps |v| x 524287.5 sqrt 2 truncated, at most 524287.
inline void pack_rotation(const quat& q, uint64_t& out);

// The 8-byte packed rotation: bits 0-1 name the component left out (0 w,
// 1 x, 2 y, 3 z); bits 2-21, 22-41 and 42-61 hold the other three in x, y,
// z, w order, each 19 magnitude bits and a sign bit (bit 19 of the field).
// The left-out component is rebuilt as the positive square root.
void unpack_rotation(uint64_t packed, quat& out);

// Scales q in place by 1 / its length (the length rounded to f32 first). A
// quaternion of length 0 (or one whose factor is not finite) is left as it
// is.
inline void quat_normalize(quat& q);

// The rotation matrix of a unit quaternion (v times the matrix rotates v).
// Doubled products of exactly +-0.99999994 are snapped to +-1.
void quat_to_mat3(const quat& q, mat3& out);
// The same in the upper-left 3 x 3 of a 4 x 4, fourth row (0, 0, 0, 1).
void quat_to_mat4(const quat& q, mat4& out);

// out = a b (row i of a times column j of b).
void mat3_mul(const mat3& a, const mat3& b, mat3& out);
// Every entry times s.
void mat3_scale(const mat3& m, float s, mat3& out);
// The determinant, at extended precision.
double mat3_determinant(const mat3& m);
// The inverse: the adjugate times 1 / the determinant (the factor rounded to
// f32). A matrix whose determinant is 0, or whose factor is not finite,
// gives the identity.
void mat3_invert(const mat3& m, mat3& out);
// The transform a followed by the transform b: out.r = a.r b.r,
// out.t = a.t b.r + b.t.
void mat34_mul(const mat34& a, const mat34& b, mat34& out);
inline void mat4_identity(mat4& out);
// out = a b.
inline void mat4_mul(const mat4& a, const mat4& b, mat4& out);
// The transpose, through a temporary (out may be m).
void mat4_transpose(const mat4& m, mat4& out);
// The transpose written straight into 16 floats, as constant buffers take
// it; out must not overlap m.
void mat4_transpose(const mat4& m, float* out);
// The inverse: the adjugate times 1 / the determinant (expanded along the
// first row, the factor rounded to f32). A singular matrix gives the
// identity.
inline void mat4_invert(const mat4& m, mat4& out);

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

// ---- Scalars --------------------------------------------------------------

// atan2(x, sqrt(1 - x^2)) and pi/2 minus it.
inline double asin_f64(double x);
inline double acos_f64(double x);
// The sine of a, reduced first into -pi..pi by whole turns and then folded
// into -pi/2..pi/2, rounded to f32. A non-finite a gives a NaN.
float sin_reduced(double a);
// sin_reduced(a + pi/2).
float cos_reduced(double a);
// The unbiased binary exponent of a positive float, from its upper 16 bits.
inline int32_t float_exponent(float f);

}  // namespace tavrin

#include "geometry/math3d_inline.h"
