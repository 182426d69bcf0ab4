// geometry/noise.h: gradient noise that repeats with a period of its own
// on each axis, and the fractal sums the sky and the cloud layers build on.
//
//   improved_noise  Perlin's improved gradient noise (the 2002 permutation of
//                   256 entries, fade 6t^5 - 15t^4 + 10t^3, the twelve edge
//                   gradients picked by the low four bits of the hash); each
//                   corner's lattice coordinate, floor(v) and floor(v) + 1,
//                   is first reduced by its axis period (C remainder, so a
//                   negative coordinate stays negative) and then taken AND
//                   255, so the noise repeats every `period` units of that
//                   axis (for periods that divide 256, or that the points
//                   never reach). A period of 0 or less leaves the axis
//                   unreduced (the coordinate is only taken AND 255).
//                   Computed in double, returned as float; the result lies
//                   in about [-1, 1].
//   fractal_noise   six octaves: sum over i = 0..5 of
//                   improved_noise(period, point x 2^i) x 0.5^i
//   cloud_noise     the daily cloud curve: sum over i = 0..3 of
//                   improved_noise((256, 256, 256), (x s, x s, x s)) x 0.5^i
//                   with s = 2^i x (1.0, 1.2, -1.3, 0.8)[i]
//
// Plain functions of their arguments: any thread.
#pragma once
#include <cstdint>

#include "geometry/math3d.h"

namespace tavrin {

struct noise_period {
  int32_t x = 256, y = 256, z = 256;
};

float improved_noise(const noise_period& period, const vec3& point);
float fractal_noise(const noise_period& period, const vec3& point);
float cloud_noise(float x);

constexpr int32_t fractal_octaves = 6;

}  // namespace tavrin
