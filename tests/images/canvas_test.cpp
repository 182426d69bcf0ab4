// Canvas drawing and picture operations: lines with their steps and caps,
// clipping, rotation and cropping, each against small pictures checked
// pixel by pixel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "images/canvas.h"
#include "images/picture_transform.h"
#include "images/resample.h"

namespace tavrin {
namespace {

// Colours are packed with red in the lowest byte and alpha in the highest, matching the byte order
// R, G, B, A of the pixels on a little-endian view.
constexpr uint32_t ink = 0xFF0000FFu;  // opaque red

rgba_image blank(uint32_t width, uint32_t height) {
  rgba_image image;
  image.width = width;
  image.height = height;
  image.pixels.assign(size_t(width) * height * 4, 0);
  return image;
}

// The picture as rows of '#' (inked) and '.' (untouched).
std::vector<std::string> rows_of(const rgba_image& image) {
  std::vector<std::string> rows;
  for (uint32_t y = 0; y < image.height; ++y) {
    std::string row;
    // Only the red byte decides, so a drawing colour without red would look untouched.
    for (uint32_t x = 0; x < image.width; ++x) row += image.pixels[(size_t(y) * image.width + x) * 4] ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

// Both end points are pixel positions. include_end tells whether the pixel at x1, y1 belongs to
// the line, so that joined lines need not draw a shared corner twice.
struct line_case {
  const char* name;
  int32_t x0, y0, x1, y1, thickness;
  bool include_end;
  std::vector<std::string> expected;  // 12 x 7 picture
};

TEST(Canvas, LinesStepsCapsAndEnds) {
  // In the first case eleven pixels share one step in y, six on row 0 and five on row 1. A line of
  // thickness t covers t rows: 3 at y = 3 gives rows 2 to 4, while an even 2 at y = 2 adds its
  // extra row below, giving 2 and 3. Caps stick out past the ends only from thickness 5 in these
  // cases, by one pixel on the middle row.
  const line_case cases[] = {
      {"thickness 1 steps y once, at x = 6", 0, 0, 10, 1, 1, true,
       {"######.....", "......#####", "...........", "...........", "...........", "...........", "..........."}},
      {"thickness 2: two-pixel runs, no caps", 1, 2, 8, 2, 2, true,
       {"...........", "...........", ".########..", ".########..", "...........", "...........", "..........."}},
      {"thickness 3: one-pixel caps", 2, 3, 6, 3, 3, true,
       {"...........", "...........", "..#####....", "..#####....", "..#####....", "...........", "..........."}},
      {"thickness 5: caps of radius 1 (a plus)", 3, 3, 6, 3, 5, true,
       {"...........", "...####....", "...####....", "..######...", "...####....", "...####....", "..........."}},
      {"include_end false leaves out the end run", 1, 1, 5, 1, 1, false,
       {"...........", ".####......", "...........", "...........", "...........", "...........", "..........."}},
      {"a one-pixel line without its end draws nothing", 2, 2, 2, 2, 1, false,
       {"...........", "...........", "...........", "...........", "...........", "...........", "..........."}},
      {"the same with thickness 3 draws its caps", 2, 2, 2, 2, 3, false,
       {"...........", "...........", "..#........", "...........", "...........", "...........", "..........."}},
      {"steep lines step in y", 1, 0, 2, 5, 1, true,
       {".#.........", ".#.........", ".#.........", "..#........", "..#........", "..#........", "..........."}},
      {"thickness 0 draws nothing", 0, 0, 10, 6, 0, true,
       {"...........", "...........", "...........", "...........", "...........", "...........", "..........."}},
  };
  for (const line_case& c : cases) {
    // A fresh picture for each case keeps one line's pixels out of the next comparison. Its size
    // must match the expected rows, seven strings of eleven characters.
    rgba_image image = blank(11, 7);
    canvas target;
    init_canvas(target, image);
    canvas_draw_line(target, c.x0, c.y0, c.x1, c.y1, ink, c.thickness, c.include_end);
    EXPECT_EQ(rows_of(image), c.expected) << c.name;
  }
}

TEST(Canvas, SegmentsAreClippedBeforeAnyPixel) {
  rgba_image image = blank(10, 10);
  canvas target;
  init_canvas(target, image);
  canvas_point a{-10, 5}, b{20, 5};
  // clip_segment moves the two end points in place. The bounds are inclusive, so on a picture 10
  // wide the ends -10 and 20 become 0 and 9.
  ASSERT_TRUE(clip_segment(target, a, b));
  EXPECT_EQ(a.x, 0);
  EXPECT_EQ(b.x, 9);
  EXPECT_EQ(a.y, 5);
  canvas_point c{-10, -1}, d{20, -1};
  // The whole segment lies above row 0, so nothing is left to draw and the result is false.
  EXPECT_FALSE(clip_segment(target, c, d));
  // Thick lines and far-away ends, with flips and an origin, stay inside a
  // smaller clip.
  target.x_min = 2, target.x_max = 6, target.y_min = 3, target.y_max = 7;
  target.flip_y = true;
  target.origin_y = 9;
  // The ends lie far outside the clip, so the line must be cut down first; otherwise it would walk
  // through 200000 columns to draw at most five.
  canvas_draw_line(target, -100000, -3, 100000, 4, ink, 7, true);
  canvas_draw_line(target, 4, -1000000, 4, 1000000, ink, 9, true);
  std::vector<std::string> rows = rows_of(image);
  for (uint32_t y = 0; y < 10; ++y)
    for (uint32_t x = 0; x < 10; ++x)
      if (rows[y][x] == '#') {
        EXPECT_TRUE(x >= 2 && x <= 6 && y >= 3 && y <= 7) << x << ", " << y;
      }
  // Guards against clipping that throws everything away. The vertical line of thickness 9 around x
  // = 4 reaches past both sides of the clip, so row 5 must be inked from 2 to 6.
  EXPECT_EQ(rows[5].substr(2, 5), "#####");
}

TEST(Canvas, SpansAndDiscsOutsideThePictureTouchNothing) {
  rgba_image image = blank(4, 4);
  canvas target;
  init_canvas(target, image);
  // Drawing must respect the picture's own width as well as the clip, because the clip no longer
  // keeps x inside the rows.
  target.x_max = 100;  // a clip wider than the picture
  fill_span(target, -1, 0, 3, ink);
  fill_span(target, 4, 0, 3, ink);
  // A radius of 50 reaches past all four sides. Without the limit to the picture, a span would run
  // on into the next row or beyond the buffer.
  fill_disc(target, 2, 2, 50, ink);
  EXPECT_EQ(rows_of(image), (std::vector<std::string>{"####", "####", "####", "####"}));
}

rgba_image numbered(uint32_t width, uint32_t height) {
  rgba_image image = blank(width, height);
  for (size_t i = 0; i < size_t(width) * height; ++i) {
    // Numbering starts at 1 so that the first pixel differs from an empty one. The byte wraps
    // after 255 pixels, so larger pictures would repeat numbers.
    image.pixels[i * 4] = uint8_t(i + 1);
    image.pixels[i * 4 + 3] = 255;
  }
  return image;
}

std::vector<int> reds(const rgba_image& image) {
  std::vector<int> out;
  for (size_t i = 0; i < image.pixels.size(); i += 4) out.push_back(image.pixels[i]);
  return out;
}

TEST(Canvas, QuarterTurnsAreExact) {
  // 4 x 2: 1 2 3 4 / 5 6 7 8.
  rgba_image source = numbered(4, 2);
  // Positive angles turn clockwise: at 90 degrees the left column, 1 above 5, becomes the top row
  // 5 1. Width and height swap for 90 and 270, and 360 gives the source again.
  struct turn {
    int32_t degrees;
    uint32_t width, height;
    std::vector<int> pixels;
  } turns[] = {
      {0, 4, 2, {1, 2, 3, 4, 5, 6, 7, 8}},
      {360, 4, 2, {1, 2, 3, 4, 5, 6, 7, 8}},
      {90, 2, 4, {5, 1, 6, 2, 7, 3, 8, 4}},   // row i: column i from the bottom up
      {180, 4, 2, {8, 7, 6, 5, 4, 3, 2, 1}},
      {270, 2, 4, {4, 8, 3, 7, 2, 6, 1, 5}},  // row i: column 3 - i from the top down
  };
  for (const turn& t : turns) {
    rgba_image out;
    ASSERT_EQ(rotate_image(source, t.degrees, 0, out, false), 0) << t.degrees;
    EXPECT_EQ(out.width, t.width) << t.degrees;
    EXPECT_EQ(out.height, t.height) << t.degrees;
    EXPECT_EQ(reds(out), t.pixels) << t.degrees;
  }
}

TEST(Canvas, OtherAnglesAverageFourSamples) {
  rgba_image source = blank(4, 2);
  for (size_t i = 0; i < source.pixels.size(); i += 4) source.pixels[i] = 200, source.pixels[i + 3] = 255;
  rgba_image out;
  ASSERT_EQ(rotate_image(source, 45, 0xFF00FF00u, out, false), 0);
  EXPECT_EQ(out.width, 4u);  // trunc(4 * 0.7071 + 2 * 0.7071)
  EXPECT_EQ(out.height, 4u);
  // The top-left pixel: of its four samples only (x + 1, y + 1) falls inside
  // the source (u = 19196, v = 32768), the others take the green background.
  EXPECT_EQ(out.pixels[0], 200 / 4);
  EXPECT_EQ(out.pixels[1], 255 * 3 / 4);
  EXPECT_EQ(out.pixels[3], 255);
  // At the centre all four samples fall inside the source.
  size_t centre = (2 * 4 + 2) * 4;
  // Pixel (2, 2) is surrounded by source samples, so its red stays 200 and no green of the
  // background gets in.
  EXPECT_EQ(out.pixels[centre], 200);
  EXPECT_EQ(out.pixels[centre + 1], 0);
  // Black and white samples averaged with gamma come out lighter than without.
  rgba_image half = blank(2, 1);
  half.pixels = {255, 255, 255, 255, 255, 255, 255, 255};
  rgba_image plain, lit;
  // One degree is enough to mix the black background into the edges of the white picture, and both
  // calls differ only in the gamma flag.
  ASSERT_EQ(rotate_image(half, 1, 0xFF000000u, plain, false), 0);
  ASSERT_EQ(rotate_image(half, 1, 0xFF000000u, lit, true), 0);
  ASSERT_EQ(plain.pixels.size(), lit.pixels.size());
  bool lighter = false;
  for (size_t i = 0; i < plain.pixels.size(); i += 4) {
    // Pixels that are purely black or white come out the same either way, so each one is only
    // required not to be darker. At least one mixed pixel must be strictly lighter.
    EXPECT_GE(lit.pixels[i], plain.pixels[i]);
    lighter |= lit.pixels[i] > plain.pixels[i];
  }
  EXPECT_TRUE(lighter);
}

TEST(Canvas, HugeRotationsAreRefused) {
  // Starts with a pixel in it, so the checks below show that a refusal empties the output and does
  // not just leave it alone.
  rgba_image out = blank(1, 1);
  rgba_image wide;
  wide.width = 60000;
  wide.height = 1;
  wide.pixels.assign(60000 * 4, 1);
  // The source is just 240000 bytes, but the turned picture would be about 1.8 billion pixels, or
  // 7.2 billion bytes.
  EXPECT_EQ(rotate_image(wide, 45, 0, out, false), -1);  // 42426 x 42426 does not
  EXPECT_EQ(out.width, 0u);
  EXPECT_TRUE(out.pixels.empty());
}

TEST(Canvas, CropBounds) {
  rgba_image source = numbered(4, 3);
  // The rectangle is x, y, width, height and must lie wholly inside the 4 x 3 source: x = 3 with
  // width 2 ends at 5 and is refused, as are empty or negative sizes. In the last case x + width
  // does not fit in 32 bits, so a wrapped sum must not pass as being in range.
  struct crop_case {
    crop_rect rect;
    int32_t code;
    std::vector<int> pixels;
  } cases[] = {
      {{1, 1, 2, 2}, 0, {6, 7, 10, 11}},
      {{0, 0, 4, 3}, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {{3, 2, 1, 1}, 0, {12}},
      {{3, 2, 2, 1}, -1, {}},
      {{-1, 0, 2, 2}, -1, {}},
      {{0, 0, 0, 2}, -1, {}},
      {{0, 0, 2, -1}, -1, {}},
      {{INT32_MAX, 0, INT32_MAX, 1}, -1, {}},
  };
  for (const crop_case& c : cases) {
    // The output starts with one pixel, so an expected empty list also proves that a refused crop
    // clears it.
    rgba_image out = blank(1, 1);
    EXPECT_EQ(crop_image(source, c.rect, out), c.code) << c.rect.x << " " << c.rect.width;
    EXPECT_EQ(reds(out), c.pixels) << c.rect.x << " " << c.rect.width;
    if (c.code == 0) {
      EXPECT_EQ(out.width, uint32_t(c.rect.width));
    }
  }
}

}  // namespace
}  // namespace tavrin
