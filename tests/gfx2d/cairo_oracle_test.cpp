// Axis-aligned fills, lines and blits against Cairo's output, pixel for pixel.
#include <cairo.h>
#include <cstring>
#include <gtest/gtest.h>
#include <random>

#include "gfx2d/blit.h"
#include "gfx2d/paint_context.h"

namespace tavrin {
namespace {

// Both surfaces are side x side, and expect_same walks exactly this range, so a test with a
// surface of another size could not use it.
constexpr int32_t side = 48;

// A Cairo image surface whose pixels (0xAARRGGBB, native order) are ours.
struct cairo_canvas {
  cairo_surface_t* surface_handle;
  cairo_t* cr;
  cairo_canvas() {
    surface_handle = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
    cr = cairo_create(surface_handle);
    // Without antialiasing Cairo writes whole pixels only, which makes an exact comparison
    // possible.
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    // A new ARGB32 surface is transparent. Painting it black gives 0xFF000000, the value our
    // surfaces start with; otherwise the untouched pixels would differ in alpha.
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
  }
  ~cairo_canvas() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface_handle);
  }
  void source(uint32_t color) {
    // Colours hold red in the low byte: 0x336699 becomes red 0x99, green 0x66, blue 0x33.
    cairo_set_source_rgb(cr, (color & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, ((color >> 16) & 0xFF) / 255.0);
  }
  uint32_t at(int32_t x, int32_t y) {
    // Cairo requires a flush before its pixel memory is read directly.
    cairo_surface_flush(surface_handle);
    const uint8_t* row = cairo_image_surface_get_data(surface_handle) + y * cairo_image_surface_get_stride(surface_handle);
    uint32_t pixel;
    std::memcpy(&pixel, row + x * 4, 4);
    return pixel;
  }
};

void expect_same(const surface& ours, cairo_canvas& theirs) {
  int differing = 0;
  for (int32_t y = 0; y < side; ++y) {
    for (int32_t x = 0; x < side; ++x) differing += surface_pixel(ours, x, y) != theirs.at(x, y);
  }
  EXPECT_EQ(differing, 0);
}

struct fill_case {
  int32_t x, y, w, h;
  uint32_t color;
};

TEST(CairoOracle, FillsEqualCairo) {
  // Later fills overlap earlier ones, so both sides must draw in the same order. The third case
  // hangs over the left and bottom edges and keeps columns 0..15 and rows 40..47; the last one has
  // no width and must draw nothing.
  const fill_case cases[] = {{0, 0, 48, 48, 0x336699}, {3, 5, 10, 7, 0xFFFFFF}, {-4, 40, 20, 20, 0x00FF80},
                             {47, 0, 1, 48, 0x123456}, {10, 10, 0, 5, 0xFF0000}};
  surface ours;
  make_surface(ours, side, side, pixel_from_color(0));
  paint_context c = make_paint_context(ours);
  cairo_canvas theirs;
  for (const fill_case& f : cases) {
    fill_rect(c, rect_of_size(f.x, f.y, f.w, f.h), f.color);
    theirs.source(f.color);
    cairo_rectangle(theirs.cr, f.x, f.y, f.w, f.h);
    cairo_fill(theirs.cr);
  }
  expect_same(ours, theirs);
}

TEST(CairoOracle, AxisAlignedLinesEqualCairoStrokes) {
  struct line_case {
    int32_t x1, y1, x2, y2;
    uint32_t color;
  } cases[] = {{1, 1, 5, 1, 0xFFFFFF}, {2, 0, 2, 47, 0x00FFFF}, {40, 30, 10, 30, 0xFF00FF}, {20, 44, 20, 4, 0x808080}};
  surface ours;
  make_surface(ours, side, side, pixel_from_color(0));
  paint_context c = make_paint_context(ours);
  cairo_canvas theirs;
  cairo_set_line_width(theirs.cr, 1);
  // Square caps add half a pixel at each end. The line from 1 to 5 runs between centres 1.5 and
  // 5.5, so it covers 1.0 to 6.0: five pixels, both ends included.
  cairo_set_line_cap(theirs.cr, CAIRO_LINE_CAP_SQUARE);
  for (const line_case& l : cases) {
    draw_line(c, l.x1, l.y1, l.x2, l.y2, l.color);
    theirs.source(l.color);
    cairo_move_to(theirs.cr, l.x1 + 0.5, l.y1 + 0.5);
    cairo_line_to(theirs.cr, l.x2 + 0.5, l.y2 + 0.5);
    cairo_stroke(theirs.cr);
  }
  expect_same(ours, theirs);
}

TEST(CairoOracle, BlitsEqualCairo) {
  surface picture;
  make_surface(picture, 20, 16);
  std::mt19937 random(46);
  // Alpha is forced to 255 because Cairo blends its source over the target by default; only opaque
  // pixels make that a plain copy. The fixed seed repeats the same picture on each run.
  for (uint32_t& p : picture.pixels) p = 0xFF000000u | (random() & 0xFFFFFFu);
  // Cairo uses the memory of picture.pixels without copying it, so the vector must not be resized
  // while this surface is in use.
  cairo_surface_t* source = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(picture.pixels.data()), CAIRO_FORMAT_ARGB32, 20, 16, 20 * 4);
  struct blit_case {
    int32_t x, y;
    rect area;
  } cases[] = {{0, 0, {0, 0, 20, 16}}, {30, 5, {4, 2, 14, 12}}, {40, 40, {0, 0, 20, 16}}, {-5, 20, {0, 0, 20, 16}}};
  surface ours;
  make_surface(ours, side, side, pixel_from_color(0));
  paint_context c = make_paint_context(ours);
  cairo_canvas theirs;
  for (const blit_case& b : cases) {
    blit(c, b.x, b.y, picture, b.area);
    // The offset places the whole picture so that the corner of the area lands on (x, y). In the
    // second case the origin goes to (26, 3), which puts source pixel (4, 2) at (30, 5).
    cairo_set_source_surface(theirs.cr, source, b.x - b.area.left, b.y - b.area.top);
    cairo_rectangle(theirs.cr, b.x, b.y, b.area.right - b.area.left, b.area.bottom - b.area.top);
    cairo_fill(theirs.cr);
  }
  expect_same(ours, theirs);
  cairo_surface_destroy(source);
}

}  // namespace
}  // namespace tavrin
