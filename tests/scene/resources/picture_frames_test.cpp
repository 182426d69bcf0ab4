// Animated pictures composited into frames, on GIFs made by ImageMagick
// (make_gif_fixtures.sh).
#include <gtest/gtest.h>

#include "foundation/bytes.h"
#include "scene/resources/picture_frames.h"
#include "tests/scene/resources/gif_fixtures.h"

namespace tavrin::test {
namespace {

// These tests decode small GIFs over a green background and check the pixels, delays and return
// code of what comes back. A decode returns 0 with one entry per frame for an animation, 1 with no
// entries for a still picture, and -1 for bytes it cannot read. Frames arrive composited, so a
// pixel can be compared with a plain colour without knowing which frame drew it. Colours are
// little-endian words over R, G, B, A bytes, which is why red is 0xFF0000FF.
constexpr uint32_t green = 0xFF00FF00;  // bytes 00 FF 00 FF
constexpr uint32_t red = 0xFF0000FF;
constexpr uint32_t blue = 0xFFFF0000;

// Rows are stored without padding, four bytes a pixel: (2, 1) in a picture 4 wide starts at byte
// (1 * 4 + 2) * 4 = 24. The caller must keep x and y inside the picture.
uint32_t pixel(const rgba_image& p, uint32_t x, uint32_t y) { return get_u32le(&p.pixels[(size_t(y) * p.width + x) * 4]); }

// The frame's pixels row by row, left half and right half of a 4x4 picture.
void expect_halves(const rgba_image& p, uint32_t left, uint32_t right) {
  // The size is asserted before pixels are read, since the loop would index past a smaller
  // picture. A failed ASSERT leaves only this helper, and the calling test goes on.
  ASSERT_EQ(p.width, 4u);
  ASSERT_EQ(p.height, 4u);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(pixel(p, x, y), x < 2 ? left : right) << x << "," << y;
}

TEST(PictureFrames, DisposalOneKeepsTheFirstFrameUnderTransparentPixels) {
  timed_picture_frames frames;
  ASSERT_EQ(decode_picture_frames(keep_picture.data(), keep_picture.size(), green, frames), 0);
  ASSERT_EQ(frames.size(), 2u);
  expect_halves(frames[0].picture, red, red);
  expect_halves(frames[1].picture, red, blue);
  EXPECT_EQ(frames[0].delay_ms, 50);   // 0 hundredths
  EXPECT_EQ(frames[1].delay_ms, 100);  // 10 hundredths
  free_picture_frames(frames);
  EXPECT_TRUE(frames.empty());
}

TEST(PictureFrames, DisposalTwoRestoresTheBackground) {
  timed_picture_frames frames;
  ASSERT_EQ(decode_picture_frames(restore_picture.data(), restore_picture.size(), green, frames), 0);
  ASSERT_EQ(frames.size(), 2u);
  expect_halves(frames[0].picture, red, red);
  // The left half shows green, the background passed to the decoder, where the disposal-one
  // picture still shows red.
  expect_halves(frames[1].picture, green, blue);
  EXPECT_EQ(frames[0].delay_ms, 50);  // 2 hundredths
}

TEST(PictureFrames, StillAndBrokenPictures) {
  timed_picture_frames frames;
  EXPECT_EQ(decode_picture_frames(still_picture.data(), still_picture.size(), green, frames), 1);
  EXPECT_TRUE(frames.empty());
  const std::vector<uint8_t> garbage = {1, 2, 3, 4, 5};
  EXPECT_EQ(decode_picture_frames(garbage.data(), garbage.size(), green, frames), -1);
  // Depending on where the cut falls, the decoder may keep the frames before it or refuse the
  // file. Both are accepted, but 1 is not, because the source is animated.
  for (size_t cut : {size_t(20), restore_picture.size() / 2, restore_picture.size() - 3}) {
    std::vector<uint8_t> truncated(restore_picture.begin(), restore_picture.begin() + std::ptrdiff_t(cut));
    // The list starts with three stale entries, so finding it empty after -1 proves that the
    // decoder cleared it.
    frames.resize(3);
    const int32_t rc = decode_picture_frames(truncated.data(), truncated.size(), green, frames);
    EXPECT_TRUE(rc == -1 || rc == 0) << cut;
    if (rc == -1) {
      EXPECT_TRUE(frames.empty()) << cut;
    }
  }
}

TEST(PictureFrames, DelayRule) {
  // A delay is hundredths times ten with a floor of 50 ms: 2 would give 20 and becomes 50, 5 lands
  // on the floor, and 6 is the first case above it.
  const std::pair<uint32_t, int32_t> cases[] = {{0, 50}, {2, 50}, {5, 50}, {6, 60}, {10, 100}};
  for (auto [hundredths, ms] : cases) EXPECT_EQ(frame_delay_ms(hundredths), ms) << hundredths;
}

}  // namespace
}  // namespace tavrin::test
