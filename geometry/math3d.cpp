/*
 * Rebuilds quaternions from their packed form, expands quaternions into matrices, multiplies
 * matrices, carries row vectors through them and turns integer triples into floats. Both
 * quaternion-to-matrix conversions draw on one routine for the rotation rows, and the 3 x 3
 * products of mat3 and mat34 on one template. Nothing is kept between calls, so they can come in
 * any order.
 */
#include "geometry/math3d.h"

#include <cmath>
#include <initializer_list>

namespace tavrin {

namespace {

// Sums of products are formed in this type and rounded to f32 once: the
// product of two floats is exact in double, and the sum keeps 29 bits more
// than the stored float.
using wide = double;

// One stored magnitude step of a packed component: sqrt(1/2) / 524287.
constexpr float packed_component_step = 1.3487017e-06f;
constexpr uint32_t packed_field_bits = 20;
constexpr uint32_t packed_magnitude_mask = 0x7FFFF;
constexpr uint32_t packed_sign_bit = 0x80000;

// The float just below 1.0, which a doubled product snaps away from.
constexpr float just_below_one = 0.99999994f;

// The comparison is exact, so only the float next to 1 moves. A quarter turn about x has x = w =
// 0.70710677; 2 * x * x rounds to 0.99999994 and becomes 1, so 1 - xx is exactly 0 rather than
// about 6e-8.
float snap_unit(float v) {
  if (v == just_below_one) return 1.0f;
  if (v == -just_below_one) return -1.0f;
  return v;
}

// The pointer leads into q itself, so a write through it changes q; an index above 2 reaches w.
float* component(quat& q, uint32_t index) {
  switch (index) {
    case 0: return &q.x;
    case 1: return &q.y;
    case 2: return &q.z;
    default: return &q.w;
  }
}

// The nine doubled products of quat_to_mat3, rounded and snapped, as the
// rotation rows.
void rotation_rows(const quat& q, float rows[9]) {
  const wide x = q.x, y = q.y, z = q.z, w = q.w;
  float xx = float(2 * x * x), xy = float(2 * x * y), xz = float(2 * x * z);
  float xw = float(2 * x * w), yy = float(2 * y * y), yz = float(2 * y * z);
  float yw = float(2 * y * w), zz = float(2 * z * z), zw = float(2 * z * w);
  // Snapping must precede the sums, since every row entry below is built from these values.
  for (float* p : {&xx, &xy, &xz, &xw, &yy, &yz, &yw, &zz, &zw}) *p = snap_unit(*p);
  rows[0] = float(1 - (wide(yy) + zz));
  rows[1] = float(wide(xy) + zw);
  rows[2] = float(wide(xz) - yw);
  rows[3] = float(wide(xy) - zw);
  rows[4] = float(1 - (wide(xx) + zz));
  rows[5] = float(wide(yz) + xw);
  rows[6] = float(wide(xz) + yw);
  rows[7] = float(wide(yz) - xw);
  rows[8] = float(1 - (wide(xx) + yy));
}

// out = a b for n x n row-order matrices.
template <int n>
void square_mul(const float* a, const float* b, float* out) {
  // Filled completely before the copy: out may be a or b, whose entries are each read n times.
  float result[n * n];
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      wide sum = 0;
      for (int k = 0; k < n; ++k) sum += wide(a[i * n + k]) * b[k * n + j];
      result[i * n + j] = float(sum);
    }
  for (int i = 0; i < n * n; ++i) out[i] = result[i];
}

}  // namespace

