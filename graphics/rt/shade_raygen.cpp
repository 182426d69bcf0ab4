// The ray generation: one pixel from its G-buffer texel, its depth and the
// frame's frustum rays.
#include <algorithm>

#include "graphics/rt/shade_layers.h"
#include "graphics/rt/shade_output.h"
#include "graphics/rt/shade_trace.h"
#include "graphics/rt/shade_triangle.h"

namespace tavrin {

namespace {

// Blends the four corner rays, first across and then down. Blended rays differ in length, so the
// result is normalised last.
f3 pixel_direction(const CONSTANTS& c, float u, float v) {
  f3 tl = make_f3(c.gFrustumRayTL), tr = make_f3(c.gFrustumRayTR);
  f3 bl = make_f3(c.gFrustumRayBL), br = make_f3(c.gFrustumRayBR);
  f3 top = tl + (tr - tl) * u, bottom = bl + (br - bl) * u;
  return normalise(top + (bottom - top) * v);
}

// The world point of a pixel's depth through the inverse projection and view.
f3 pixel_point(const CONSTANTS& c, float u, float v, float z) {
  // v grows downwards but the y of clip space grows upwards: v = 0 gives 1 and v = 1 gives -1.
  const float ndc[4] = {2 * u - 1, 1 - 2 * v, z, 1};
  float p[4], world[4];
  row_times_matrix(ndc, c.gProjInv, p);
  // The perspective divide has to come before the view inverse, which expects a point with w = 1.
  const float view[4] = {p[0] / p[3], p[1] / p[3], p[2] / p[3], 1};
  row_times_matrix(view, c.gViewInv, world);
  return {world[0], world[1], world[2]};
}

void shade_pixel(const shading_inputs& in, uint32_t x, uint32_t y) {
  const CONSTANTS& c = in.constants;
  // Samples at the pixel's centre: x = 0 in an image 4 wide gives u = 0.125.
  float u = (float(x) + 0.5f) / float(in.width), v = (float(y) + 0.5f) / float(in.height);
  f3 d = pixel_direction(c, u, v);
  size_t texel = size_t(y) * in.width + x;
  uint32_t draw = in.gbuffer[texel * 2], primitive = in.gbuffer[texel * 2 + 1];
  surface_triangle tri;
  // Draw numbers in the G-buffer are one above the link index, with 0 for no draw. The tests run
  // left to right, so links is indexed only after the range check; a triangle that can't be
  // fetched shows the sky.
  if (draw == 0 || draw - 1 >= in.link_count || !fetch_triangle(in, in.links[draw - 1], primitive, tri)) {
    write_pixel(in, x, y, sky_gradient(c, d), 1, c.pick_sky);
    return;
  }
  f3 P0 = pixel_point(c, u, v, in.depth[texel]);
  surface_ref at{draw - 1, primitive, 0, 0};
  point_barycentrics(tri, P0, at.b1, at.b2);
  f3 eye = make_f3(c.gCameraPos);
  float dist = length(eye - P0);
  // dist sets the texture footprint and the point handed to shade_layers, so a NaN or infinity is
  // replaced here.
  if (!std::isfinite(dist)) dist = 0;
  surface_result first = shade_fetched_surface(in, 0, at, tri, d, dist);
  if (!first.found) {
    write_pixel(in, x, y, sky_gradient(c, d), 1, c.pick_sky);
    return;
  }
  // An opaque first surface hides whatever lies behind it, so the layers are skipped.
  if (first.alpha >= 1) {
    write_pixel(in, x, y, first.colour, first.alpha, first.object_id);
    return;
  }
  layered_result layers = shade_layers(in, 0, at, first, eye + d * dist, d, 0);
  write_pixel(in, x, y, layers.colour, layers.alpha, layers.object_id);
}

}  // namespace

void shade_rows(const shading_inputs& in, uint32_t first_row, uint32_t row_count) {
  if (!in.gbuffer || !in.depth || !in.colour || !in.object_ids || first_row >= in.height) return;
  // Clamping the count before adding avoids overflow: with height 100, first_row 90 and row_count
  // 64 the end is 100.
  uint32_t end = first_row + std::min(row_count, in.height - first_row);
  for (uint32_t y = first_row; y < end; ++y)
    for (uint32_t x = 0; x < in.width; ++x) shade_pixel(in, x, y);
}

}  // namespace tavrin
