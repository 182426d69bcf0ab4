// graphics/gl/render_camera.h: the camera that every draw of a frame uses:
// the view matrix of a position and rotation, the perspective projection
// with reversed depth (a point at the near distance gets depth 1, at the far
// distance depth 0), the projection's scale in pixels and the six frustum
// planes. Matrices are row-vector (a point p maps to p M, translation in the
// fourth row). No GL here: both back ends read the same values.
//
// Threads: the render thread only.
#pragma once
#include <cstdint>

#include "geometry/math3d.h"

namespace tavrin {

constexpr float start_near_distance = 0.0625f, start_far_distance = 1024.0f;

struct render_camera {
  mat4 view;                   // identity until the first set_camera_view
  vec3 eye;                    // the camera position
  vec3 offset;                 // the camera offset of the frame constants
  mat4 projection;
  float near_distance = start_near_distance, far_distance = start_far_distance;
  bool projection_pending = true;
  float projection_scale_px = 0;  // window height times the projection's vertical scale
  vec4 frustum_planes[6];         // a x + b y + c z + d >= 0 inside
};

void reset_render_camera(render_camera& camera);

// The view of a position and a unit rotation quaternion (x, y, z, w); the
// planes are rebuilt.
void set_camera_view(render_camera& camera, const vec3& position, const quat& rotation, const vec3& offset);

// Perspective of vertical field of view pi/4 for a width x height target
// with the camera's near and far distances; the planes are rebuilt.
void build_camera_projection(render_camera& camera, int32_t width, int32_t height);

void rebuild_frustum_planes(render_camera& camera);

// Whether a world point lies on the inner side of every plane.
bool point_in_frustum(const render_camera& camera, const vec3& point);

// The depth (z / w after projection) of a point at `distance` in front of the camera.
float projected_depth(const render_camera& camera, float distance);

}  // namespace tavrin
