// graphics/rt/shade_layers.h: what lies behind a surface that is not fully
// opaque. Up to 32 layers are kept (beyond, the last slot is reused), at
// most 32 steps are taken: a draw stacked on the previous one (flag 1) is
// the layer behind at the same triangle; otherwise a query along the ray
// finds the next surface (from a point moved on a little, or with the mask
// 0x61 behind a 0x10 surface). The sky ends the search as a last opaque
// layer. The layers are composited back to front.
//
// Threads: any (reads the frame's inputs only).
#pragma once
#include <cstdint>

#include "graphics/rt/shade_surface.h"

namespace tavrin {

constexpr uint32_t max_transparency_layers = 32;

struct layered_result {
  f3 colour;  // premultiplied
  float alpha = 0;
  uint32_t object_id = no_object_id;  // by the first-surface rule
};

// first: the surface already shaded (alpha below 1); origin: its point on
// the ray; footprint: the footprint distance the search starts from.
layered_result shade_layers(const shading_inputs& in, uint32_t depth, const surface_ref& first,
                            const surface_result& first_result, f3 origin, f3 direction, float footprint);

}  // namespace tavrin
