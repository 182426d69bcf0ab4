// meshio/export_corner.h: the triangle corners the mesh writers work
// on, their face normals and the smoothing of those normals.
//
// A corner keeps its point in container units (100000 per metre), the
// point times 0.01 in floats (the key that groups corners by position and
// from which face normals are computed), its normal in doubles and its
// texture coordinate. Smoothing merges the normals of corners that sit at
// one position and are linked by a chain of face normals closer than a
// threshold angle (46 degrees, 70 for skinned meshes).
//
// Pure functions; the arrays belong to the calling writer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace tavrin {

struct vec3d {
  double x = 0, y = 0, z = 0;
};

struct export_corner {
  int32_t position_units[3] = {0, 0, 0};
  float position_key[3] = {0, 0, 0};
  vec3d normal;
  float uv[2] = {0, 0};
};

// cos(70 degrees) and cos(46 degrees).
inline constexpr double skinned_smoothing_threshold = 0.3420201433256687;
inline constexpr double smoothing_threshold = 0.6946583704589973;

// a - b of float vectors, in doubles.
vec3d vec3_difference_d(const float* a, const float* b);
vec3d vec3d_cross(const vec3d& a, const vec3d& b);
vec3d vec3d_add(const vec3d& a, const vec3d& b);
double vec3d_dot(const vec3d& a, const vec3d& b);
// v / |v|; a vector of length 0 (or one whose length is not finite)
// becomes (0, 0, 1), so every normal written is finite.
void vec3d_normalize(vec3d& v);
// Per component, m = v where v < m (min) or v > m (max).
void vec3_min_into(float* m, const float* v);
void vec3_max_into(float* m, const float* v);

// Sets the position key from the corner's container units.
void set_corner_position(export_corner& corner, int32_t x, int32_t y, int32_t z);
// The face normal of three corners from their keys in this order:
// normalize((p1 - p0) x (p2 - p0)); zero-area triangles get (0, 0, 1).
vec3d face_normal(const export_corner& c0, const export_corner& c1, const export_corner& c2);

// Smooths the normals of corners [first, end) (one material group).
void smooth_corner_normals(std::span<export_corner> corners, size_t first, size_t end, bool skinned);

}  // namespace tavrin
