// graphics/passes/cloud_picture.h: one cloud layer's picture, computed from
// six octaves of noise on a worker thread and shaded towards the light.
//
//   make_cloud_picture  d x d RGBA bytes (d a power of two): density =
//                       fractal_noise((cells, cells, 2^30), (x f, y f, seed))
//                       + 2 coverage - 1 with f = cells / d; clear sky
//                       (density < 0) is (base, base, base, 0); inside a
//                       cloud the seven light steps count how far the cloud
//                       goes on towards the light (n), brightness = base +
//                       gain (s0 - s1) + (8 - n) 0.02 and alpha = s0 x alpha
//                       gain, both clamped to [0, 1]; every channel stored
//                       as trunc(c x 255). Coverage 0 or less gives a fully
//                       transparent picture. A size that is not a power of
//                       two gives an empty picture.
//   cloud_light_steps   the eight pixel steps from a pixel towards the light
//                       (the first (0, 0)): each the first of up to 100
//                       multiples k of (-L.x, -L.z), truncated, that differs
//                       from the step before
//
// Plain functions of their arguments: any thread.
#pragma once
#include <array>
#include <cstdint>

#include "geometry/math3d.h"
#include "images/rgba_image.h"

namespace tavrin {

struct cloud_shading {
  float seed = 0;
  int32_t cells = 8;
  float coverage = 0;
  float shade_base = 0.9f, shade_gain = 1.0f, alpha_gain = 4.0f;
  vec3 light_direction;
};

struct pixel_step {
  int32_t dx = 0, dy = 0;
};
std::array<pixel_step, 8> cloud_light_steps(const vec3& light_direction);

rgba_image make_cloud_picture(uint32_t size, const cloud_shading& shading);

constexpr int32_t cloud_noise_z_period = 1073741824;

}  // namespace tavrin
