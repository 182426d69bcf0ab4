// Text drawn into pictures through a canvas: the webcam caption against its
// reviewed golden, the italic widening, the copy back with opaque alpha and
// the clip.
#include <gtest/gtest.h>

#include <filesystem>

#include "gfx2d/canvas_text.h"
#include "gfx2d/font_record.h"
#include "images/canvas.h"
#include "tests/support/golden_picture.h"

namespace tavrin {
namespace {

const std::filesystem::path goldens = std::filesystem::path(TAVRIN_SOURCE_DIR) / "tests/gfx2d/goldens";

rgba_image filled(uint32_t width, uint32_t height, std::array<uint8_t, 4> rgba) {
  rgba_image image;
  image.width = width;
  image.height = height;
  for (size_t i = 0; i < size_t(width) * height; ++i) image.pixels.insert(image.pixels.end(), rgba.begin(), rgba.end());
  return image;
}

TEST(CanvasText, WebcamCaptionMatchesItsGolden) {
  // A picture with a black band over its bottom 10 rows and a white caption
  // in "Tahoma" at height 10 on it, at x 0 and y height - 1.
  rgba_image picture = filled(120, 40, {40, 90, 160, 200});
  canvas target;
  init_canvas(target, picture);
  const int32_t h = int32_t(picture.height), w = int32_t(picture.width);
  canvas_draw_line(target, 0, h - 5, w, h - 5, 0xFF000000u, 10, true);
  int32_t width = canvas_draw_text(target, "Webcam 12:34 \xE9t\xE9", "Tahoma", 10, 0, h - 1, 0xFFFFFFFFu, 0);
  EXPECT_GT(width, 40);
  EXPECT_LT(width, 120);
  // Under the text the pixels are opaque; above the band the picture is untouched.
  EXPECT_EQ(picture.pixels[(size_t(h - 1) * 120 + 1) * 4 + 3], 255);
  EXPECT_EQ(picture.pixels[(size_t(h - 12) * 120 + 1) * 4 + 3], 200);
  EXPECT_TRUE(matches_golden(picture, goldens / "canvas_caption.png", {16, 0.01}));
}

TEST(CanvasText, ItalicIsWiderByAnEighthOfTheHeight) {
  const char* text = "Ruler 100 mm";
  for (int32_t height : {10, 16, 24}) {
    rgba_image picture = filled(300, 40, {0, 0, 0, 0});
    canvas target;
    init_canvas(target, picture);
    int32_t italic = canvas_draw_text(target, text, "Arial", height, 0, 30, 0xFFFFFFFFu, font_italic);
    font f = open_font(make_font_record("Arial", height, font_italic), font_quality::draft);
    int32_t advances = 0;
    for (const char* c = text; *c; ++c) advances += glyph_advance(f, char32_t(*c));
    EXPECT_EQ(italic, advances + height / 8) << height;
  }
}

TEST(CanvasText, EmptyTextsAndTheClip) {
  rgba_image picture = filled(40, 20, {1, 2, 3, 4});
  const rgba_image before = picture;
  canvas target;
  init_canvas(target, picture);
  EXPECT_EQ(canvas_draw_text(target, "", "Tahoma", 10, 0, 10, 0xFFFFFFFFu, 0), 0);
  EXPECT_EQ(canvas_draw_text(target, std::string_view("\0abc", 4), "Tahoma", 10, 0, 10, 0xFFFFFFFFu, 0), 0);
  EXPECT_EQ(canvas_draw_text(target, "abc", "Tahoma", 0, 0, 10, 0xFFFFFFFFu, 0), 0);
  EXPECT_TRUE(picture.pixels == before.pixels);
  // The text stops at its NUL: the width is that of the part before it.
  int32_t ab = canvas_draw_text(target, std::string_view("ab\0cd", 5), "Tahoma", 10, -100, -100, 0xFFFFFFFFu, 0);
  int32_t only_ab = canvas_draw_text(target, "ab", "Tahoma", 10, -100, -100, 0xFFFFFFFFu, 0);
  EXPECT_EQ(ab, only_ab);
  EXPECT_TRUE(picture.pixels == before.pixels);  // drawn wholly outside
  // A clip of columns 5..9 and rows 0..19: nothing changes outside it.
  target.x_min = 5;
  target.x_max = 9;
  EXPECT_GT(canvas_draw_text(target, "WWWW", "Tahoma", 12, 0, 15, 0xFFFFFFFFu, font_bold), 0);
  for (uint32_t y = 0; y < 20; ++y)
    for (uint32_t x = 0; x < 40; ++x) {
      size_t at = (size_t(y) * 40 + x) * 4;
      bool inside = x >= 5 && x <= 9 && y >= 4 && y <= 15;
      if (!inside) {
        EXPECT_EQ(picture.pixels[at + 3], 4) << x << ", " << y;
      } else {
        EXPECT_EQ(picture.pixels[at + 3], 255) << x << ", " << y;
      }
    }
}

TEST(CanvasText, FontCacheKeepsOneEntry) {
  font a = get_canvas_font("Courier New", 14, 0);
  font b = get_canvas_font("Courier New", 14, 0);
  EXPECT_EQ(a.file, b.file);
  EXPECT_EQ(a.size_64, b.size_64);
  font bold = get_canvas_font("Courier New", 14, font_bold);
  EXPECT_NE(bold.file, a.file);
  font taller = get_canvas_font("Courier New", 20, 0);
  EXPECT_GT(taller.ascent + taller.descent, a.ascent + a.descent);
}

}  // namespace
}  // namespace tavrin
