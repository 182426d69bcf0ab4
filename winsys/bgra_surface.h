// winsys/bgra_surface.h: a window's own pixels. One uint32_t a pixel,
// 0xAARRGGBB (B, G, R, A in memory order on this little-endian machine), rows
// top down and packed. The window manager only sizes it and composes it; the
// drawing code writes into it.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/window/window_host.h"

namespace tavrin {

struct bgra_surface {
  int32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;

  void resize(int32_t new_width, int32_t new_height, uint32_t fill = 0xFF000000u) {
    width = new_width > 0 ? new_width : 0;
    height = new_height > 0 ? new_height : 0;
    pixels.assign(size_t(width) * size_t(height), fill);
  }
  void fill(uint32_t colour) { pixels.assign(pixels.size(), colour); }
  uint32_t* row(int32_t y) { return pixels.data() + size_t(y) * size_t(width); }
  const uint32_t* row(int32_t y) const { return pixels.data() + size_t(y) * size_t(width); }
  bgra_view view() const {
    return {reinterpret_cast<const uint8_t*>(pixels.data()), width, height, width * 4};
  }
};

}  // namespace tavrin
