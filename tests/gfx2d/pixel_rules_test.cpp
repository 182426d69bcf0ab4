/*
 * Pins down which pixels each drawing call may touch, on surfaces small enough to count by hand.
 * Most tests fill a surface with one colour, draw through a paint_context and then compare a pixel
 * count, often with a few single positions, as a count alone would miss a shifted shape. Colours
 * go in with red in the low byte and are stored as 0xAARRGGBB, so the checks convert with
 * pixel_from_color or color_from_pixel. The last tests cover the background brush and the cropping
 * of a picture to the shape of its window.
 */
#include <gtest/gtest.h>

#include "gfx2d/background_picture.h"
#include "gfx2d/bevel_pattern.h"
#include "gfx2d/blit.h"
#include "gfx2d/focus_rect.h"
#include "gfx2d/paint_context.h"

namespace tavrin {
namespace {

// Both values read the same with red and blue swapped, so tests of the channel order need other
// colours.
constexpr uint32_t white = 0xFFFFFF, black = 0x000000;

// Pixels of colour `color` in the surface.
int count_of(const surface& s, uint32_t color) {
  return int(std::count(s.pixels.begin(), s.pixels.end(), pixel_from_color(color)));
}

std::vector<point> pixels_of(const surface& s, uint32_t color) {
  std::vector<point> out;
  for (int32_t y = 0; y < s.height; ++y) {
    for (int32_t x = 0; x < s.width; ++x) {
      if (surface_pixel(s, x, y) == pixel_from_color(color)) out.push_back({x, y});
    }
  }
  return out;
}

TEST(PixelRules, ColoursAreBgrrInAndBgraInTheSurface) {
  // Red 0x11 moves from the low byte to the third one and alpha becomes 255; the way back drops
  // alpha.
  EXPECT_EQ(pixel_from_color(0x00332211), 0xFF112233u);
  EXPECT_EQ(color_from_pixel(0xFF112233u), 0x00332211u);
  surface s;
  // A side may be 1 to 16384 pixels long. A refused size leaves the surface without pixels.
  EXPECT_EQ(make_surface(s, 16385, 1), gfx2d_bad_size);
  EXPECT_TRUE(s.pixels.empty());
  EXPECT_EQ(make_surface(s, 0, 5), gfx2d_bad_size);
  EXPECT_EQ(make_surface(s, 16384, 1), gfx2d_ok);
}

TEST(PixelRules, PatternLineAtScaleTwoCoversTwoByTwo) {
  static const pattern_line dot[] = {{0, 0, 0, 0, 0}};
  // White stands at both ends, so the dot is white whether the palette is read forwards or from
  // its far end.
  palette colors{{white, black, black, black, black, white}};
  surface s;
  make_surface(s, 8, 8, pixel_from_color(black));
  paint_context c = make_paint_context(s);
  draw_pattern(c, 1, 1, 6, 6, bevel_pattern{dot, 1}, colors, 2);
  EXPECT_EQ(count_of(s, white), 4);
  for (point p : pixels_of(s, white)) {
    EXPECT_TRUE(p.x >= 1 && p.x <= 2 && p.y >= 1 && p.y <= 2) << p.x << "," << p.y;
  }
}

TEST(PixelRules, LinesIncludeBothEnds) {
  // A line has one pixel per step along its longer axis plus one: (0, 0) to (6, 2) gives 6 + 1 =
  // 7, and a line of no length still gives 1. The second row is the first one reversed.
  struct row {
    int32_t x1, y1, x2, y2, pixels;
  } rows[] = {{1, 1, 5, 1, 5}, {5, 1, 1, 1, 5}, {2, 0, 2, 6, 7}, {0, 0, 4, 4, 5}, {3, 3, 3, 3, 1}, {0, 0, 6, 2, 7}};
  for (const row& r : rows) {
    surface s;
    make_surface(s, 8, 8, pixel_from_color(black));
    paint_context c = make_paint_context(s);
    draw_line(c, r.x1, r.y1, r.x2, r.y2, white);
    EXPECT_EQ(count_of(s, white), r.pixels) << r.x1 << "," << r.y1 << " - " << r.x2 << "," << r.y2;
    EXPECT_EQ(surface_pixel(s, r.x1, r.y1), pixel_from_color(white));
    EXPECT_EQ(surface_pixel(s, r.x2, r.y2), pixel_from_color(white));
  }
}

TEST(PixelRules, PolylineLeavesItsLastPointOut) {
  surface s;
  make_surface(s, 8, 8, pixel_from_color(black));
  paint_context c = make_paint_context(s);
  const point tick[] = {{0, 3}, {2, 5}, {6, 1}};
  draw_polyline(c, tick, 3, white);
  // Two steps to the corner and four from there make 6 pixels: the corner counts once and the end
  // point is missing.
  EXPECT_EQ(count_of(s, white), 6);
  EXPECT_EQ(surface_pixel(s, 2, 5), pixel_from_color(white));
  EXPECT_EQ(surface_pixel(s, 6, 1), pixel_from_color(black));
}

TEST(PixelRules, DarkPaletteDrawsIndexFiveMinusI) {
  // The two palettes differ only in their first and last entries, so it is those that decide the
  // direction of reading.
  palette dark{{0xFFFFFF, 0x111111, 0x222222, 0x333333, 0x444444, 0x000000}};
  palette light{{0x000000, 0x111111, 0x222222, 0x333333, 0x444444, 0xFFFFFF}};
  for (int32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(pattern_color(dark, i), dark.colors[5 - i]);
    EXPECT_EQ(pattern_color(light, i), light.colors[i]);
  }
  // The raised frame's outer top-left line takes colour 1 and the inner one colour 0.
  surface s;
  make_surface(s, 10, 10, pixel_from_color(0x777777));
  paint_context c = make_paint_context(s);
  draw_pattern(c, 0, 0, 10, 10, raised_pattern, dark, 1);
  // These are the entries after the reversal: the pattern asks for index 4 at (0, 0) and gets
  // entry 1, and for index 5 at (1, 1) and gets entry 0.
  EXPECT_EQ(color_from_pixel(surface_pixel(s, 0, 0)), 0x111111u);
  EXPECT_EQ(color_from_pixel(surface_pixel(s, 1, 1)), 0xFFFFFFu);
  EXPECT_EQ(color_from_pixel(surface_pixel(s, 9, 9)), 0x000000u);  // 0 -> 5
  EXPECT_EQ(color_from_pixel(surface_pixel(s, 8, 5)), 0x444444u);  // 1 -> 4
}

TEST(PixelRules, FillThroughARegionWithAHoleSkipsTheHole) {
  surface s;
  make_surface(s, 10, 10, pixel_from_color(black));
  paint_context c = make_paint_context(s);
  region clip(rect{0, 0, 10, 10});
  clip.exclude(rect{2, 2, 5, 5});
  set_clip(c, clip);
  fill_rect(c, rect{-5, -5, 50, 50}, white);
  // Right and bottom edges are exclusive, so the hole is 3 x 3 and 100 - 9 = 91 pixels remain. The
  // line along row 3 loses columns 2, 3 and 4 and keeps 7 of its 10 pixels.
  EXPECT_EQ(count_of(s, white), 91);
  EXPECT_EQ(surface_pixel(s, 3, 3), pixel_from_color(black));
  draw_line(c, 0, 3, 9, 3, 0x0000FF);
  EXPECT_EQ(count_of(s, 0x0000FF), 7);
}

TEST(PixelRules, FocusRectangleAlternatesAcrossCorners) {
  surface s;
  make_surface(s, 11, 8, pixel_from_color(black));
  paint_context c = make_paint_context(s);
  // Inset 2: the outline runs from (2, 2) to (8, 5): 7 + 3 + 6 + 2 = 18 pixels, 9 drawn.
  draw_focus_rect(c, 0, 0, 11, 8, white, 1);
  EXPECT_EQ(count_of(s, white), 9);
  // The alternation runs on around the corners instead of starting anew on each side. The top
  // draws x = 2, 4, 6, 8; the right side then skips (8, 3) and draws (8, 4); the bottom, walked
  // leftwards, draws x = 7, 5, 3; the left side draws (2, 4) on its way up.
  const point drawn[] = {{2, 2}, {4, 2}, {8, 2}, {8, 4}, {7, 5}, {3, 5}, {2, 4}};
  for (point p : drawn) EXPECT_EQ(surface_pixel(s, p.x, p.y), pixel_from_color(white)) << p.x << "," << p.y;
  const point skipped[] = {{3, 2}, {8, 3}, {8, 5}, {2, 5}, {2, 3}};
  for (point p : skipped) EXPECT_EQ(surface_pixel(s, p.x, p.y), pixel_from_color(black)) << p.x << "," << p.y;
}

TEST(PixelRules, BlitAndStretchOutsideTheirSurfacesAreClipped) {
  surface source, target;
  make_surface(source, 4, 4, pixel_from_color(white));
  make_surface(target, 6, 6, pixel_from_color(black));
  paint_context c = make_paint_context(target);
  // Cutting 10 columns and rows off the source area moves the target by the same 10, so the rest
  // keeps its place: 4 + 10 = 14 here, and -8 + 10 = 2 in the next call.
  blit(c, 4, 4, source, rect{-10, -10, 40, 40});  // source cut to 4 x 4 at (14, 14): off the target
  EXPECT_EQ(count_of(target, white), 0);
  blit(c, -8, -8, source, rect{-10, -10, 40, 40});  // source (0, 0) lands at (2, 2)
  EXPECT_EQ(count_of(target, white), 16);
  make_surface(target, 6, 6, pixel_from_color(black));
  stretch_nearest(c, rect{-100, -100, 200, 200}, source, rect{0, 0, 4, 4});
  EXPECT_EQ(count_of(target, white), 36);
  stretch_average(c, rect{0, 0, 100000, 100000}, source, rect{0, 0, 4, 4});  // refused, nothing written
  // The source area reaches past the 4 x 4 source. The target is already white, so the count drops
  // if anything but white is mixed in from outside.
  stretch_average(c, rect{0, 0, 3, 3}, source, rect{2, 2, 9, 9});
  EXPECT_EQ(count_of(target, white), 36);
}

TEST(PixelRules, StretchByNearestPixelRepeatsEachSourcePixel) {
  surface source, target;
  make_surface(source, 2, 2);
  source.pixels = {pixel_from_color(1), pixel_from_color(2), pixel_from_color(3), pixel_from_color(4)};
  make_surface(target, 4, 4);
  paint_context c = make_paint_context(target);
  stretch_nearest(c, rect{0, 0, 4, 4}, source, rect{0, 0, 2, 2});
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 4; ++x) {
      // The halved coordinates pick the source pixel: (3, 2) gives 1 + 1 + 2 * 1 = 4, the lower
      // right one.
      EXPECT_EQ(color_from_pixel(surface_pixel(target, x, y)), uint32_t(1 + x / 2 + 2 * (y / 2)));
    }
  }
  // Averaging a 2 x 1 black and white picture into one pixel gives mid grey.
  make_surface(source, 2, 1, pixel_from_color(0));
  source.pixels[1] = pixel_from_color(0xFFFFFF);
  stretch_average(c, rect{0, 0, 1, 1}, source, rect{0, 0, 2, 1});
  // The mean of 0 and 255 lies between two levels, so the tolerance accepts both 127 and 128.
  EXPECT_NEAR(double(surface_pixel(target, 0, 0) & 0xFF), 127.5, 1.0);
}

