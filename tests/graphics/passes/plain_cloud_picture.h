// tests/graphics/passes/plain_cloud_picture.h: the cloud picture computed
// the plain way, step by step as written, over the reference noise of
// tests/geometry/reference_improved_noise.h: the oracle of the cloud tests
// and the other side of bench_cloud_picture.
#pragma once
#include <cstdint>
#include <vector>

#include "tests/geometry/reference_improved_noise.h"

namespace tavrin::plain_clouds {

inline float clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// Returns d x d pixels of 4 bytes, the last one alpha. d must be a power of two because neighbours
// wrap with & (d - 1): at d = 256, x = 0 with offset -1 reads column 255. Coverage of 0 or less
// leaves every byte 0.
inline std::vector<uint8_t> picture(uint32_t d, float seed, int cells, float coverage, float base, float gain,
                                    float alpha_gain, const float light[3]) {
  std::vector<uint8_t> pixels(size_t(d) * d * 4, 0);
  if (coverage <= 0) return pixels;
  std::vector<float> density(size_t(d) * d);
  float f = float(cells) / float(d);
  // Coverage 0.5 leaves the noise as it is, while 0.75 lifts it by 0.5, so more pixels rise above
  // 0, where cloud begins.
  for (uint32_t y = 0; y < d; y++)
    for (uint32_t x = 0; x < d; x++)
      density[y * d + x] =
          reference_noise::fractal(float(x) * f, float(y) * f, seed, cells, cells, 1073741824) + 2 * coverage - 1;
  int ox[8] = {0}, oy[8] = {0};
  int k = 1, px = 0, py = 0;
  // k carries on between steps, so each offset is the next one that differs in whole pixels: light
  // (0.5, 0, 0) gives -1 at k = 2 and -2 at k = 4. The limit of 100 tries ends the search when x
  // and z of the light are both 0.
  for (int i = 1; i <= 7; i++) {
    int cx = 0, cy = 0;
    for (int t = 0; t < 100; t++) {
      cx = -int(float(k) * light[0]);
      cy = -int(float(k) * light[2]);
      if (cx != px || cy != py) break;
      k++;
    }
    ox[i] = cx;
    oy[i] = cy;
    px = cx;
    py = cy;
  }
  for (uint32_t y = 0; y < d; y++) {
    for (uint32_t x = 0; x < d; x++) {
      float s0 = density[y * d + x], c[4];
      if (s0 < 0) {
        c[0] = c[1] = c[2] = base;
        c[3] = 0;
      } else {
        int n = 0;
        float s[8];
        for (int i = 1; i <= 7; i++) {
          s[i] = density[((y + oy[i] + d) & (d - 1)) * d + ((x + ox[i] + d) & (d - 1))];
          if (s[i] <= 0) break;
          n++;
        }
        float s1 = density[((y + oy[1] + d) & (d - 1)) * d + ((x + ox[1] + d) & (d - 1))];
        // A run of 7 cloudy neighbours adds 0.02 and no run adds 0.16, so thin edges come out
        // brighter.
        c[0] = c[1] = c[2] = clamp01(base + gain * (s0 - s1) + float(8 - n) * 0.02f);
        c[3] = clamp01(s0 * alpha_gain);
      }
      for (int ch = 0; ch < 4; ch++) pixels[(size_t(y) * d + x) * 4 + ch] = uint8_t(int(c[ch] * 255.0f));
    }
  }
  return pixels;
}

}  // namespace tavrin::plain_clouds
