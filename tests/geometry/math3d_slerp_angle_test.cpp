// quat_slerp's angle, taken from an estimate (a series of asin) where that
// decides the float, against acos_f64 rounded: the same float for every d;
// its weights, taken from a sine series where that decides the floats; and
// the same interpolated quaternions bit for bit as with the angle from
// acos_f64 and the weights from the library's sin.
#include <gtest/gtest.h>

#include <bit>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <random>

#include "geometry/math3d.h"

namespace tavrin::test {
namespace {

// quat_slerp as written with the angle taken from acos_f64 every time.
void slerp_through_atan2(const quat& a, const quat& b, float t, quat& out) {
  using wide = double;
  float d = float(wide(a.x) * b.x + wide(a.y) * b.y + wide(a.z) * b.z + wide(a.w) * b.w);
  const bool opposite = d < 0;
  if (opposite) d = -d;
  double weight_a, weight_b;
  if (d < 0.95f) {
    const float theta = float(acos_f64(d));
    weight_a = std::sin((1 - double(t)) * theta);
    weight_b = std::sin(double(t) * theta);
  } else {
    weight_a = 1 - double(t);
    weight_b = t;
  }
  if (opposite) weight_b = -weight_b;
  quat r{float(weight_a * a.x + weight_b * b.x), float(weight_a * a.y + weight_b * b.y),
         float(weight_a * a.z + weight_b * b.z), float(weight_a * a.w + weight_b * b.w)};
  quat_normalize(r);
  out = r;
}

// Every 61st float of [0, 0.95] (about 17 million), so that the rare d
// whose angle lies near a float's rounding edge, taking the atan2 form, are
// among them as well as the common ones.
TEST(SlerpAngle, EqualsAcosF64RoundedForFloatsAcrossTheRange) {
  const uint32_t last = std::bit_cast<uint32_t>(0.95f);
  int mismatches = 0;
  for (uint32_t bits = 0; bits <= last; bits += 61) {
    const float d = std::bit_cast<float>(bits);
    if (math3d_detail::acos_f64_to_float(d) != float(acos_f64(d))) ++mismatches;
  }
  EXPECT_EQ(mismatches, 0);
}

// The angle estimate that decides most floats stays within 2^-46 of
// acos_f64 (the decision's margin is 2^-40) on every 61st float of [0, 1),
// at both ends and at -0; the largest gap found over every float of [0, 1)
// is 2^-50.
TEST(SlerpAngle, AngleEstimateStaysNearAcosF64) {
  const uint32_t last = std::bit_cast<uint32_t>(1.0f);
  double worst = 0;
  for (uint32_t bits = 0; bits < last; bits += 61) {
    const float d = std::bit_cast<float>(bits);
    worst = std::max(worst, std::fabs(math3d_detail::acos_estimate(d) - acos_f64(d)));
  }
  for (const float d : {-0.0f, 0.5f, 0.49999997f, 0.95f, 0.99999994f, 1.0f})
    worst = std::max(worst, std::fabs(math3d_detail::acos_estimate(d) - acos_f64(d)));
  EXPECT_LE(worst, 0x1p-46);
}

TEST(SlerpAngle, SlerpEqualsTheAtan2FormBitForBit) {
  std::mt19937 rng(8606);
  std::normal_distribution<float> n;
  std::uniform_real_distribution<float> fraction(-0.25f, 1.25f);
  for (int i = 0; i < 200000; ++i) {
    quat a{n(rng), n(rng), n(rng), n(rng)}, b{n(rng), n(rng), n(rng), n(rng)};
    quat_normalize(a);
    quat_normalize(b);
    const float t = fraction(rng);
    quat fast, reference;
    quat_slerp(a, b, t, fast);
    slerp_through_atan2(a, b, t, reference);
    ASSERT_EQ(std::memcmp(&fast, &reference, sizeof(quat)), 0) << "sample " << i;
  }
}

// Near-opposite and near-equal pairs, t at and beyond the ends, and
// quaternions of any length: the series path decides or hands over, and
// the result is the reference's either way.
TEST(SlerpAngle, SlerpEqualsTheReferenceAtTheEdges) {
  std::mt19937 rng(8607);
  std::normal_distribution<float> n;
  std::uniform_real_distribution<float> small(-1e-3f, 1e-3f), scale(0.01f, 100.0f);
  const float ends[] = {0.0f, 1.0f, -0.0f, 0.5f, 1e-30f, 0.99999994f, -1.0f, 2.0f};
  for (int i = 0; i < 200000; ++i) {
    quat a{n(rng), n(rng), n(rng), n(rng)};
    quat_normalize(a);
    quat b = a;
    switch (i % 4) {
      case 0:  // near a or near -a: d near 1, the linear weights or the edge of 0.95
        b = {a.x + small(rng), a.y + small(rng), a.z + small(rng), a.w + small(rng)};
        if (i % 8 == 0) b = {-b.x, -b.y, -b.z, -b.w};
        break;
      case 1:  // not unit length
        b = {n(rng) * scale(rng), n(rng), n(rng), n(rng)};
        break;
      default:
        b = {n(rng), n(rng), n(rng), n(rng)};
        quat_normalize(b);
    }
    const float t = i % 3 == 0 ? ends[rng() % std::size(ends)]
                               : std::uniform_real_distribution<float>(-0.5f, 1.5f)(rng);
    quat fast, reference;
    quat_slerp(a, b, t, fast);
    slerp_through_atan2(a, b, t, reference);
    ASSERT_EQ(std::memcmp(&fast, &reference, sizeof(quat)), 0) << "sample " << i;
  }
}

#ifdef TAVRIN_TEST_HOOKS
// The series stays within 2^-50 of the library's sine (itself within an
// ulp of the true sine) across |x| <= pi/2, well inside the 2^-49 the
// decision's margin allows for.
TEST(SlerpAngle, SineSeriesStaysNearTheLibrarySine) {
  if (!math3d_detail::use_wide_path) GTEST_SKIP() << "no series path on this processor";
  const double limit = std::numbers::pi / 2;
  const int steps = 1 << 21;
  double worst = 0;
  for (int i = -steps; i <= steps; ++i) {
    const double x = limit * i / steps;
    worst = std::max(worst, std::fabs(math3d_detail::sine_series_for_tests(x) - std::sin(x)));
  }
  EXPECT_LE(worst, 0x1p-50);
}
#endif

}  // namespace
}  // namespace tavrin::test