TEST(PixelRules, SurfaceAndPictureConvertBothWays) {
  rgba_image picture;
  picture.width = 2;
  picture.height = 1;
  picture.pixels = {1, 2, 3, 255, 9, 8, 7, 128};
  surface s;
  ASSERT_EQ(surface_from_image(picture, s), gfx2d_ok);
  EXPECT_EQ(s.pixels[0], 0xFF010203u);
  EXPECT_EQ(color_from_pixel(s.pixels[1]), 0x00070809u);
  rgba_image back;
  image_from_surface(s, back);
  // The alpha of 128 comes back unchanged, and the colours beside it have not been multiplied by
  // it.
  EXPECT_EQ(back.pixels, picture.pixels);
  // Seven bytes are too few for 2 x 1 pixels of four bytes, so the conversion is refused.
  picture.pixels.pop_back();
  EXPECT_EQ(surface_from_image(picture, s), gfx2d_bad_picture);
}

TEST(BackgroundPicture, BrushFillsBlackOrWhiteOrNothing) {
  // background_none expects the colour the surface was filled with, so one count of 6 * 4 = 24
  // serves all three rows.
  const std::pair<int32_t, uint32_t> rows[] = {{background_black, 0x000000}, {background_white, 0xFFFFFF},
                                               {background_none, 0x123456}};
  for (const auto& [brush, expected] : rows) {
    surface s;
    make_surface(s, 6, 4, pixel_from_color(0x123456));
    paint_context c = make_paint_context(s);
    draw_background_brush(c, brush, 6, 4);
    EXPECT_EQ(count_of(s, expected), 24) << brush;
  }
  surface s;
  make_surface(s, 6, 4);
  paint_context c = make_paint_context(s);
  // An unknown brush ends the process with a message. The death test runs the call in a child
  // process, so the other tests go on.
  EXPECT_DEATH(draw_background_brush(c, 3, 6, 4), "background brush");
}

