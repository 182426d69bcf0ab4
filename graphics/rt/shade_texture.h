// graphics/rt/shade_texture.h: texture sampling of the shading. Addresses
// wrap; texel centres sit at half steps; sRGB textures are decoded to
// linear light per texel before filtering. Results are RGBA in 0..1.
//
//   sample_trilinear: bilinear in the two levels around lod (clamped to
//     the chain), blended by lod's fraction.
//   sample_anisotropic: the base-colour filter. The footprint is given by
//     two uv gradients; up to 16 trilinear taps spread evenly along the
//     longer one, each at the level of the shorter axis (or of the longer
//     axis divided by 16, whichever is coarser).
//   footprint_lod: log2 of the longer gradient in texels of level 0.
//
// Threads: any (reads the texture only).
#pragma once

#include "graphics/rt/shading_inputs.h"

namespace tavrin {

struct f4 {
  float r = 0, g = 0, b = 0, a = 0;
};

constexpr int max_anisotropic_taps = 16;

float footprint_lod(const resource_source& texture, const float da[2], const float db[2]);
f4 sample_trilinear(const resource_source& texture, float u, float v, float lod);
f4 sample_anisotropic(const resource_source& texture, float u, float v, const float da[2], const float db[2]);

}  // namespace tavrin
