/*
 * Inverts the view and the projection once, takes the camera position and the corner rays from the
 * inverses, then copies all four matrices into the record.
 */
#include "graphics/rt/camera_constants.h"

#include <cmath>
#include <cstring>

namespace tavrin {

namespace {

void put3(float out[3], const vec3& v) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

}  // namespace

vec3 frustum_ray(const mat4& inverse_projection, const mat4& inverse_view, float x, float y) {
  vec4 p;
  vec4_mul_mat4(vec4{x, y, 1, 1}, inverse_projection, p);
  // Undoes the perspective division, giving a point in view space.
  float s = 1.0f / p.w;
  vec3 q{p.x * s, p.y * s, p.z * s};
  const float* m = inverse_view.m;
  // Uses only the first three rows of the inverse view; adding its translation would turn the
  // direction into a position.
  vec3 d{q.x * m[0] + q.y * m[4] + q.z * m[8], q.x * m[1] + q.y * m[5] + q.z * m[9],
         q.x * m[2] + q.y * m[6] + q.z * m[10]};
  float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  // Written as a negation so that a NaN length also gets the fallback.
  if (!(length > 0)) return vec3{0, 0, 1};
  return vec3{d.x / length, d.y / length, d.z / length};
}

void fill_camera_constants(CONSTANTS& c, const mat4& view, const mat4& projection, float width, float height) {
  // Fields set by other code must be filled after this call, or they are lost.
  std::memset(&c, 0, sizeof c);
  mat4 view_inverse, projection_inverse;
  mat4_invert(view, view_inverse);
  mat4_invert(projection, projection_inverse);
  // With row vectors the translation is the fourth row, elements 12 to 14.
  c.gCameraPos[0] = view_inverse.m[12];
  c.gCameraPos[1] = view_inverse.m[13];
  c.gCameraPos[2] = view_inverse.m[14];
  put3(c.gFrustumRayTL, frustum_ray(projection_inverse, view_inverse, -1, 1));
  put3(c.gFrustumRayTR, frustum_ray(projection_inverse, view_inverse, 1, 1));
  put3(c.gFrustumRayBL, frustum_ray(projection_inverse, view_inverse, -1, -1));
  put3(c.gFrustumRayBR, frustum_ray(projection_inverse, view_inverse, 1, -1));
  c.gResolution[0] = width;
  c.gResolution[1] = height;
  c.world_to_screen_factor = height * projection.m[5];
  std::memcpy(c.gView, view.m, sizeof c.gView);
  std::memcpy(c.gProj, projection.m, sizeof c.gProj);
  std::memcpy(c.gViewInv, view_inverse.m, sizeof c.gViewInv);
  std::memcpy(c.gProjInv, projection_inverse.m, sizeof c.gProjInv);
}

}  // namespace tavrin
