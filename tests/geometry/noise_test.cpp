/*
 * Checks the noise functions against the double-precision reference, whose result is narrowed to
 * float before each comparison. Single octaves are compared exactly over mixed periods, then
 * tested for zeros on the lattice and for repetition; the two octave sums are compared with sums
 * built from the same reference. The random generators have fixed seeds, so a failure shows up
 * again at the same point number.
 */
#include "geometry/noise.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "tests/geometry/reference_improved_noise.h"

namespace tavrin {
namespace {

struct period_case {
  noise_period period;
  float spread;  // points drawn in [-spread, spread] on each axis
};

// 10^5 points over several periods, negative coordinates included, value
// for value against the reference transcription.
TEST(ImprovedNoise, EqualsTheReferenceOnAHundredThousandPoints) {
  // The last case has periods of 0 and -3, which leave x and y unreduced, while the case with
  // periods of 1 makes all lattice corners coincide.
  const period_case cases[] = {
      {{256, 256, 256}, 600.0f}, {{8, 8, 1073741824}, 40.0f}, {{32, 32, 1073741824}, 100.0f},
      {{5, 7, 3}, 30.0f},        {{1, 1, 1}, 4.0f},          {{0, -3, 1000000}, 70000.0f},
  };
  std::mt19937 random(20260095);
  int32_t compared = 0;
  for (int32_t n = 0; n < 100000; ++n) {
    const period_case& c = cases[n % 6];
    std::uniform_real_distribution<float> along(-c.spread, c.spread);
    const vec3 point{along(random), along(random), along(random)};
    const float expected = float(reference_noise::noise(point.x, point.y, point.z, c.period.x, c.period.y, c.period.z));
    ASSERT_EQ(improved_noise(c.period, point), expected) << n << " at " << point.x << ", " << point.y << ", " << point.z;
    ++compared;
  }
  EXPECT_EQ(compared, 100000);
}

TEST(ImprovedNoise, IsZeroOnTheLatticeAndRepeatsWithItsPeriod) {
  const noise_period period{8, 32, 1073741824};
  // At whole coordinates the fractional parts and fade weights are 0, so the one corner that
  // counts has a zero offset and adds nothing.
  EXPECT_EQ(improved_noise(period, {3, 5, 7}), 0.0f);
  // The remainder keeps the sign, so the period holds on each side of 0.
  const vec3 cases[] = {{0.375f, 40.75f, 45123.25f}, {7.875f, 63.25f, 0.5f}, {-2.25f, -40.5f, -2.75f}};
  for (const vec3& p : cases) {
    const float here = improved_noise(period, p);
    // The shift leads away from 0. From -2.25, a step of -8 keeps the lattice remainder at -3, but
    // a step of +8 would give 5, another corner after the AND with 255.
    const float shift = p.x < 0 ? -8.0f : 8.0f;
    EXPECT_EQ(improved_noise(period, {p.x + shift, p.y, p.z}), here);
    // Four times the x shift is 32, the period of y, with the same sign.
    EXPECT_EQ(improved_noise(period, {p.x, p.y + 2 * shift * 2, p.z}), here);
  }
}

TEST(FractalNoise, SumsSixOctavesOfTheReference) {
  std::mt19937 random(95);
  std::uniform_real_distribution<float> along(0.0f, 8.0f);
  for (int32_t n = 0; n < 2000; ++n) {
    const vec3 p{along(random), along(random), 45300.0f + along(random)};
    EXPECT_EQ(fractal_noise({8, 8, 1073741824}, p), reference_noise::fractal(p.x, p.y, p.z, 8, 8, 1073741824));
  }
}

TEST(CloudNoise, SumsFourScaledOctaves) {
  const float scale[4] = {1.0f, 2.4f, -5.2f, 6.4f};
  for (float x : {0.0f, 0.37f, 12.5f, -8.125f, 180.3f}) {
    float expected = 0;
    for (int i = 0; i < 4; ++i)
      expected += float(reference_noise::noise(x * scale[i], x * scale[i], x * scale[i], 256, 256, 256)) *
                  (1.0f / float(1 << i));
    // Here a few units in the last place are allowed, unlike the exact comparisons above.
    EXPECT_FLOAT_EQ(cloud_noise(x), expected) << x;
  }
}

}  // namespace
}  // namespace tavrin
