// graphics/gl/view_tests.h: questions about the current camera that need
// no GPU: the ray through a window pixel (for the mouse) and whether a box,
// four points or a sphere can be seen (each is hidden only when it lies
// wholly behind one of the six frustum planes).
//
// Threads: the render thread (it reads the frame's camera).
#pragma once
#include <cstdint>

#include "geometry/math3d.h"
#include "graphics/gl/render_camera.h"

namespace tavrin {

struct screen_ray {
  vec3 start, end, direction;  // direction of unit length
  float length = 0;
};

// The ray through pixel (x, y) of a width x height window, in world space
// (through the view matrix) or in view space (through the identity). It
// ends at the far distance along the pixel's direction.
screen_ray ray_through_pixel(const render_camera& camera, int32_t width, int32_t height, int32_t x, int32_t y,
                             bool in_view_space);

// False when all eight corners of centre +- size / 2 are behind one plane.
bool box_visible(const render_camera& camera, const vec3& centre, const vec3& size);
// False when the four points base + corners[i] all lie more than `margin` behind one plane.
bool quad_visible(const render_camera& camera, const vec3& base, const vec3 corners[4], float margin);
// False when the sphere lies wholly behind one plane.
bool sphere_visible(const render_camera& camera, const vec3& point, float radius);

}  // namespace tavrin
