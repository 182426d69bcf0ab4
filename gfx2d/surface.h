// gfx2d/surface.h: the 2D drawing layer of the client. Every dialog, control
// and chat line is drawn with these calls into a surface in memory, the same
// pixels on every machine, headless or on a desktop.
//
// Contract:
// - A surface is width x height pixels, 4 bytes each in the byte order blue,
//   green, red, alpha (a u32 0xAARRGGBB on this little-endian machine), rows
//   from the top down. Surfaces above 16384 x 16384 are refused.
// - Callers give colours as 0x00BBGGRR values (red in the low byte); the
//   drawing calls turn them into opaque surface pixels.
// - Coordinates are whole pixels; shapes are never antialiased. Every call
//   clips what it writes to its surface and to the paint context's clip
//   region (paint_context.h), so no pixel outside the buffer is touched.
// - Needs: images/ (pictures, the resampler) and FreeType for text.
// - Threads: a surface belongs to one thread at a time; the font layer
//   (font.h) may be called from any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "images/rgba_image.h"

namespace tavrin {

constexpr int32_t surface_size_limit = 16384;

enum gfx2d_result : int32_t {
  gfx2d_ok = 0,
  gfx2d_bad_size = -1,  // a side below 1 or above surface_size_limit
  gfx2d_bad_picture = -2,
};

struct surface {
  std::vector<uint32_t> pixels;
  int32_t width = 0;
  int32_t height = 0;
};

// Makes `out` width x height pixels of `pixel`; a refused size leaves it empty.
int32_t make_surface(surface& out, int32_t width, int32_t height, uint32_t pixel = 0xFF000000u);

// 0x00BBGGRR -> an opaque surface pixel, and back.
constexpr uint32_t pixel_from_color(uint32_t color) {
  return 0xFF000000u | ((color & 0xFFu) << 16) | (color & 0xFF00u) | ((color >> 16) & 0xFFu);
}
constexpr uint32_t color_from_pixel(uint32_t pixel) {
  return ((pixel >> 16) & 0xFFu) | (pixel & 0xFF00u) | ((pixel & 0xFFu) << 16);
}

inline uint32_t surface_pixel(const surface& s, int32_t x, int32_t y) {
  return s.pixels[size_t(y) * size_t(s.width) + size_t(x)];
}

// Surface <-> picture (R, G, B, A bytes). The picture's alpha is kept.
int32_t surface_from_image(const rgba_image& image, surface& out);
void image_from_surface(const surface& s, rgba_image& out);

}  // namespace tavrin
