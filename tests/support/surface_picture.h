// tests/support/surface_picture.h: a window surface as a picture that the
// golden comparison and the PNG writer take.
#pragma once
#include <cstddef>
#include <cstdint>

#include "images/rgba_image.h"

namespace tavrin {

// A window surface's pixels (one 0xAARRGGBB word each, rows top down) as an
// opaque RGBA picture.
template <class Surface>
rgba_image opaque_picture_of(const Surface& surface) {
  rgba_image image;
  image.width = uint32_t(surface.width);
  image.height = uint32_t(surface.height);
  image.pixels.resize(surface.pixels.size() * 4);
  for (size_t i = 0; i < surface.pixels.size(); ++i) {
    const uint32_t p = surface.pixels[i];
    image.pixels[i * 4 + 0] = uint8_t(p >> 16);
    image.pixels[i * 4 + 1] = uint8_t(p >> 8);
    image.pixels[i * 4 + 2] = uint8_t(p);
    image.pixels[i * 4 + 3] = 255;
  }
  return image;
}

}  // namespace tavrin
