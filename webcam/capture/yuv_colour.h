// webcam/capture/yuv_colour.h: BT.601 limited-range YUV to RGB, the integer
// formula
//   R = (298 (Y - 16) + 128 + 409 (V - 128)) >> 8
//   G = (298 (Y - 16) + 128 - 100 (U - 128) - 208 (V - 128)) >> 8
//   B = (298 (Y - 16) + 128 + 516 (U - 128)) >> 8
// clamped to 0..255, computed in 16-bit steps: the multiples of 256 are
// taken out of each sum before the shift (298 = 256 + 42, 409 = 256 + 153,
// -208 = -256 + 48, 516 = 512 + 4), which leaves every intermediate value
// inside int16_t and the result bit for bit the same. Sixteen-bit lanes let
// the compiler turn loops over pixels into wide vector code.
#pragma once
#include <cstdint>

namespace tavrin {

// The terms a pixel pair of YUYV shares: for each channel, the part added
// whole and the part added before the shift.
struct yuv_chroma {
  int16_t red_whole, red_part, green_whole, green_part, blue_whole, blue_part;
};

inline yuv_chroma yuv_chroma_of(uint8_t u, uint8_t v) {
  int16_t d = int16_t(u - 128), e = int16_t(v - 128);
  return {e,
          int16_t(153 * e + 128),
          int16_t(-e),
          int16_t(48 * e - 100 * d + 128),
          int16_t(2 * d),
          int16_t(4 * d + 128)};
}

inline uint8_t clamp_to_byte(int16_t value) {
  return uint8_t(value < 0 ? 0 : value > 255 ? 255 : value);
}

inline uint8_t yuv_channel(int16_t luma, int16_t luma_part, int16_t whole, int16_t part) {
  return clamp_to_byte(int16_t(luma + whole + (int16_t(luma_part + part) >> 8)));
}

inline void yuv_to_rgb(uint8_t y, const yuv_chroma& chroma, uint8_t& red, uint8_t& green, uint8_t& blue) {
  int16_t luma = int16_t(y - 16), luma_part = int16_t(42 * luma);
  red = yuv_channel(luma, luma_part, chroma.red_whole, chroma.red_part);
  green = yuv_channel(luma, luma_part, chroma.green_whole, chroma.green_part);
  blue = yuv_channel(luma, luma_part, chroma.blue_whole, chroma.blue_part);
}

}  // namespace tavrin
