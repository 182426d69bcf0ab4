/*
 * Answers camera questions with plain arithmetic on the matrices and frustum planes of the camera
 * passed in, and keeps no state. The visibility tests share one rule: a shape is rejected as soon
 * as one plane has all of it on the negative side. A shape outside the frustum but not wholly
 * behind a single plane therefore still counts as visible, so true means "may be seen".
 */
#include "graphics/gl/view_tests.h"

#include <cmath>

namespace tavrin {

namespace {

// Negative behind the plane. It is in world units only if the plane's normal has unit length,
// which the margin and radius comparisons depend on.
float plane_distance(const vec4& plane, const vec3& p) {
  return plane.x * p.x + plane.y * p.y + plane.z * p.z + plane.w;
}

}  // namespace

screen_ray ray_through_pixel(const render_camera& camera, int32_t width, int32_t height, int32_t x, int32_t y,
                             bool in_view_space) {
  mat4 inverse;
  if (in_view_space)
    mat4_identity(inverse);
  else
    mat4_invert(camera.view, inverse);
  const float* m = inverse.m;
  const float* p = camera.projection.m;
  // Sizes below 1 count as 1, so an empty window doesn't divide by zero.
  float w = float(width < 1 ? 1 : width), h = float(height < 1 ? 1 : height);
  float nx = (2.0f * float(x) / w - 1.0f) / p[0];
  // Negated because window y grows downwards while view y grows upwards.
  float ny = -(2.0f * float(y) / h - 1.0f) / p[5];
  screen_ray ray;
  ray.start = {m[12], m[13], m[14]};
  // Turns the view-space direction (nx, ny, 1) by the inverse's rotation rows.
  vec3 d = {nx * m[0] + ny * m[4] + m[8], nx * m[1] + ny * m[5] + m[9], nx * m[2] + ny * m[6] + m[10]};
  vec3_normalize(d);
  ray.direction = d;
  float reach = std::sqrt(camera.far_distance * camera.far_distance + nx * nx + ny * ny);
  ray.end = {ray.start.x + d.x * reach, ray.start.y + d.y * reach, ray.start.z + d.z * reach};
  vec3 span;
  vec3_sub(ray.end, ray.start, span);
  ray.length = vec3_length(span);
  return ray;
}

bool box_visible(const render_camera& camera, const vec3& centre, const vec3& size) {
  vec3 half = {size.x * 0.5f, size.y * 0.5f, size.z * 0.5f};
  for (const vec4& plane : camera.frustum_planes) {
    bool all_outside = true;
    for (int corner = 0; corner < 8 && all_outside; ++corner) {
      // Each bit of `corner` picks the sign on one axis: 5 (binary 101) is +x, -y, +z.
      vec3 p = {centre.x + ((corner & 1) ? half.x : -half.x), centre.y + ((corner & 2) ? half.y : -half.y),
                centre.z + ((corner & 4) ? half.z : -half.z)};
      all_outside = plane_distance(plane, p) < 0;
    }
    if (all_outside) return false;
  }
  return true;
}

bool quad_visible(const render_camera& camera, const vec3& base, const vec3 corners[4], float margin) {
  for (const vec4& plane : camera.frustum_planes) {
    bool all_outside = true;
    for (int i = 0; i < 4 && all_outside; ++i) {
      vec3 p;
      vec3_add(base, corners[i], p);
      all_outside = plane_distance(plane, p) + margin < 0;
    }
    if (all_outside) return false;
  }
  return true;
}

bool sphere_visible(const render_camera& camera, const vec3& point, float radius) {
  for (const vec4& plane : camera.frustum_planes)
    if (plane_distance(plane, point) + radius < 0) return false;
  return true;
}

}  // namespace tavrin