void unpack_rotation(uint64_t packed, quat& out) {
  quat q;
  // Tag 0 stands for the last slot and is mapped apart, as 0 - 1 would wrap round.
  const uint32_t omitted = uint32_t(packed & 3);
  // Component order x, y, z, w; the stored ones skip the omitted one.
  const uint32_t omitted_slot = omitted == 0 ? 3 : omitted - 1;
  uint32_t field_index = 0;
  for (uint32_t slot = 0; slot < 4; ++slot) {
    if (slot == omitted_slot) continue;
    // field_index advances only for stored slots: with y left out, x, z and w are read at shifts
    // 2, 22 and 42.
    const uint32_t field =
        uint32_t(packed >> (2 + packed_field_bits * field_index++)) & 0xFFFFF;
    const uint32_t magnitude = field & packed_magnitude_mask;
    float value = float(magnitude) * packed_component_step;
    // A zero magnitude with its sign bit set stays +0 rather than becoming -0.
    if ((field & packed_sign_bit) && magnitude != 0) value = -value;
    *component(q, slot) = value;
  }
  // The left-out component is still 0 here, so s sums just the three stored squares.
  const float s = float(wide(q.x) * q.x + wide(q.y) * q.y + wide(q.z) * q.z + wide(q.w) * q.w);
  float* rebuilt = component(q, omitted_slot);
  // Three fields can each reach about 0.7071, giving s = 1.5 and a negative value under the root.
  // Such input takes 1 for the left-out component and is scaled back to unit length: about 0.447
  // three times and 0.632.
  if (s <= 1.0f) {
    *rebuilt = float(std::sqrt(1 - wide(s)));
  } else {
    *rebuilt = 1.0f;
    quat_normalize(q);
  }
  out = q;
}

void quat_to_mat3(const quat& q, mat3& out) { rotation_rows(q, out.m); }

void quat_to_mat4(const quat& q, mat4& out) {
  float rows[9];
  rotation_rows(q, rows);
  mat4 m;
  // Entries not written here or on the next step keep the zeros of mat4's initialiser.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m.m[i * 4 + j] = rows[i * 3 + j];
  m.m[15] = 1.0f;
  out = m;
}

void mat3_mul(const mat3& a, const mat3& b, mat3& out) { square_mul<3>(a.m, b.m, out.m); }

void mat34_mul(const mat34& a, const mat34& b, mat34& out) {
  mat34 result;
  square_mul<3>(a.r, b.r, result.r);
  mat3 rotation_b;
  for (int i = 0; i < 9; ++i) rotation_b.m[i] = b.r[i];
  vec3 moved;
  // moved is already rounded to f32 before b.t is added, so the last bit can differ from
  // vec3_transform_mat34, which adds the translation inside its double sum.
  vec3_mul_mat3(a.t, rotation_b, moved);
  result.t = {float(wide(moved.x) + b.t.x), float(wide(moved.y) + b.t.y),
              float(wide(moved.z) + b.t.z)};
  out = result;
}

void vec3_mul_mat3(const vec3& v, const mat3& m, vec3& out) {
  float result[3];
  for (int j = 0; j < 3; ++j)
    result[j] = float(wide(v.x) * m.m[j] + wide(v.y) * m.m[3 + j] + wide(v.z) * m.m[6 + j]);
  out = {result[0], result[1], result[2]};
}

void vec3_transform_mat34(const vec3& v, const mat34& m, vec3& out) {
  const float t[3] = {m.t.x, m.t.y, m.t.z};
  float result[3];
  for (int j = 0; j < 3; ++j)
    result[j] = float(wide(v.x) * m.r[j] + wide(v.y) * m.r[3 + j] + wide(v.z) * m.r[6 + j] + t[j]);
  out = {result[0], result[1], result[2]};
}

// The fourth row is scaled by v.w: 1 applies the translation in full, 0 leaves it out.
void vec4_mul_mat4(const vec4& v, const mat4& m, vec4& out) {
  float result[4];
  for (int j = 0; j < 4; ++j)
    result[j] = float(wide(v.x) * m.m[j] + wide(v.y) * m.m[4 + j] + wide(v.z) * m.m[8 + j] +
                      wide(v.w) * m.m[12 + j]);
  out = {result[0], result[1], result[2], result[3]};
}

void u16vec3_to_vec3(const uint16_t in[3], vec3& out) {
  out = {float(in[0]), float(in[1]), float(in[2])};
}

void i16vec3_to_vec3(const int16_t in[3], vec3& out) {
  out = {float(in[0]), float(in[1]), float(in[2])};
}

void hundredths_to_vec3(const int32_t in[3], vec3& out) {
  // The product is formed in double, which holds every int32_t exactly, and rounded once
  // afterwards; 250 gives 2.5.
  out = {float(in[0] * 0.01), float(in[1] * 0.01), float(in[2] * 0.01)};
}

}  // namespace tavrin
