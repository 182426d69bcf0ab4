// images/rgba_image.h: a decoded picture as every reader produces it and
// every writer, the resampler and the textures take it.
//
// Pixels are 4 bytes each, R, G, B, A in this order (A = 255 opaque, 0 fully
// transparent), rows from the top down, each row directly after the previous
// one: pixels.size() == width * height * 4 always holds.
#pragma once
#include <cstdint>
#include <vector>

namespace tavrin {

struct rgba_image {
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Pictures whose pixel array would need this many bytes or more are refused
// by the readers before anything is allocated.
constexpr uint64_t image_pixel_bytes_limit = (uint64_t(1) << 31) - 4;

}  // namespace tavrin
