#include "geometry/noise.h"

#include <cmath>

namespace tavrin {

namespace {

constexpr uint8_t permutation[256] = {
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

// The hash of one lattice coordinate already reduced to 0..255.
inline int32_t hash(int32_t lattice) { return permutation[lattice & 255]; }

// One axis of the cell holding v: the two corners' lattice coordinates
// reduced by the period, and the fraction of v within the cell.
struct axis_cell {
  int32_t low, high;
  double fraction;
};

inline int32_t reduced(int64_t lattice, int32_t period) {
  if (period > 0) lattice %= period;
  return int32_t(lattice & 255);
}

inline axis_cell cell_of(double v, int32_t period) {
  const double floor_v = std::floor(v);
  const int64_t lattice = int64_t(floor_v);
  return {reduced(lattice, period), reduced(lattice + 1, period), v - floor_v};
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

}  // namespace

float improved_noise(const noise_period& period, const vec3& point) {
  const axis_cell cx = cell_of(point.x, period.x);
  const axis_cell cy = cell_of(point.y, period.y);
  const axis_cell cz = cell_of(point.z, period.z);
  const double x = cx.fraction, y = cy.fraction, z = cz.fraction;
  // Corner hashes: p[p[p[X] + Y] + Z] with the table's sums taken AND 255,
  // as the doubled table of the original does.
  const int32_t a = hash(cx.low) + cy.low, b = hash(cx.high) + cy.low;
  const int32_t a1 = hash(cx.low) + cy.high, b1 = hash(cx.high) + cy.high;
  const int32_t aa = hash(a) + cz.low, ab = hash(a1) + cz.low;
  const int32_t ba = hash(b) + cz.low, bb = hash(b1) + cz.low;
  const int32_t aa1 = hash(a) + cz.high, ab1 = hash(a1) + cz.high;
  const int32_t ba1 = hash(b) + cz.high, bb1 = hash(b1) + cz.high;
  const double u = fade(x), v = fade(y), w = fade(z);
  const double near_face = mix(v, mix(u, gradient(hash(aa), x, y, z), gradient(hash(ba), x - 1, y, z)),
                               mix(u, gradient(hash(ab), x, y - 1, z), gradient(hash(bb), x - 1, y - 1, z)));
  const double far_face =
      mix(v, mix(u, gradient(hash(aa1), x, y, z - 1), gradient(hash(ba1), x - 1, y, z - 1)),
          mix(u, gradient(hash(ab1), x, y - 1, z - 1), gradient(hash(bb1), x - 1, y - 1, z - 1)));
  return float(mix(w, near_face, far_face));
}

float fractal_noise(const noise_period& period, const vec3& point) {
  float sum = 0, amplitude = 1, scale = 1;
  for (int32_t i = 0; i < fractal_octaves; ++i) {
    sum += improved_noise(period, {point.x * scale, point.y * scale, point.z * scale}) * amplitude;
    amplitude *= 0.5f;
    scale *= 2.0f;
  }
  return sum;
}

float cloud_noise(float x) {
  constexpr float axis_factor[4] = {1.0f, 1.2f, -1.3f, 0.8f};
  const noise_period period{256, 256, 256};
  float sum = 0, amplitude = 1, octave = 1;
  for (int32_t i = 0; i < 4; ++i) {
    const float s = octave * axis_factor[i];
    sum += improved_noise(period, {x * s, x * s, x * s}) * amplitude;
    amplitude *= 0.5f;
    octave *= 2.0f;
  }
  return sum;
}

}  // namespace tavrin
