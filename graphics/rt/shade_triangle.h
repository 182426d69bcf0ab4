// graphics/rt/shade_triangle.h: a draw's triangle as the shading reads it:
// its three vertices in world space, fetched through the draw's LINK
// (vertex k of triangle p is number offset + 3p + k, through the index
// buffer when there is one, without base vertex), and the barycentric
// helpers of the surface point.
//
// Threads: any (reads the frame's inputs only).
#pragma once
#include <cstdint>

#include "graphics/rt/shade_vector.h"
#include "graphics/rt/shading_inputs.h"

namespace tavrin {

struct surface_triangle {
  f3 world[3];                  // M position + Tr
  f3 normal[3], tangent[3];     // object space, as stored
  float uv[3][2];               // as stored
  float colour[3][4];           // the colour bytes, 0..255
};

// False when the draw's buffers are missing, a vertex lies beyond its
// buffer, or a world corner is not a finite number.
bool fetch_triangle(const shading_inputs& in, const LINK& link, uint32_t primitive, surface_triangle& out);

// The weights (b1, b2) of a point on the triangle's plane from its edges,
// each saturated, as the first surface of a pixel finds them.
void point_barycentrics(const surface_triangle& tri, f3 point, float& b1, float& b2);

// The unclamped weights (b0, b1, b2) of a point by the triangle's edge
// cross products against a normal; all 0 when the triangle shows no area
// along that normal.
void barycentrics_along_normal(const surface_triangle& tri, f3 point, f3 normal, float out[3]);

}  // namespace tavrin
