/*
 * Computes gradient noise by finding the lattice cell of a point, hashing its eight corners
 * through the permutation to pick gradients, and blending their dot products along x, then y, then
 * z.
 */
#include "graphics/gl/improved_noise.h"

#include <cmath>

namespace tavrin {

const int8_t noise_gradients[16][3] = {{1, 1, 0},  {-1, 1, 0}, {1, -1, 0}, {-1, -1, 0}, {1, 0, 1},  {-1, 0, 1},
                                       {1, 0, -1}, {-1, 0, -1}, {0, 1, 1},  {0, -1, 1}, {0, 1, -1}, {0, -1, -1},
                                       {1, 1, 0},  {0, -1, 1}, {-1, 1, 0}, {0, -1, -1}};

namespace {

// The mask stands in for a doubled table: index 256 reads entry 0, so sums such as A + 1 need no
// wrapping of their own.
int entry(int i) { return noise_permutation[i & 255]; }

// Maps 0, 0.5 and 1 to themselves with flat slopes at both ends, so neighbouring cells join
// smoothly.
float fade(float f) { return f * f * f * (f * (f * 6 - 15) + 10); }

float corner(int index, float x, float y, float z) {
  const int8_t* g = noise_gradients[entry(index) & 15];
  return float(g[0]) * x + float(g[1]) * y + float(g[2]) * z;
}

float mix(float a, float b, float t) { return a + t * (b - a); }

}  // namespace

float improved_noise(float x, float y, float z) {
  float fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
  // The pattern repeats every 256 units. Flooring first makes x = -0.25 cell -1, which masks to
  // 255, with 0.75 left as the position inside it.
  int X = int(fx) & 255, Y = int(fy) & 255, Z = int(fz) & 255;
  x -= fx;
  y -= fy;
  z -= fz;
  float u = fade(x), v = fade(y), w = fade(z);
  int A = entry(X) + Y, B = entry(X + 1) + Y;
  int AA = entry(A) + Z, AB = entry(A + 1) + Z, BA = entry(B) + Z, BB = entry(B + 1) + Z;
  return mix(mix(mix(corner(AA, x, y, z), corner(BA, x - 1, y, z), u),
                 mix(corner(AB, x, y - 1, z), corner(BB, x - 1, y - 1, z), u), v),
             mix(mix(corner(AA + 1, x, y, z - 1), corner(BA + 1, x - 1, y, z - 1), u),
                 mix(corner(AB + 1, x, y - 1, z - 1), corner(BB + 1, x - 1, y - 1, z - 1), u), v),
             w);
}

}  // namespace tavrin
