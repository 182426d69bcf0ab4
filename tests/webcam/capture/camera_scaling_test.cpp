// The one-pass conversion and scaling of camera frames against the two
// passes it stands for: the whole frame converted, then supersampled.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "images/resample.h"
#include "webcam/capture/camera_frames.h"
#include "webcam/capture/camera_scaling.h"
#include "webcam/capture/yuv_colour.h"

namespace tavrin {
namespace {

// Random bytes: YUYV values far outside the RGB cube are common, so the
// clamping of every pixel before the averaging is exercised too.
std::vector<uint8_t> random_frame(size_t bytes, uint32_t seed) {
  std::mt19937 generator(seed);
  std::vector<uint8_t> frame(bytes);
  for (uint8_t& byte : frame) byte = uint8_t(generator());
  return frame;
}

uint32_t bytes_per_row(camera_pixels pixels, uint32_t width) {
  switch (pixels) {
    case camera_pixels::yuyv: return (width + 1) / 2 * 4;
    case camera_pixels::rgb24:
    case camera_pixels::bgr24: return width * 3;
    default: return width * 4;
  }
}

struct scaling_case {
  camera_pixels pixels;
  uint32_t width, height, padding;  // padding: bytes after each row
  uint32_t to_width, to_height;
};

// The tolerance is zero: both ways sum the same 64 samples of the same
// converted pixels.
TEST(CameraScaling, OnePassEqualsConvertingThenSupersamplingByteForByte) {
  const scaling_case cases[] = {
      {camera_pixels::yuyv, 64, 36, 0, 32, 18},     // halving, the common camera case
      {camera_pixels::yuyv, 96, 40, 8, 24, 10},     // a quarter, padded rows
      {camera_pixels::yuyv, 128, 16, 0, 16, 2},     // an eighth
      {camera_pixels::yuyv, 37, 23, 0, 16, 9},      // odd width, ratios that are not whole
      {camera_pixels::yuyv, 33, 17, 4, 33, 8},      // odd width kept, rows only
      {camera_pixels::yuyv, 45, 30, 0, 30, 30},     // columns only
      {camera_pixels::yuyv, 300, 200, 0, 7, 5},     // more than 8 to 1: samples skip pixels
      {camera_pixels::yuyv, 10, 10, 0, 23, 17},     // enlarged
      {camera_pixels::yuyv, 1, 3, 0, 1, 1},         // one pixel wide
      {camera_pixels::rgb24, 41, 29, 3, 20, 14},
      {camera_pixels::bgr24, 41, 29, 0, 13, 7},
      {camera_pixels::bgrx, 30, 20, 16, 15, 10},
      {camera_pixels::bgrx, 50, 31, 0, 17, 31},
  };
  for (const scaling_case& c : cases) {
    uint32_t stride = bytes_per_row(c.pixels, c.width) + c.padding;
    camera_stream_format format{c.pixels, c.width, c.height, stride};
    std::vector<uint8_t> frame = random_frame(size_t(stride) * c.height, c.width * 1000 + c.to_width);
    std::string name = std::to_string(int(c.pixels)) + " " + std::to_string(c.width) + "x" +
                       std::to_string(c.height) + " to " + std::to_string(c.to_width) + "x" +
                       std::to_string(c.to_height);

    rgba_image whole, expected;
    ASSERT_TRUE(convert_camera_frame(format, frame.data(), frame.size(), whole)) << name;
    expected.width = c.to_width;
    expected.height = c.to_height;
    expected.pixels.resize(size_t(c.to_width) * c.to_height * 4);
    ASSERT_EQ(resample_image(whole, {0, 0, c.width, c.height}, expected, {0, 0, c.to_width, c.to_height}, false,
                             true),
              0)
        << name;

    rgba_image scaled;
    ASSERT_TRUE(scale_camera_frame(format, frame.data(), frame.size(), c.to_width, c.to_height, scaled)) << name;
    EXPECT_EQ(scaled.width, c.to_width) << name;
    EXPECT_EQ(scaled.height, c.to_height) << name;
    EXPECT_EQ(scaled.pixels, expected.pixels) << name;
  }
}

// Whatever the converters refuse, the one pass refuses, and it leaves the
// picture as it was.
TEST(CameraScaling, FramesTheConvertersRefuseAreRefusedAndThePictureIsUntouched) {
  struct refusal {
    const char* what;
    camera_stream_format format;
    size_t bytes;
    uint32_t to_width, to_height;
  };
  const refusal refusals[] = {
      {"JPEG", {camera_pixels::mjpeg, 64, 36, 0}, 4096, 32, 18},
      {"no format", {camera_pixels::none, 64, 36, 256}, 64 * 36 * 4, 32, 18},
      {"short buffer", {camera_pixels::yuyv, 64, 36, 128}, 128 * 36 - 1, 32, 18},
      {"stride below a row", {camera_pixels::rgb24, 64, 36, 190}, 192 * 36, 32, 18},
      {"BGRX pitch past the rule", {camera_pixels::bgrx, 16, 4, 16 * 4 + 1025}, (16 * 4 + 1025) * 4, 8, 2},
      {"camera side above 4096", {camera_pixels::bgrx, 4097, 1, 4097 * 4}, 4097 * 4, 8, 1},
      {"empty request", {camera_pixels::yuyv, 64, 36, 128}, 128 * 36, 0, 18},
      {"request above 4096", {camera_pixels::yuyv, 64, 36, 128}, 128 * 36, 4097, 18},
  };
  for (const refusal& r : refusals) {
    std::vector<uint8_t> frame(r.bytes, 0x80);
    rgba_image picture;
    picture.width = 2;
    picture.height = 1;
    picture.pixels = {1, 2, 3, 4, 5, 6, 7, 8};
    rgba_image before = picture;
    EXPECT_FALSE(scale_camera_frame(r.format, frame.data(), frame.size(), r.to_width, r.to_height, picture))
        << r.what;
    EXPECT_EQ(picture.width, before.width) << r.what;
    EXPECT_EQ(picture.pixels, before.pixels) << r.what;
  }
}

// The 16-bit steps against the formula in 32 bits, for every Y, U and V.
TEST(CameraScaling, SixteenBitColourStepsGiveTheFormulaForEveryYuvTriple) {
  auto clamped = [](int32_t value) { return value < 0 ? 0 : value > 255 ? 255 : value; };
  int32_t differences = 0;
  for (int32_t u = 0; u < 256; ++u)
    for (int32_t v = 0; v < 256; ++v) {
      yuv_chroma chroma = yuv_chroma_of(uint8_t(u), uint8_t(v));
      for (int32_t y = 0; y < 256; ++y) {
        int32_t c = 298 * (y - 16) + 128, d = u - 128, e = v - 128;
        uint8_t red, green, blue;
        yuv_to_rgb(uint8_t(y), chroma, red, green, blue);
        differences += red != clamped((c + 409 * e) >> 8);
        differences += green != clamped((c - 100 * d - 208 * e) >> 8);
        differences += blue != clamped((c + 516 * d) >> 8);
      }
    }
  EXPECT_EQ(differences, 0);
}

}  // namespace
}  // namespace tavrin
