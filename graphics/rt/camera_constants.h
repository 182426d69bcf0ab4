// graphics/rt/camera_constants.h: the camera part of a frame's CONSTANTS
// (the shading's view of the frame): the camera position, the four corner
// rays, the size, and the view and projection matrices with their inverses.
// Matrices are rows, row vector times matrix.
//
// Threads: any.
#pragma once
#include "geometry/math3d.h"
#include "graphics/rt/gpu_records.h"

namespace tavrin {

// Zeroes the record first. A singular view or projection gives the
// identity as its inverse.
void fill_camera_constants(CONSTANTS& c, const mat4& view, const mat4& projection, float width, float height);

// The unit world direction through the point (x, y) of normalised device
// coordinates (-1..1, y up), at the near plane of the reversed depth range.
vec3 frustum_ray(const mat4& inverse_projection, const mat4& inverse_view, float x, float y);

}  // namespace tavrin
