// The 4:3 fit of video frames and the bitmap row conversion.
#include <gtest/gtest.h>

#include "graphics/gl/video_frames.h"

namespace tavrin {
namespace {

// Alpha takes `value` like the colour bytes, so one byte of a pixel is enough to tell the picture
// from a bar of 0.
rgba_image filled(uint32_t width, uint32_t height, uint8_t value) {
  rgba_image image;
  image.width = width;
  image.height = height;
  image.pixels.assign(size_t(width) * height * 4, value);
  return image;
}

TEST(VideoFrames, FourByThreeFitsExactlyAndWideVideoGetsBarsAboveAndBelow) {
  struct row {
    int32_t width, height, frame_width, frame_height;
  };
  // A wide picture keeps its width and grows in height (1280 * 3 / 4 = 960); a tall one keeps its
  // height and grows in width: 400 * 4 / 3 = 533.3, cut to 533.
  const row rows[] = {{640, 480, 640, 480}, {1280, 720, 1280, 960}, {300, 400, 533, 400}};
  for (const row& r : rows) {
    int32_t w = 0, h = 0;
    video_frame_size(r.width, r.height, w, h);
    EXPECT_EQ(w, r.frame_width);
    EXPECT_EQ(h, r.frame_height);
  }
  rgba_image out;
  letterbox_to_4_3(filled(1280, 720, 200), out);
  ASSERT_EQ(out.height, 960u);
  // The 960 - 720 = 240 added rows split into 120 above and 120 below, so the picture fills rows
  // 120 to 839.
  EXPECT_EQ(out.pixels[(119 * 1280 + 5) * 4 + 3], 0);
  EXPECT_EQ(out.pixels[(120 * 1280 + 5) * 4 + 3], 200);
  EXPECT_EQ(out.pixels[(839 * 1280 + 5) * 4], 200);
  EXPECT_EQ(out.pixels[(840 * 1280 + 5) * 4], 0);
}

TEST(VideoFrames, BitmapRowsOfEachDepthBecomeUprightRgba) {
  // 2 x 2 pixels, bottom-up; rows padded to four bytes.
  const uint8_t bgr24[] = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
  rgba_image out;
  ASSERT_TRUE(convert_bitmap_rows(bgr24, sizeof bgr24, 2, 2, 24, true, out));
  const uint8_t expected[] = {9, 8, 7, 255, 12, 11, 10, 255, 3, 2, 1, 255, 6, 5, 4, 255};
  EXPECT_EQ(out.pixels, std::vector<uint8_t>(expected, expected + 16));

  const uint8_t bgrx32[] = {1, 2, 3, 99};
  ASSERT_TRUE(convert_bitmap_rows(bgrx32, sizeof bgrx32, 1, 1, 32, false, out));
  EXPECT_EQ(out.pixels, (std::vector<uint8_t>{3, 2, 1, 255}));

  // The two bytes read as 0x7C1F; five bits widen as if shifted left by 3, so 31 gives 248 and not
  // 255.
  const uint8_t rgb555[] = {0x1F, 0x7C, 0, 0};  // red 31, green 0, blue 31
  ASSERT_TRUE(convert_bitmap_rows(rgb555, sizeof rgb555, 1, 1, 16, false, out));
  EXPECT_EQ(out.pixels, (std::vector<uint8_t>{248, 0, 248, 255}));

  // Two padded rows need 16 bytes, so a size of 8 is refused; so is a depth of 8 bits.
  EXPECT_FALSE(convert_bitmap_rows(bgr24, 8, 2, 2, 24, true, out));
  EXPECT_FALSE(convert_bitmap_rows(bgr24, sizeof bgr24, 2, 2, 8, true, out));
}

}  // namespace
}  // namespace tavrin
