// Quaternion routines of math3d.h: products, interpolation, angles, the
// matrix-to-quaternion step and packing.
#include <cmath>
#include <cstdint>
#include <numbers>

#include "geometry/math3d.h"

namespace tavrin {

namespace {

// Sums of products are formed in this type and rounded to f32 once: the
// product of two floats is exact in double, and the sum keeps 29 bits more
// than the stored float.
using wide = double;

constexpr double pi = std::numbers::pi;

// The pitch test of the angle routines: above this the rotation looks
// straight up or down.
constexpr float pole_threshold = 0.4999f;

// The snap of snap_half on a value.
inline float snapped_half(float v) {
  if (v == 0.49999997f) return 0.5f;
  if (v == -0.49999997f) return -0.5f;
  return v;
}

// A product rounded to f32, then snapped.
float snapped_product(float a, float b) {
  return snapped_half(float(wide(a) * b));
}

// Brings a heading taken at a pole into -pi..pi once.
double fold_heading(double heading) {
  if (heading < -pi) heading += 2 * pi;
  if (heading > pi) heading -= 2 * pi;
  return heading;
}

}  // namespace

void snap_half(float* v) { *v = snapped_half(*v); }

void quat_conjugate(const quat& q, quat& out) { out = {-q.x, -q.y, -q.z, q.w}; }

void quat_from_heading(double heading, quat& out) {
  out = {0.0f, sin_reduced(heading / 2), 0.0f, cos_reduced(heading / 2)};
}

void quat_from_angles(double heading, double pitch, double roll, quat& out) {
  const quat y{0.0f, sin_reduced(heading / 2), 0.0f, cos_reduced(heading / 2)};
  const quat x{sin_reduced(pitch / 2), 0.0f, 0.0f, cos_reduced(pitch / 2)};
  const quat z{0.0f, 0.0f, sin_reduced(roll / 2), cos_reduced(roll / 2)};
  quat yx;
  quat_mul(y, x, yx);
  quat_mul(yx, z, out);
}

void mat3_to_quat(const mat3& matrix, quat& out) {
  const float* m = matrix.m;
  const wide m00 = m[0], m01 = m[1], m02 = m[2], m10 = m[3], m11 = m[4], m12 = m[5],
             m20 = m[6], m21 = m[7], m22 = m[8];
  wide t, q[4];
  if (m22 < 0) {
    if (m00 > m11) {
      t = 1 + m00 - m11 - m22;
      q[0] = t, q[1] = m01 + m10, q[2] = m20 + m02, q[3] = m12 - m21;
    } else {
      t = 1 - m00 + m11 - m22;
      q[0] = m01 + m10, q[1] = t, q[2] = m12 + m21, q[3] = m20 - m02;
    }
  } else if (m00 < -m11) {
    t = 1 - m00 - m11 + m22;
    q[0] = m20 + m02, q[1] = m12 + m21, q[2] = t, q[3] = m01 - m10;
  } else {
    t = 1 + m00 + m11 + m22;
    q[0] = m12 - m21, q[1] = m20 - m02, q[2] = m01 - m10, q[3] = t;
  }
  const wide scale = 0.5 / std::sqrt(t);
  out = {float(q[0] * scale), float(q[1] * scale), float(q[2] * scale), float(q[3] * scale)};
}

double quat_to_heading(const quat& q) {
  const float s = snapped_product(q.x, q.w) - snapped_product(q.z, q.y);
  if (s > pole_threshold) return fold_heading(2 * std::atan2(-double(q.z), double(q.w)));
  if (s < -pole_threshold) return fold_heading(-2 * std::atan2(-double(q.z), double(q.w)));
  const wide yw = snapped_product(q.y, q.w), xz = snapped_product(q.x, q.z);
  const wide yy = snapped_product(q.y, q.y), xx = snapped_product(q.x, q.x);
  return double(std::atan2(2 * (yw + xz), 1 - 2 * (yy + xx)));
}

void quat_to_angles(const quat& q, double& heading, double& pitch, double& roll) {
  const wide xx = snapped_product(q.x, q.x), yy = snapped_product(q.y, q.y),
             zz = snapped_product(q.z, q.z);
  const float s = snapped_product(q.x, q.w) - snapped_product(q.z, q.y);
  if (s > pole_threshold) {
    heading = fold_heading(2 * std::atan2(-double(q.z), double(q.w)));
    pitch = pi / 2;
    roll = 0;
    return;
  }
  if (s < -pole_threshold) {
    heading = fold_heading(-2 * std::atan2(-double(q.z), double(q.w)));
    pitch = -pi / 2;
    roll = 0;
    return;
  }
  const wide xy = snapped_product(q.x, q.y), yw = snapped_product(q.y, q.w),
             xz = snapped_product(q.x, q.z), wz = snapped_product(q.w, q.z);
  heading = double(std::atan2(2 * (yw + xz), 1 - 2 * (yy + xx)));
  pitch = asin_f64(2 * double(s));
  roll = double(std::atan2(2 * (wz + xy), 1 - 2 * (xx + zz)));
}

}  // namespace tavrin
