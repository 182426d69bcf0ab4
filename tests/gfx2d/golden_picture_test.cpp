// The golden-picture comparison that every picture test uses.
#include "tests/support/golden_picture.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

rgba_image grey_picture(uint32_t width, uint32_t height, uint8_t level) {
  rgba_image image;
  image.width = width;
  image.height = height;
  image.pixels.assign(size_t(width) * height * 4, level);
  // The assign above also set alpha to the grey level; this makes each fourth byte opaque again.
  for (size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
  return image;
}

TEST(GoldenPicture, ToleranceOfChannelsAndOfDifferingPixels) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "tavrin_golden_test";
  std::filesystem::create_directories(folder);
  const std::filesystem::path golden = folder / "grey.png";
  const rgba_image base = grey_picture(100, 10, 100);  // 1000 pixels: 0.5 % is 5
  ASSERT_TRUE(write_png_file(base, golden));

  // By default a channel may be off by 16, and up to 0.5 % of the pixels may be off by more. Five
  // pixels off by 17 therefore pass and six fail, while six off by 16 don't count at all.
  struct row {
    int pixels_changed;
    int by;
    bool matches;
  } rows[] = {{1000, 16, true}, {1, 17, true}, {5, 17, true}, {6, 17, false}, {6, 16, true}, {1000, 40, false}};
  for (const row& r : rows) {
    rgba_image picture = base;
    for (int i = 0; i < r.pixels_changed; ++i) picture.pixels[size_t(i) * 4 + 1] = uint8_t(100 + r.by);
    // A diff picture left by the row before would spoil the check that one appears only on a
    // mismatch.
    std::filesystem::remove("grey.diff.png");
    EXPECT_EQ(bool(matches_golden(picture, golden)), r.matches) << r.pixels_changed << " by " << r.by;
    EXPECT_EQ(std::filesystem::exists("grey.diff.png"), !r.matches);
  }
  rgba_image strict = base;
  // 109 is 9 away from 100, above the limit of 8, and a share of 0.0 allows no such pixel.
  strict.pixels[1] = 109;
  EXPECT_FALSE(matches_golden(strict, golden, {8, 0.0}));
  EXPECT_FALSE(matches_golden(grey_picture(10, 100, 100), golden));
  EXPECT_FALSE(matches_golden(base, folder / "missing.png"));
  std::filesystem::remove_all(folder);
  std::filesystem::remove("grey.diff.png");
  std::filesystem::remove("grey.actual.png");
}

}  // namespace
}  // namespace tavrin
