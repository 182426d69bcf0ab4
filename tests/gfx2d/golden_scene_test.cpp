// Drawn scenes against reviewed reference pictures (tests/gfx2d/goldens/).
#include <gtest/gtest.h>

#include <cstdio>

#include "gfx2d/bevel_pattern.h"
#include "gfx2d/ellipse.h"
#include "gfx2d/focus_rect.h"
#include "gfx2d/font.h"
#include "tests/support/golden_picture.h"

namespace tavrin {
namespace {

const std::filesystem::path goldens = std::filesystem::path(TAVRIN_SOURCE_DIR) / "tests/gfx2d/goldens";

// light_look starts darker than it ends and dark_look the other way round. Some of the drawing
// below takes p.colors[i] directly, while pattern_color may count from the far end, so the two
// ways are not interchangeable.
const palette light_look{{0x000000, 0x808080, 0xC0C0C0, 0xC0C0C0, 0xE0E0E0, 0xFFFFFF}};
const palette dark_look{{0x909090, 0x707070, 0x3E3E3E, 0x3B3B3B, 0x262626, 0x303030}};

void draw_checkbox(paint_context& c, const palette& p, int32_t x, int32_t y, int32_t b, int32_t h, int32_t s) {
  draw_pattern(c, x, y, b, h, sunken_pattern, p, s);
  // The fill leaves a frame of 2 * s on each side, where the sunken pattern stays visible: a box
  // of 16 at scale 1 gets a 12 x 12 inside.
  fill_rect(c, rect_of_size(x + 2 * s, y + 2 * s, b - 4 * s, h - 4 * s), p.colors[2]);
  // The tick gets its thickness from h / 4 copies, each one pixel lower. For a box of 16 at scale
  // 1 the first copy runs through (3, 6), (6, 11) and (14, 2), counted from the box corner; the
  // last point itself is not drawn.
  for (int32_t i = 0; i < h / 4; ++i) {
    const point tick[] = {{x + 3 * s, y + h / 2 - h / 8 + i}, {x + 2 * b / 5, y + h - h / 4 - s + i},
                          {x + b - 2 * s, y + 2 * s + i}};
    draw_polyline(c, tick, 3, p.colors[0]);
  }
}

void draw_radio(paint_context& c, const palette& p, int32_t x, int32_t y, int32_t b, int32_t h, int32_t s) {
  fill_rect(c, rect_of_size(x, y, b, h), p.colors[2]);
  const rect ring{x + 5 * s, y + 7 * s, x + b - 7 * s, y + h - 5 * s};
  draw_ellipse(c, ring, p.colors[3], p.colors[3]);
  // The two arcs swap their start and end corners, so together they close the ring, each half in
  // its own shade. They come after the filled disc, which would otherwise cover them.
  draw_arc(c, ring, {ring.left, ring.bottom}, {ring.right, ring.top}, pattern_color(p, 4));
  draw_arc(c, ring, {ring.right, ring.top}, {ring.left, ring.bottom}, pattern_color(p, 1));
  draw_ellipse(c, rect{x + 7 * s, y + 9 * s, x + b - 9 * s, y + h - 7 * s}, p.colors[0], p.colors[0]);
}

// A small dialog: raised frame, sunken field, a button with its focus
// rectangle, a ticked checkbox and a selected radio button.
surface controls_scene(const palette& p, int32_t s) {
  // All positions are multiples of s, so scale 2 shows the same layout on 240 x 128 pixels.
  surface out;
  make_surface(out, 120 * s, 64 * s, pixel_from_color(p.colors[2]));
  paint_context c = make_paint_context(out);
  draw_pattern(c, 0, 0, 120 * s, 64 * s, raised_pattern, p, s);
  draw_pattern(c, 6 * s, 6 * s, 60 * s, 14 * s, sunken_pattern, p, s);
  fill_rect(c, rect_of_size(8 * s, 8 * s, 56 * s, 10 * s), p.colors[3]);
  draw_pattern(c, 72 * s, 6 * s, 40 * s, 16 * s, button_up_pattern, p, s);
  // The 2 is not multiplied by s: at scale 2 the rectangle is passed as 78 x 30.
  draw_focus_rect(c, 72 * s, 6 * s, 40 * s - 2, 16 * s - 2, p.colors[0], s);
  draw_pattern(c, 72 * s, 26 * s, 40 * s, 16 * s, button_pressed_pattern, p, s);
  draw_pattern(c, 72 * s, 46 * s, 40 * s, 12 * s, thin_frame_pattern, p, s);
  draw_checkbox(c, p, 6 * s, 26 * s, 16 * s, 16 * s, s);
  draw_radio(c, p, 30 * s, 26 * s, 20 * s, 20 * s, s);
  return out;
}

surface text_scene(font_quality quality) {
  surface out;
  make_surface(out, 260, 150, pixel_from_color(0x3E3E3E));
  paint_context c = make_paint_context(out);
  struct line {
    const char* face;
    int32_t height, flags;
    const char16_t* text;
  } lines[] = {
      {"Tahoma", 16, 0, u"The fox jumps over the lazy dog !"},
      {"Times New Roman", 18, font_italic, u"Der Fuchs springt \u00FCber den Hund"},
      {"Courier New", 16, font_bold, u"[12:34] W=0m  |iiii|MMMM|"},
      {"Microsoft Sans Serif", 12, font_underline, u"Underlined, 12 high: \u00E9\u00E8\u00E0 \u2801"},
      {"Arial", 24, font_bold | font_italic, u"Bold Italic 24"},
  };
  int32_t y = 2;
  for (const line& l : lines) {
    font f = open_font(make_font_record(l.face, l.height, l.flags), quality);
    draw_text(c, f, 4, y, l.text, 0xA0A0A0);
    // Each line starts below the real cell height of the one before, so a change in one font's
    // height moves all the lines after it in the picture.
    y += font_text_height(f) + 4;
  }
  // An opaque run clipped to a box.
  font f = open_font(make_font_record("Verdana", 16), quality);
  const uint32_t background = 0x1A1A1A;
  // The clip is set only after the loop, so that the lines above are drawn whole. It keeps 14 rows
  // of the run and cuts it at column 120.
  set_clip(c, region(rect{4, y, 120, y + 14}));
  draw_text(c, f, 4, y, u"Opaque, clipped run", 0xFF8800, &background);
  return out;
}

rgba_image picture_of(const surface& s) {
  rgba_image image;
  image_from_surface(s, image);
  return image;
}

TEST(GoldenScene, ControlsAtScaleOneLight) {
  EXPECT_TRUE(matches_golden(picture_of(controls_scene(light_look, 1)), goldens / "controls_light_s1.png"));
}

TEST(GoldenScene, ControlsAtScaleTwoDark) {
  EXPECT_TRUE(matches_golden(picture_of(controls_scene(dark_look, 2)), goldens / "controls_dark_s2.png"));
}

TEST(GoldenScene, TextGrey) {
  EXPECT_TRUE(matches_golden(picture_of(text_scene(font_quality::grey)), goldens / "text_grey.png"));
}

TEST(GoldenScene, TextDraft) {
  EXPECT_TRUE(matches_golden(picture_of(text_scene(font_quality::draft)), goldens / "text_draft.png"));
}

// The picture written by our PNG writer reads back through ImageMagick
// identical to the reviewed one.
TEST(GoldenScene, WrittenPngEqualsTheGoldenForImageMagick) {
  const std::filesystem::path written = std::filesystem::current_path() / "controls_written.png";
  ASSERT_TRUE(write_png_file(picture_of(controls_scene(dark_look, 2)), written));
  // AE counts the pixels that differ, and null: discards the difference picture. compare prints
  // the count to stderr, which popen doesn't capture, hence the 2>&1. It also brings in the
  // shell's message if the tool can't be run, so that case fails the comparison with "0" as well.
  // The quotes keep paths with spaces in one piece.
  const std::string command =
      "compare -metric AE '" + written.string() + "' '" + (goldens / "controls_dark_s2.png").string() + "' null: 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[256] = {};
  std::string output;
  while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) output += buffer;
  pclose(pipe);
  EXPECT_EQ(output, "0") << command;
  std::filesystem::remove(written);
}

}  // namespace
}  // namespace tavrin
