/*
 * Sums octaves of one periodic gradient noise, halving the amplitude as the frequency doubles; the
 * sums are not rescaled to the range of a single octave.
 */
#include "geometry/noise.h"

namespace tavrin {

float improved_noise(const noise_period& period, const vec3& point) {
  return improved_noise_on(noise_axis_at(point.x, period.x), noise_axis_at(point.y, period.y),
                           noise_axis_at(point.z, period.z));
}

float fractal_noise(const noise_period& period, const vec3& point) {
  float sum = 0, amplitude = 1, scale = 1;
  for (int32_t i = 0; i < fractal_octaves; ++i) {
    // The period stays unscaled, so finer octaves repeat sooner. The six amplitudes add up to
    // 1.96875.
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
    // One value drives all three axes, so the curve samples the noise along its diagonal.
    sum += improved_noise(period, {x * s, x * s, x * s}) * amplitude;
    amplitude *= 0.5f;
    octave *= 2.0f;
  }
  return sum;
}

}  // namespace tavrin
