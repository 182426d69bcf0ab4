/*
 * Checks resampling by where pixels come from: source pictures carry their own coordinates in
 * their bytes, so a point-sampled or copied target pixel names the source pixel it was taken from.
 * Targets start zeroed, so pixels that a call must not touch can be checked as well. Averaging
 * cannot keep coordinates, so it is checked on a hand-made black and white pair instead.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>

#include "images/resample.h"

namespace tavrin {
namespace {

using bytes = std::vector<uint8_t>;

// The column goes in R and G and the row in B and A, low byte first: column 300 is stored as 44,
// 1. Alpha is thus the row's high byte, 0 for rows below 256.
rgba_image numbered(uint32_t width, uint32_t height) {
  rgba_image image;
  image.width = width;
  image.height = height;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      image.pixels.insert(image.pixels.end(), {uint8_t(x), uint8_t(x >> 8), uint8_t(y), uint8_t(y >> 8)});
  return image;
}

rgba_image blank(uint32_t width, uint32_t height) {
  rgba_image image;
  image.width = width;
  image.height = height;
  image.pixels.assign(size_t(width) * height * 4, 0);
  return image;
}

uint32_t column_of(const rgba_image& image, uint32_t x, uint32_t y) {
  const uint8_t* p = &image.pixels[(size_t(y) * image.width + x) * 4];
  return p[0] | (p[1] << 8);
}
uint32_t row_of(const rgba_image& image, uint32_t x, uint32_t y) {
  const uint8_t* p = &image.pixels[(size_t(y) * image.width + x) * 4];
  return p[2] | (p[3] << 8);
}

TEST(Resample, GammaTables) {
  const gamma_tables& t = build_gamma_tables();
  EXPECT_EQ(t.linear[0], uint16_t(std::pow(0.7 / 255, 2.2) * 65536));
  EXPECT_EQ(t.linear[128], uint16_t(std::pow(128.7 / 255, 2.2) * 65536));
  // 255.7 / 255 is above 1, so the formula would pass 65535, the most 16 bits hold.
  EXPECT_EQ(t.linear[255], 65535);
  EXPECT_EQ(t.inverse[0], 0);
  EXPECT_EQ(t.inverse[32767], 186);
  EXPECT_EQ(t.inverse[65535], 255);
  // Threads arriving together see one complete table.
  std::vector<const gamma_tables*> seen(4);
  std::vector<std::thread> threads;
  // Each thread writes its own element of a vector already at full size, so no lock is needed.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&seen, i] { seen[i] = &build_gamma_tables(); });
  for (auto& thread : threads) thread.join();
  for (auto* s : seen) EXPECT_EQ(s, &t);
}

TEST(Resample, NearestSampling) {
  rgba_image source = numbered(640, 480);
  rgba_image half = blank(320, 240);
  ASSERT_EQ(resample_image(source, {0, 0, 640, 480}, half, {0, 0, 320, 240}, false, false), 0);
  EXPECT_EQ(column_of(half, 5, 7), 10u);
  EXPECT_EQ(row_of(half, 5, 7), 14u);
  rgba_image odd = blank(300, 200);
  ASSERT_EQ(resample_image(source, {0, 0, 640, 480}, odd, {0, 0, 300, 200}, false, false), 0);
  EXPECT_EQ(column_of(odd, 1, 0), 2u);  // floor(640 / 300)
  EXPECT_EQ(column_of(odd, 299, 0), 637u);  // floor(299 x 640 / 300)
  EXPECT_EQ(row_of(odd, 0, 199), 477u);  // floor(199 x 480 / 200)
}

TEST(Resample, SmoothAveragesWithAndWithoutGamma) {
  rgba_image pair;
  pair.width = 2;
  pair.height = 1;
  pair.pixels = {0, 0, 0, 255, 255, 255, 255, 255};
  rgba_image one = blank(1, 1);
  // Of the 64 samples 32 are black and 32 white: 32 x 255 = 8160, and 8160 >> 6 = 127.
  ASSERT_EQ(resample_image(pair, {0, 0, 2, 1}, one, {0, 0, 1, 1}, false, true), 0);
  EXPECT_EQ(one.pixels, (bytes{127, 127, 127, 255}));
  // The linear sum is 32 x 65535, >> 6 gives 32767, and the inverse table turns that into 186.
  ASSERT_EQ(resample_image(pair, {0, 0, 2, 1}, one, {0, 0, 1, 1}, true, true), 0);
  EXPECT_EQ(one.pixels, (bytes{186, 186, 186, 255}));
}

TEST(Resample, RectanglesAndCopies) {
  rgba_image source = numbered(10, 10);
  rgba_image target = blank(10, 10);
  EXPECT_EQ(resample_image(source, {0, 0, 11, 10}, target, {0, 0, 5, 5}, false, false), -1);
  EXPECT_EQ(resample_image(source, {1, 0, 10, 10}, target, {0, 0, 5, 5}, false, false), -1);
  EXPECT_EQ(resample_image(source, {0, 0, 0, 10}, target, {0, 0, 5, 5}, false, false), -1);
  EXPECT_EQ(resample_image(source, {0, 0, 4, 4}, target, {7, 7, 4, 4}, false, false), -1);
  EXPECT_EQ(target.pixels, blank(10, 10).pixels);
  // Equal sizes must copy bytes exactly even with gamma and smoothing on. Target (8, 4) is 3 right
  // and 3 down from the corner (5, 1), so it shows source row 3 + 3 = 6.
  ASSERT_EQ(resample_image(source, {2, 3, 4, 4}, target, {5, 1, 4, 4}, true, true), 0);
  EXPECT_EQ(column_of(target, 5, 1), 2u);
  EXPECT_EQ(row_of(target, 8, 4), 6u);
  EXPECT_EQ(column_of(target, 0, 0), 0u);
  ASSERT_EQ(resample_image(source, {0, 0, 10, 10}, target, {0, 0, 10, 10}, true, true), 0);
  EXPECT_EQ(target.pixels, source.pixels);
}

TEST(Resample, ShrinkToFitLetterboxes) {
  rgba_image source = numbered(200, 100);
  rgba_image out;
  // 200 x 100 fits as 100 x 50, centred on rows 25 to 74; row 74 shows source row 49 x 100 / 50 =
  // 98.
  ASSERT_EQ(shrink_image_to_fit(source, 100, 100, 0xFF0000FFu, true, out, false, false), 0);
  const bytes fill = {0xFF, 0, 0, 0xFF};
  for (uint32_t y : {0u, 24u, 75u, 99u})
    EXPECT_EQ(bytes(&out.pixels[y * 400], &out.pixels[y * 400 + 4]), fill) << y;
  EXPECT_EQ(row_of(out, 0, 25), 0u);
  EXPECT_EQ(row_of(out, 0, 74), 98u);
  image_rect fitted;
  EXPECT_EQ(fit_rect({0, 0, 0, 5}, {0, 0, 5, 5}, fitted), -1);
  EXPECT_EQ(shrink_image_to_fit(source, 0, 5, 0, true, out, false, false), -1);
  EXPECT_TRUE(out.pixels.empty());
  rgba_image window = numbered(40, 20);
  // Column 6 in row 0 shows the picture stretched over the whole window, with no band above it.
  ASSERT_EQ(resample_image_for_window(window, 20, 20, 0, false, false, false), 0);
  EXPECT_EQ(window.width, 20u);
  EXPECT_EQ(column_of(window, 3, 0), 6u);
}

}  // namespace
}  // namespace tavrin