TEST(BackgroundPicture, CropKeepsTheAspectAndCentres) {
  // A window of 1000 x 500 is twice as wide as high, so the full width of 800 needs 400 rows, and
  // the 200 left over are split into 100 above and 100 below. The tall window in the next line
  // keeps 600 rows and 300 columns, starting at (800 - 300) / 2 = 250.
  EXPECT_EQ(background_crop(800, 600, 1000, 500), rect_of_size(0, 100, 800, 400));
  EXPECT_EQ(background_crop(800, 600, 500, 1000), rect_of_size(250, 0, 300, 600));
  EXPECT_EQ(background_crop(800, 600, 800, 600), rect_of_size(0, 0, 800, 600));
  // The exact height would be 3 / 1000 of a row; the crop keeps at least one pixel. Only a window
  // without area gives an empty rect.
  EXPECT_EQ(background_crop(1, 1, 1000, 3), rect_of_size(0, 0, 1, 1));
  EXPECT_TRUE(background_crop(800, 600, 0, 500).empty());
}

TEST(BackgroundPicture, StripesOfTheCroppedRowsFillTheArea) {
  // Rows 0..99 red, 100..499 green, 500..599 blue: only green survives the crop.
  surface picture;
  make_surface(picture, 800, 600, pixel_from_color(0x00FF00));
  paint_context p = make_paint_context(picture);
  fill_rect(p, rect{0, 0, 800, 100}, 0x0000FF);
  fill_rect(p, rect{0, 500, 800, 600}, 0xFF0000);
  surface window;
  make_surface(window, 100, 50);
  paint_context c = make_paint_context(window);
  draw_background_picture(c, picture, 100, 50);
  // The window has the shape 2:1, so the crop takes rows 100 to 499. Requiring pure green in all
  // 5000 pixels also shows that the stripes next to the crop are not blended in at its edges.
  EXPECT_EQ(count_of(window, 0x00FF00), 100 * 50);
}

}  // namespace
}  // namespace tavrin
