// tests/images/picture_fixture.h: pictures for the level tests: a
// smooth photograph-like picture with a little noise, and its container
// blob as an upload carries it (PNG payload).
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <vector>

#include "foundation/bytes.h"
#include "images/image_writer.h"
#include "images/rgba_image.h"
#include "images/container_blob.h"

namespace tavrin {

using bytes = std::vector<uint8_t>;

inline rgba_image photo_like(uint32_t width, uint32_t height, uint32_t seed) {
  std::mt19937 rng(seed);
  rgba_image image;
  image.width = width;
  image.height = height;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      double u = double(x) / width, v = double(y) / height;
      int noise = int(rng() % 9) - 4;
      auto clamp = [](double value) { return uint8_t(std::max(0.0, std::min(255.0, value))); };
      image.pixels.insert(image.pixels.end(), {clamp(128 + 100 * std::sin(7 * u + 3 * v) + noise),
                                               clamp(120 + 90 * std::cos(5 * v - 2 * u) + noise),
                                               clamp(50 + 160 * u * v + noise), 255});
    }
  return image;
}

// An uploaded blob: the header with the given first byte, level, option and
// properties, and the picture as PNG.
inline bytes upload_blob(const rgba_image& picture, uint8_t first_byte, uint8_t level, uint8_t option) {
  bytes blob(container_blob_header_size, 0);
  blob[blob_format_and_class] = first_byte;
  blob[blob_level] = level;
  put_u16le(&blob[blob_width], uint16_t(picture.width));
  put_u16le(&blob[blob_height], uint16_t(picture.height));
  blob[blob_encoder_option] = option;
  blob[blob_full_level] = level;
  blob[8] = 0xA1;
  blob[9] = 0xB2;
  blob[10] = 0xC3;
  blob[11] = 0xD4;
  blob[blob_encoded] = 1;
  image_save_options png;
  png.format = image_format_png;
  std::optional<std::vector<uint8_t>> file;
  EXPECT_EQ(save_image(picture, png, file), 0);
  blob.insert(blob.end(), file->begin(), file->end());
  return blob;
}

}  // namespace tavrin
