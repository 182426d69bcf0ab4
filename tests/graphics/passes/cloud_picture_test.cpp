/*
 * Checks the generated cloud pictures by comparing them byte for byte with a plain implementation
 * of the same steps, and by the share of pixels that hold cloud. shading_of turns a variant into
 * the settings for make_cloud_picture, and share_of measures the result. The light steps are also
 * checked on their own, since the shading inside a cloud depends on them.
 */
#include "graphics/passes/cloud_picture.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/graphics/passes/plain_cloud_picture.h"

namespace tavrin {
namespace {

constexpr float seed = 45275.0f;

struct picture_share {
  double cloud = 0, mean_alpha = 0;
};

// A pixel counts as cloud at any alpha above 0, however faint. The picture must not be empty, or
// the division by count gives NaN.
picture_share share_of(const rgba_image& p) {
  picture_share s;
  const size_t count = size_t(p.width) * p.height;
  for (size_t i = 0; i < count; ++i) {
    s.cloud += p.pixels[i * 4 + 3] != 0 ? 1 : 0;
    s.mean_alpha += p.pixels[i * 4 + 3] / 255.0;
  }
  s.cloud /= double(count);
  s.mean_alpha /= double(count);
  return s;
}

cloud_shading shading_of(int32_t variant, int32_t cells, const vec3& light) {
  cloud_shading s;
  s.seed = seed;
  s.cells = cells;
  // Variant 5 becomes a coverage of 0.55 and variant 9 one of 0.99.
  s.coverage = float(variant) * 0.11f;
  s.light_direction = light;
  return s;
}

// Variants 1, 5 and 9: byte for byte the plain transcription, and the
// density offset (-0.78 at variant 1, +0.98 at variant 9) shows in the share
// of cloud pixels.
TEST(CloudPicture, VariantsOneFiveAndNineMatchThePlainSteps) {
  const vec3 light{0.6f, -0.52f, 0.6f};
  const float l[3] = {light.x, light.y, light.z};
  // Starts below any possible share, so the first variant passes even without cloud.
  double previous_share = -1;
  for (int32_t variant : {1, 5, 9}) {
    const rgba_image picture = make_cloud_picture(256, shading_of(variant, 8, light));
    ASSERT_EQ(picture.width, 256u);
    ASSERT_EQ(picture.height, 256u);
    const std::vector<uint8_t> plain =
        plain_clouds::picture(256, seed, 8, float(variant) * 0.11f, 0.9f, 1.0f, 4.0f, l);
    EXPECT_EQ(picture.pixels, plain) << "variant " << variant;
    const picture_share s = share_of(picture);
    std::printf("variant %d: cloud pixels %.4f, mean alpha %.4f\n", variant, s.cloud, s.mean_alpha);
    EXPECT_GT(s.cloud, previous_share);
    previous_share = s.cloud;
  }
  EXPECT_GT(share_of(make_cloud_picture(256, shading_of(9, 8, light))).cloud, 0.9);
  EXPECT_LT(share_of(make_cloud_picture(256, shading_of(1, 8, light))).cloud, 0.2);
}

TEST(CloudPicture, LightStraightDownCountsSevenStepsAndAddsOneBrightnessStep) {
  for (const pixel_step& s : cloud_light_steps({0, -1, 0})) {
    EXPECT_EQ(s.dx, 0);
    EXPECT_EQ(s.dy, 0);
  }
  const rgba_image picture = make_cloud_picture(128, shading_of(5, 32, {0, -1, 0}));
  // With no sideways step the samples all fall on the pixel itself, so cloud pixels share one
  // value: 0.92 x 255 = 234.6, cut to 234.
  const uint8_t inside = uint8_t(int32_t((0.9f + 0.02f) * 255.0f));
  int32_t cloud_pixels = 0;
  for (size_t i = 0; i < picture.pixels.size(); i += 4) {
    if (picture.pixels[i + 3] == 0) continue;
    ++cloud_pixels;
    ASSERT_EQ(picture.pixels[i], inside) << i / 4;
  }
  EXPECT_GT(cloud_pixels, 0);
}

TEST(CloudPicture, LightStepsWalkOneDistinctPixelAtATimeTowardsTheLight) {
  struct step_case {
    vec3 light;
    std::array<pixel_step, 8> steps;
  };
  // Steps run against the light's horizontal direction, so x = 1 walks to -1, -2 and on to -7. The
  // height y plays no part, and a short horizontal part such as 0.25 still moves a whole pixel per
  // step.
  const step_case cases[] = {
      {{1, 0, 0}, {{{0, 0}, {-1, 0}, {-2, 0}, {-3, 0}, {-4, 0}, {-5, 0}, {-6, 0}, {-7, 0}}}},
      {{0.5f, -0.7f, -0.5f}, {{{0, 0}, {-1, 1}, {-2, 2}, {-3, 3}, {-4, 4}, {-5, 5}, {-6, 6}, {-7, 7}}}},
      {{0.25f, -0.9f, 0}, {{{0, 0}, {-1, 0}, {-2, 0}, {-3, 0}, {-4, 0}, {-5, 0}, {-6, 0}, {-7, 0}}}},
  };
  for (const step_case& c : cases) {
    const std::array<pixel_step, 8> steps = cloud_light_steps(c.light);
    for (size_t i = 0; i < 8; ++i) {
      EXPECT_EQ(steps[i].dx, c.steps[i].dx) << c.light.x << " step " << i;
      EXPECT_EQ(steps[i].dy, c.steps[i].dy) << c.light.x << " step " << i;
    }
  }
}

TEST(CloudPicture, NoCoverageIsFullyTransparentAndABadSizeIsEmpty) {
  const rgba_image clear = make_cloud_picture(64, shading_of(0, 8, {0, -1, 0}));
  ASSERT_EQ(clear.pixels.size(), size_t(64) * 64 * 4);
  // Colour bytes must be 0 as well, not just alpha.
  for (uint8_t b : clear.pixels) ASSERT_EQ(b, 0);
  // Sizes 64, 128 and 256 give pictures in these tests; 100, which is no power of two, and 0 give
  // no pixels.
  EXPECT_TRUE(make_cloud_picture(100, shading_of(5, 8, {0, -1, 0})).pixels.empty());
  EXPECT_TRUE(make_cloud_picture(0, shading_of(5, 8, {0, -1, 0})).pixels.empty());
}

}  // namespace
}  // namespace tavrin
