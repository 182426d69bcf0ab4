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
//   noise_axis_at / improved_noise_on  the same noise in two halves: one
//                   axis's cell (its two reduced corners, the fraction and
//                   its fade), then the noise of three such cells. A caller
//                   that meets the same coordinate many times (the rows and
//                   columns of a picture) works each axis out once; the
//                   values are the same as improved_noise's, bit for bit.
//   cloud_noise     the daily cloud curve: sum over i = 0..3 of
//                   improved_noise((256, 256, 256), (x s, x s, x s)) x 0.5^i
//                   with s = 2^i x (1.0, 1.2, -1.3, 0.8)[i]
//
// Plain functions of their arguments: any thread.
#pragma once
#include <cmath>
#include <cstdint>

#include "geometry/math3d.h"

namespace tavrin {

struct noise_period {
  int32_t x = 256, y = 256, z = 256;
};

float improved_noise(const noise_period& period, const vec3& point);

struct noise_axis {
  int32_t low = 0, high = 0;  // the cell's two corners, reduced by the period and AND 255
  double fraction = 0, fade = 0;
};
inline noise_axis noise_axis_at(float v, int32_t period);
inline float improved_noise_on(const noise_axis& x, const noise_axis& y, const noise_axis& z);
float fractal_noise(const noise_period& period, const vec3& point);
float cloud_noise(float x);

constexpr int32_t fractal_octaves = 6;

namespace noise_detail {

inline constexpr uint8_t permutation[256] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103, 30,  69,  142,
    8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,  94,  252, 219, 203,
    117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136, 171, 168, 68,  175, 74,  165,
    71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,
    55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,
    18,  169, 200, 196, 135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250,
    124, 123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,  182, 189,
    28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,
    129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,
    242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,
    181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114,
    67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180};

// The table's entry for a sum of entries and corners (the doubled table of
// the original, folded back into 256 entries).
inline int32_t hash(int32_t sum) { return permutation[sum & 255]; }

inline int32_t reduced(int64_t lattice, int32_t period) {
  if (period > 0) lattice %= period;
  return int32_t(lattice & 255);
}

inline double fade(double t) { return t * t * t * (t * (t * 6 - 15) + 10); }
inline double mix(double t, double a, double b) { return a + t * (b - a); }

// The gradient of the low four bits of `h` dotted with (x, y, z).
inline double gradient(int32_t h, double x, double y, double z) {
  const int32_t g = h & 15;
  const double u = g < 8 ? x : y;
  const double v = g < 4 ? y : (g == 12 || g == 14 ? x : z);
  return ((g & 1) ? -u : u) + ((g & 2) ? -v : v);
}

}  // namespace noise_detail

inline noise_axis noise_axis_at(float v, int32_t period) {
  const double floor_v = std::floor(double(v));
  const int64_t lattice = int64_t(floor_v);
  noise_axis a;
  a.low = noise_detail::reduced(lattice, period);
  a.high = noise_detail::reduced(lattice + 1, period);
  a.fraction = double(v) - floor_v;
  a.fade = noise_detail::fade(a.fraction);
  return a;
}

inline float improved_noise_on(const noise_axis& ax, const noise_axis& ay, const noise_axis& az) {
  using noise_detail::gradient, noise_detail::hash, noise_detail::mix;
  const double x = ax.fraction, y = ay.fraction, z = az.fraction;
  // Corner hashes p[p[p[X] + Y] + Z].
  const int32_t a = hash(ax.low) + ay.low, b = hash(ax.high) + ay.low;
  const int32_t a1 = hash(ax.low) + ay.high, b1 = hash(ax.high) + ay.high;
  const int32_t ha = hash(a), hb = hash(b), ha1 = hash(a1), hb1 = hash(b1);
  const double u = ax.fade, v = ay.fade, w = az.fade;
  const double near_face =
      mix(v, mix(u, gradient(hash(ha + az.low), x, y, z), gradient(hash(hb + az.low), x - 1, y, z)),
          mix(u, gradient(hash(ha1 + az.low), x, y - 1, z), gradient(hash(hb1 + az.low), x - 1, y - 1, z)));
  const double far_face =
      mix(v, mix(u, gradient(hash(ha + az.high), x, y, z - 1), gradient(hash(hb + az.high), x - 1, y, z - 1)),
          mix(u, gradient(hash(ha1 + az.high), x, y - 1, z - 1), gradient(hash(hb1 + az.high), x - 1, y - 1, z - 1)));
  return float(mix(w, near_face, far_face));
}

}  // namespace tavrin
