// The smooth resampling against a plain transcription of its rule: every
// destination pixel averages 8 x 8 point samples taken at
// floor(i * source / (8 * destination)) across and down, summed in integers
// (R, G, B through the linear table with gamma), each sum >> 6 (then the
// inverse table with gamma). Byte for byte, over sizes that shrink, enlarge,
// keep one axis, are odd, one pixel, or not square, and for sub-rectangles.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "images/resample.h"

namespace tavrin {
namespace {

rgba_image random_picture(uint32_t width, uint32_t height, uint32_t seed) {
  rgba_image image;
  image.width = width;
  image.height = height;
  image.pixels.resize(size_t(width) * height * 4);
  std::mt19937 random(seed);
  for (uint8_t& byte : image.pixels) byte = uint8_t(random());
  // A few fully opaque and fully transparent pixels, as pictures have.
  for (size_t i = 3; i < image.pixels.size(); i += 28) image.pixels[i] = (i / 28) % 2 ? 255 : 0;
  return image;
}

uint32_t plain_sample(uint32_t i, uint32_t source, uint32_t destination) {
  return uint32_t(uint64_t(i) * source / (uint64_t(8) * destination));
}

void plain_smooth(const rgba_image& source, const image_rect& s, rgba_image& destination, const image_rect& d,
                  bool gamma) {
  const gamma_tables& tables = build_gamma_tables();
  for (uint32_t y = 0; y < d.height; ++y) {
    for (uint32_t x = 0; x < d.width; ++x) {
      uint32_t sum[4] = {0, 0, 0, 0};
      for (uint32_t ky = 0; ky < 8; ++ky) {
        for (uint32_t kx = 0; kx < 8; ++kx) {
          const uint32_t sx = s.x + plain_sample(8 * x + kx, s.width, d.width);
          const uint32_t sy = s.y + plain_sample(8 * y + ky, s.height, d.height);
          const uint8_t* p = &source.pixels[(size_t(sy) * source.width + sx) * 4];
          for (int c = 0; c < 3; ++c) sum[c] += gamma ? tables.linear[p[c]] : p[c];
          sum[3] += p[3];
        }
      }
      uint8_t* out = &destination.pixels[(size_t(d.y + y) * destination.width + d.x + x) * 4];
      for (int c = 0; c < 3; ++c) out[c] = gamma ? tables.inverse[sum[c] >> 6] : uint8_t(sum[c] >> 6);
      out[3] = uint8_t(sum[3] >> 6);
    }
  }
}

struct size_case {
  uint32_t source_width, source_height, width, height;
};

const size_case size_cases[] = {
    {1024, 1024, 512, 512},  // halved
    {64, 64, 80, 80},        // enlarged by a quarter
    {80, 80, 100, 100},
    {100, 100, 125, 125},
    {125, 125, 128, 128},    // enlarged by less than a pixel per pixel
    {37, 23, 11, 7},         // odd, shrunk
    {11, 7, 37, 23},         // odd, enlarged
    {1, 1, 9, 5},            // one pixel
    {9, 5, 1, 1},            // to one pixel
    {1, 17, 3, 4},           // one column
    {17, 1, 4, 3},           // one row
    {200, 50, 30, 70},       // shrunk across, enlarged down
    {30, 70, 200, 50},       // enlarged across, shrunk down
    {300, 17, 300, 5},       // one axis kept
    {256, 256, 13, 13},      // shrunk by far more than 8
    {2, 1, 1, 1},
};

class SmoothResampleTest : public ::testing::TestWithParam<size_case> {};

TEST_P(SmoothResampleTest, EqualsThePlainRuleByteForByte) {
  const size_case c = GetParam();
  const rgba_image source = random_picture(c.source_width, c.source_height, c.width * 31 + c.height);
  for (bool gamma : {false, true}) {
    rgba_image ours, plain;
    ours.width = plain.width = c.width;
    ours.height = plain.height = c.height;
    ours.pixels.assign(size_t(c.width) * c.height * 4, 0);
    plain.pixels = ours.pixels;
    const image_rect whole_source{0, 0, c.source_width, c.source_height}, whole{0, 0, c.width, c.height};
    ASSERT_EQ(resample_image(source, whole_source, ours, whole, gamma, true), 0);
    plain_smooth(source, whole_source, plain, whole, gamma);
    EXPECT_TRUE(ours.pixels == plain.pixels) << "gamma " << gamma;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SmoothResampleTest, ::testing::ValuesIn(size_cases));

// Rectangles inside larger pictures: only the destination rectangle is
// written, from the source rectangle's pixels alone.
TEST(SmoothResampleRectTest, SubRectanglesEqualThePlainRuleAndLeaveTheRestAlone) {
  const rgba_image source = random_picture(61, 47, 5);
  const struct {
    image_rect from, to;
  } cases[] = {
      {{3, 5, 40, 30}, {2, 1, 17, 29}},
      {{20, 10, 41, 37}, {0, 0, 50, 40}},
      {{60, 46, 1, 1}, {7, 9, 6, 3}},
  };
  for (bool gamma : {false, true}) {
    for (const auto& c : cases) {
      rgba_image ours = random_picture(52, 43, 9), plain = ours;
      ASSERT_EQ(resample_image(source, c.from, ours, c.to, gamma, true), 0);
      plain_smooth(source, c.from, plain, c.to, gamma);
      EXPECT_TRUE(ours.pixels == plain.pixels) << "gamma " << gamma << " to " << c.to.x << "," << c.to.y;
    }
  }
}

}  // namespace
}  // namespace tavrin
