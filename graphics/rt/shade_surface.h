// graphics/rt/shade_surface.h: the one shading routine of a surface point,
// used for a pixel's first surface, every transparent layer and every
// reflection hit: the point and its normal, texture coordinates and their
// footprint, the animated and bumped normal, base colour and material,
// sun and lights with their shadow rays, ambient, the mirror reflection
// (traced again through trace_ray) and fog.
//
// depth is the recursion depth of the ray that found the surface: 0 for
// the ray generation and its layers, else the RecursionDepth of the ray
// whose closest hit this is. A reflection is traced at depth 0 when the
// roughness is below 0.5, at any depth below 4 when it is at most 0.06.
//
// Threads: any (reads the frame's inputs only).
#pragma once
#include <cstdint>

#include "graphics/rt/shade_triangle.h"
#include "graphics/rt/shade_vector.h"
#include "graphics/rt/shading_inputs.h"

namespace tavrin {

constexpr uint32_t max_recursion_depth = 4;
constexpr uint32_t no_object_id = 0xFFFFFF;

// A point on one triangle of a draw: b1 and b2 weigh its second and third vertex.
struct surface_ref {
  uint32_t link = 0;
  uint32_t primitive = 0;
  float b1 = 0, b2 = 0;
};

struct surface_result {
  bool found = false;  // false: the draw's records or vertices are missing
  f3 colour;           // premultiplied by alpha
  float alpha = 0;
  uint32_t object_id = no_object_id;  // the draw's id when alpha > 0
};

// d: the ray direction (unit); t: the footprint distance.
surface_result shade_surface(const shading_inputs& in, uint32_t depth, const surface_ref& at, f3 d, float t);
// The same for a triangle the caller has fetched already (at.link < link_count).
surface_result shade_fetched_surface(const shading_inputs& in, uint32_t depth, const surface_ref& at,
                                     const surface_triangle& tri, f3 d, float t);

// Whether a surface of roughness r found at `depth` traces its reflection.
bool traces_reflection(uint32_t depth, float r);

}  // namespace tavrin
