// graphics/rt/shade_vector.h: the small vector arithmetic of the shading
// programs, in single precision as a GPU computes it. saturate clamps to
// 0..1 and gives 0 for a NaN; normalise leaves a zero vector as it is.
//
// Plain value arithmetic: any thread.
#pragma once
#include <cmath>
#include <cstdint>

namespace tavrin {

struct f3 {
  float x = 0, y = 0, z = 0;
};

inline f3 make_f3(const float v[3]) { return {v[0], v[1], v[2]}; }
inline f3 operator+(f3 a, f3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline f3 operator-(f3 a, f3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline f3 operator-(f3 a) { return {-a.x, -a.y, -a.z}; }
inline f3 operator*(f3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline f3 operator*(float s, f3 a) { return {a.x * s, a.y * s, a.z * s}; }
inline f3 operator*(f3 a, f3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
inline f3 operator/(f3 a, float s) { return {a.x / s, a.y / s, a.z / s}; }
inline f3& operator+=(f3& a, f3 b) { return a = a + b; }
inline float dot(f3 a, f3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline f3 cross(f3 a, f3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline float length(f3 a) { return std::sqrt(dot(a, a)); }
inline f3 normalise(f3 a) {
  float l = length(a);
  return l > 0 ? a / l : a;
}
inline float saturate(float v) { return v > 0 ? (v < 1 ? v : 1) : 0; }
inline f3 saturate(f3 a) { return {saturate(a.x), saturate(a.y), saturate(a.z)}; }
inline bool finite3(f3 a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }

// (x, y, z, w) times a 4 x 4 matrix of rows.
inline void row_times_matrix(const float v[4], const float m[16], float out[4]) {
  for (int c = 0; c < 4; ++c) out[c] = v[0] * m[c] + v[1] * m[4 + c] + v[2] * m[8 + c] + v[3] * m[12 + c];
}

// A point through a draw's 3 x 4 object-to-world rows (translation in the fourth column).
inline f3 transform_point(const float m[12], f3 p) {
  return {m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3], m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
          m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]};
}
// A direction through the same rows' upper 3 x 3.
inline f3 transform_direction(const float m[12], f3 v) {
  return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[4] * v.x + m[5] * v.y + m[6] * v.z,
          m[8] * v.x + m[9] * v.y + m[10] * v.z};
}

}  // namespace tavrin
