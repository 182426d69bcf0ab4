/*
 * Creates surfaces and copies pictures in and out, reordering between R, G, B, A bytes and
 * 0xAARRGGBB words. Both directions walk the packed pixels in order, and surface_from_image sizes
 * its target through make_surface, so the same size limits apply.
 */
#include "gfx2d/surface.h"

namespace tavrin {

int32_t make_surface(surface& out, int32_t width, int32_t height, uint32_t pixel) {
  out.pixels.clear();
  out.width = 0;
  out.height = 0;
  if (width < 1 || height < 1 || width > surface_size_limit || height > surface_size_limit) {
    return gfx2d_bad_size;
  }
  out.pixels.assign(size_t(width) * size_t(height), pixel);
  out.width = width;
  out.height = height;
  return gfx2d_ok;
}

int32_t surface_from_image(const rgba_image& image, surface& out) {
  // A byte count that disagrees with the sides is refused before `out` is touched; the copy loop
  // relies on four bytes for each pixel.
  if (image.pixels.size() != size_t(image.width) * image.height * 4) return gfx2d_bad_picture;
  int32_t rc = make_surface(out, int32_t(image.width), int32_t(image.height));
  if (rc < 0) return rc;
  const uint8_t* p = image.pixels.data();
  for (uint32_t& q : out.pixels) {
    // Bytes 0x10, 0x20, 0x30, 0xFF become 0xFF102030.
    q = uint32_t(p[2]) | uint32_t(p[1]) << 8 | uint32_t(p[0]) << 16 | uint32_t(p[3]) << 24;
    p += 4;
  }
  return gfx2d_ok;
}

void image_from_surface(const surface& s, rgba_image& out) {
  out.width = uint32_t(s.width);
  out.height = uint32_t(s.height);
  out.pixels.resize(s.pixels.size() * 4);
  uint8_t* p = out.pixels.data();
  for (uint32_t q : s.pixels) {
    p[0] = uint8_t(q >> 16);
    p[1] = uint8_t(q >> 8);
    p[2] = uint8_t(q);
    p[3] = uint8_t(q >> 24);
    p += 4;
  }
}

}  // namespace tavrin
