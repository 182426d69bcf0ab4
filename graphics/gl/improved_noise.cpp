#include "graphics/gl/improved_noise.h"

#include <cmath>

namespace tavrin {

const uint8_t noise_permutation[256] = {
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

const int8_t noise_gradients[16][3] = {{1, 1, 0},  {-1, 1, 0}, {1, -1, 0}, {-1, -1, 0}, {1, 0, 1},  {-1, 0, 1},
                                       {1, 0, -1}, {-1, 0, -1}, {0, 1, 1},  {0, -1, 1}, {0, 1, -1}, {0, -1, -1},
                                       {1, 1, 0},  {0, -1, 1}, {-1, 1, 0}, {0, -1, -1}};

namespace {

int entry(int i) { return noise_permutation[i & 255]; }

float fade(float f) { return f * f * f * (f * (f * 6 - 15) + 10); }

float corner(int index, float x, float y, float z) {
  const int8_t* g = noise_gradients[entry(index) & 15];
  return float(g[0]) * x + float(g[1]) * y + float(g[2]) * z;
}

float mix(float a, float b, float t) { return a + t * (b - a); }

}  // namespace

float improved_noise(float x, float y, float z) {
  float fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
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
