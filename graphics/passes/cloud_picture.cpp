/*
 * Computes one square cloud picture from noise in two passes over a scratch density field.
 * fill_density completes the whole field first, because shade_pixels then looks from a pixel at
 * others towards the light. Those look-ups wrap at the picture's edges by masking, which is why
 * make_cloud_picture turns away a size that is not a power of two.
 */
#include "graphics/passes/cloud_picture.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "geometry/noise.h"

namespace tavrin {

namespace {

constexpr int32_t light_step_tries = 100;
constexpr float step_brightness = 0.02f;

bool power_of_two(uint32_t d) { return d != 0 && (d & (d - 1)) == 0; }

// density[y d + x] for every pixel: the six octaves of fractal_noise at
// (x f, y f, seed), each axis's cells worked out once per column, row and
// octave (the same values, bit for bit, as calling fractal_noise).
void fill_density(float* density, uint32_t d, const cloud_shading& s) {
  const float f = float(s.cells) / float(d);
  const float twice_coverage = 2.0f * s.coverage;
  std::vector<noise_axis> columns(size_t(fractal_octaves) * d);
  noise_axis depth[fractal_octaves];
  float amplitude[fractal_octaves], scale[fractal_octaves];
  float a = 1, k = 1;
  for (int32_t i = 0; i < fractal_octaves; ++i, a *= 0.5f, k *= 2.0f) {
    amplitude[i] = a;
    scale[i] = k;
    depth[i] = noise_axis_at(s.seed * k, cloud_noise_z_period);
    for (uint32_t x = 0; x < d; ++x) columns[size_t(i) * d + x] = noise_axis_at(float(x) * f * k, s.cells);
  }
  for (uint32_t y = 0; y < d; ++y) {
    noise_axis row[fractal_octaves];
    for (int32_t i = 0; i < fractal_octaves; ++i) row[i] = noise_axis_at(float(y) * f * scale[i], s.cells);
    float* out = density + size_t(y) * d;
    for (uint32_t x = 0; x < d; ++x) {
      float sum = 0;
      for (int32_t i = 0; i < fractal_octaves; ++i)
        sum += improved_noise_on(columns[size_t(i) * d + x], row[i], depth[i]) * amplitude[i];
      // Coverage 0.11 lowers the noise by 0.78 and coverage 0.99 raises it by 0.98, so a higher
      // coverage leaves more pixels above zero, which is cloud.
      out[x] = sum + twice_coverage - 1.0f;
    }
  }
}

inline uint8_t channel_byte(float c) { return uint8_t(int32_t(c * 255.0f)); }

// How many of the seven steps towards the light stay inside the cloud.
inline int32_t steps_inside(const float* density, uint32_t d, uint32_t x, uint32_t y,
                            const std::array<pixel_step, 8>& steps) {
  const int32_t mask = int32_t(d) - 1, di = int32_t(d);
  int32_t n = 0;
  for (int32_t i = 1; i < 8; ++i) {
    // The mask wraps a step over the edge to the opposite side: x 2 with dx -5 at d 1024 reads
    // column 1021.
    const int32_t sy = (int32_t(y) + steps[size_t(i)].dy + di) & mask;
    const int32_t sx = (int32_t(x) + steps[size_t(i)].dx + di) & mask;
    // Counting ends at the first pixel outside, so cloud beyond a gap adds nothing.
    if (density[size_t(sy) * d + size_t(sx)] <= 0) break;
    ++n;
  }
  return n;
}

void shade_pixels(uint8_t* pixels, const float* density, uint32_t d, const cloud_shading& s) {
  const std::array<pixel_step, 8> steps = cloud_light_steps(s.light_direction);
  const int32_t mask = int32_t(d) - 1, di = int32_t(d);
  const uint8_t clear = channel_byte(s.shade_base);
  for (uint32_t y = 0; y < d; ++y) {
    for (uint32_t x = 0; x < d; ++x) {
      uint8_t* out = pixels + (size_t(y) * d + x) * 4;
      const float s0 = density[size_t(y) * d + x];
      if (s0 < 0) {
        out[0] = out[1] = out[2] = clear;
        out[3] = 0;
        continue;
      }
      const int32_t sy = (int32_t(y) + steps[1].dy + di) & mask, sx = (int32_t(x) + steps[1].dx + di) & mask;
      const float s1 = density[size_t(sy) * d + size_t(sx)];
      const int32_t n = steps_inside(density, d, x, y, steps);
      // Density that falls towards the light brightens a pixel, and so does a short way out of the
      // cloud: base 0.5, gain 1, s0 - s1 = 0.1 and n = 3 give 0.5 + 0.1 + 0.1 = 0.7, stored as
      // 178.
      const float b = std::clamp(s.shade_base + s.shade_gain * (s0 - s1) + float(8 - n) * step_brightness, 0.0f, 1.0f);
      const float a = std::clamp(s0 * s.alpha_gain, 0.0f, 1.0f);
      out[0] = out[1] = out[2] = channel_byte(b);
      out[3] = channel_byte(a);
    }
  }
}

}  // namespace

// k runs on from one step to the next, so the steps move outwards: with L.x 0.5 and L.z 0, dx is
// -1 at k 2, -2 at k 4 and so on to -7 at k 14. A light straight overhead yields no differing
// step, so all stay (0, 0) after their 100 tries.
std::array<pixel_step, 8> cloud_light_steps(const vec3& light_direction) {
  std::array<pixel_step, 8> steps{};
  pixel_step previous;
  int32_t k = 1;
  for (size_t i = 1; i < 8; ++i) {
    pixel_step candidate;
    for (int32_t tries = 0; tries < light_step_tries; ++tries) {
      candidate = {-int32_t(float(k) * light_direction.x), -int32_t(float(k) * light_direction.z)};
      if (candidate.dx != previous.dx || candidate.dy != previous.dy) break;
      ++k;
    }
    steps[i] = candidate;
    previous = candidate;
  }
  return steps;
}

rgba_image make_cloud_picture(uint32_t size, const cloud_shading& shading) {
  rgba_image picture;
  if (!power_of_two(size)) return picture;
  const uint32_t d = size;
  picture.width = picture.height = d;
  picture.pixels.assign(size_t(d) * d * 4, 0);
  if (shading.coverage <= 0) return picture;
  // The array starts uninitialised; fill_density writes all d x d values before any is read.
  const std::unique_ptr<float[]> density(new float[size_t(d) * d]);
  fill_density(density.get(), d, shading);
  shade_pixels(picture.pixels.data(), density.get(), d, shading);
  return picture;
}

}  // namespace tavrin
