// tests/geometry/reference_improved_noise.h: a transcription of Ken
// Perlin's published reference "improved noise" of 2002 (the Java class
// ImprovedNoise), kept apart from geometry/noise.cpp as the oracle of its
// tests and benchmarks. The one change: the corner lattice coordinates
// floor(v) and floor(v) + 1 are each reduced by the axis period (C
// remainder) before being taken AND 255, so the noise repeats with the
// period. Periods of 0 or less leave the axis unreduced.
#pragma once
#include <cmath>
#include <cstdint>

namespace tavrin::reference_noise {

inline const int* doubled_permutation() {
  static const int permutation[256] = {
      151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103, 30,  69,
      142, 8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,  94,  252,
      219, 203, 117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136, 171, 168, 68,
      175, 74,  165, 71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122, 60,  211, 133, 230,
      220, 105, 92,  41,  55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161, 1,   216, 80,  73,  209,
      76,  132, 187, 208, 89,  18,  169, 200, 196, 135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186,
      3,   64,  52,  217, 226, 250, 124, 123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,
      227, 47,  16,  58,  17,  182, 189, 28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,
      221, 153, 101, 155, 167, 43,  172, 9,   129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178,
      185, 112, 104, 218, 246, 97,  228, 251, 34,  242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,  51,
      145, 235, 249, 14,  239, 107, 49,  192, 214, 31,  181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,
      45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114, 67,  29,  24,  72,  243, 141, 128, 195, 78,  66,
      215, 61,  156, 180};
  static int p[512];
  static bool filled = false;
  if (!filled) {
    for (int i = 0; i < 256; i++) p[256 + i] = p[i] = permutation[i];
    filled = true;
  }
  return p;
}

inline double fade(double t) { return t * t * t * (t * (t * 6 - 15) + 10); }
inline double lerp(double t, double a, double b) { return a + t * (b - a); }
inline double grad(int hash, double x, double y, double z) {
  int h = hash & 15;
  double u = h < 8 ? x : y, v = h < 4 ? y : h == 12 || h == 14 ? x : z;
  return ((h & 1) == 0 ? u : -u) + ((h & 2) == 0 ? v : -v);
}
inline int wrap(long long lattice, int period) { return int((period > 0 ? lattice % period : lattice) & 255); }

// The reference noise at (x, y, z) with the periods (px, py, pz).
inline double noise(double x, double y, double z, int px, int py, int pz) {
  const int* p = doubled_permutation();
  long long fx = (long long)std::floor(x), fy = (long long)std::floor(y), fz = (long long)std::floor(z);
  int X = wrap(fx, px), Y = wrap(fy, py), Z = wrap(fz, pz);
  int X1 = wrap(fx + 1, px), Y1 = wrap(fy + 1, py), Z1 = wrap(fz + 1, pz);
  x -= std::floor(x);
  y -= std::floor(y);
  z -= std::floor(z);
  double u = fade(x), v = fade(y), w = fade(z);
  int A = p[X] + Y, AA = p[A] + Z, AB = p[p[X] + Y1] + Z, B = p[X1] + Y, BA = p[B] + Z, BB = p[p[X1] + Y1] + Z;
  int AA1 = p[A] + Z1, AB1 = p[p[X] + Y1] + Z1, BA1 = p[B] + Z1, BB1 = p[p[X1] + Y1] + Z1;
  return lerp(w,
              lerp(v, lerp(u, grad(p[AA], x, y, z), grad(p[BA], x - 1, y, z)),
                   lerp(u, grad(p[AB], x, y - 1, z), grad(p[BB], x - 1, y - 1, z))),
              lerp(v, lerp(u, grad(p[AA1], x, y, z - 1), grad(p[BA1], x - 1, y, z - 1)),
                   lerp(u, grad(p[AB1], x, y - 1, z - 1), grad(p[BB1], x - 1, y - 1, z - 1))));
}

// Six octaves, each half the amplitude of the one before, summed in float.
inline float fractal(float x, float y, float z, int px, int py, int pz) {
  float sum = 0;
  for (int i = 0; i < 6; i++) {
    float s = float(1 << i);
    sum += float(noise(x * s, y * s, z * s, px, py, pz)) * (1.0f / float(1 << i));
  }
  return sum;
}

}  // namespace tavrin::reference_noise
