// tests/graphics/gl/shading_oracle.h: the main pixel program's steps done
// on the CPU, one pixel at a time, in single precision as the GPU does
// them. Checks draw a case through the real programs and compare what the
// targets hold with what this copy computes from the same constants.
#pragma once
#include <cstdint>
#include <functional>

#include "graphics/gl/shader_constants.h"

namespace tavrin::test {

struct rgba {
  float r = 1, g = 1, b = 1, a = 1;
};

// What reaches the pixel program at one pixel besides the constants.
struct pixel_inputs {
  float position[3] = {0, 0, 0};   // P, world
  float normal[3] = {0, 0, -1};    // interpolated, not normalised
  float tangent[3] = {1, 0, 0};    // interpolated, not normalised
  float colour[4] = {1, 1, 1, 1};  // the vertex colour
  float uv[2] = {0, 0};
  float shadow[3] = {-1, -1, -1};  // Q: shadow-space x, y (times 256) and depth
};

// A filtered texture read at (u, v).
using texture_read = std::function<rgba(float u, float v)>;
// One filtered comparison of the cascade array: 1 where `depth` is less
// than the stored depth, at (s, t) in slice `slice`.
using shadow_read = std::function<float(int32_t slice, float s, float t, float depth)>;

struct pixel_textures {
  texture_read base, bump, mro;  // empty: the white default texture
  shadow_read shadow;            // empty: nothing stored, every tap 0
  int32_t shadow_size = 1024;    // texels along a side of a slice
};

struct pixel_outputs {
  rgba target0, target1;  // the colour target, the object-id target
};

pixel_outputs shade_pixel(const frame_constants& f, const object_constants& o, const pixel_inputs& in,
                          const pixel_textures& textures);

// The noise the ripple uses, from the permutation and the sixteen gradients.
float oracle_noise(float x, float y, float z);

// 8-bit sRGB -> linear, linear -> sRGB (both 0..1).
float srgb_to_linear(float encoded);
float linear_to_srgb(float linear);

}  // namespace tavrin::test
