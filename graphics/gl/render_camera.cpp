/*
 * Builds a camera's view and projection matrices and derives from them the six planes that point
 * tests use. The view and the projection are set by separate calls in either order, and each ends
 * by rebuilding the planes from the product of both. A reset leaves the planes unbuilt, so both
 * calls come before a point test.
 */
#include "graphics/gl/render_camera.h"

#include <cmath>

namespace tavrin {

namespace {

constexpr float field_of_view = 3.14159265358979323846f / 4.0f;

float& at(mat4& m, int row, int column) { return m.m[row * 4 + column]; }
float at(const mat4& m, int row, int column) { return m.m[row * 4 + column]; }

// Column c of m as a plane's four factors.
vec4 column(const mat4& m, int c) { return {at(m, 0, c), at(m, 1, c), at(m, 2, c), at(m, 3, c)}; }

vec4 plus(const vec4& a, const vec4& b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
vec4 minus(const vec4& a, const vec4& b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }

vec4 normalised_plane(const vec4& p) {
  float length = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
  if (length == 0) return p;
  return {p.x / length, p.y / length, p.z / length, p.w / length};
}

}  // namespace

void reset_render_camera(render_camera& camera) {
  camera = render_camera{};
  mat4_identity(camera.view);
  mat4_identity(camera.projection);
}

void set_camera_view(render_camera& camera, const vec3& p, const quat& q, const vec3& offset) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  // With a row vector on its left this matrix applies the inverse of the camera's rotation, taking
  // world directions into camera space; the formula needs a unit quaternion.
  const float r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                         {2 * (x * y + z * w), 1 - 2 * (z * z + x * x), 2 * (y * z - x * w)},
                         {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
  mat4& v = camera.view;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) at(v, i, j) = r[i][j];
    at(v, i, 3) = 0;
  }
  // The eye must land on the origin: without rotation, an eye at (1, 2, 3) gives the row -1, -2,
  // -3.
  for (int j = 0; j < 3; ++j) at(v, 3, j) = -(p.x * r[0][j] + p.y * r[1][j] + p.z * r[2][j]);
  at(v, 3, 3) = 1;
  camera.eye = p;
  camera.offset = offset;
  rebuild_frustum_planes(camera);
}

void build_camera_projection(render_camera& camera, int32_t width, int32_t height) {
  if (width < 1) width = 1;
  if (height < 1) height = 1;
  const float aspect = float(width) / float(height);
  const float tangent = std::tan(field_of_view / 2);
  const float n = camera.near_distance, f = camera.far_distance;
  mat4& m = camera.projection;
  m = mat4{};
  at(m, 0, 0) = 1 / (aspect * tangent);
  at(m, 1, 1) = 1 / tangent;
  // With n = 1 and f = 3 the depth factors are -0.5 and 1.5, so distance 2 gives 0.5 / 2 = 0.25.
  at(m, 2, 2) = n / (n - f);
  at(m, 2, 3) = 1;
  at(m, 3, 2) = n * f / (f - n);
  camera.projection_scale_px = float(height) * at(m, 1, 1);
  rebuild_frustum_planes(camera);
}

void rebuild_frustum_planes(render_camera& camera) {
  mat4 both;
  mat4_mul(camera.view, camera.projection, both);
  const vec4 c1 = column(both, 0), c2 = column(both, 1), c3 = column(both, 2), c4 = column(both, 3);
  // Each clip coordinate is the point times one column, so the limits -w to w for x and y and 0 to
  // w for z become sums and differences of columns. With reversed depth c3 is the far plane and c4
  // - c3 the near one.
  const vec4 planes[6] = {plus(c4, c1), minus(c4, c1), minus(c4, c2), plus(c4, c2), c3, minus(c4, c3)};
  for (int i = 0; i < 6; ++i) camera.frustum_planes[i] = normalised_plane(planes[i]);
}

bool point_in_frustum(const render_camera& camera, const vec3& point) {
  for (const vec4& plane : camera.frustum_planes)
    if (plane.x * point.x + plane.y * point.y + plane.z * point.z + plane.w < 0) return false;
  return true;
}

float projected_depth(const render_camera& camera, float distance) {
  const mat4& m = camera.projection;
  float z = distance * at(m, 2, 2) + at(m, 3, 2);
  float w = distance * at(m, 2, 3) + at(m, 3, 3);
  return z / w;
}

}  // namespace tavrin
