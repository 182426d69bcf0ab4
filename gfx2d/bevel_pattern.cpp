/*
 * Draws bevelled frames from constant tables of lines. draw_pattern turns each line's corners into
 * pixels with resolve, asks pattern_color for its colour and fills the rectangle. Lines are
 * painted in table order, so a later one covers an earlier one where they overlap.
 */
#include "gfx2d/bevel_pattern.h"

namespace tavrin {

namespace {

// The first line runs down the left edge to y = -2, which at height 20 and scale 1 fills rows 0 to
// 18; row 19 belongs to the bottom line.
constexpr pattern_line raised_lines[] = {
    {4, 0, 0, 0, -2},  {4, 1, 0, -2, 0},  {5, 1, 1, 1, -3},  {5, 2, 1, -3, 1},
    {1, -2, 1, -2, -2}, {1, 1, -2, -3, -2}, {0, 0, -1, -1, -1}, {0, -1, 0, -1, -2},
};
constexpr pattern_line sunken_lines[] = {
    {1, 0, 0, 0, -2},  {1, 1, 0, -2, 0},  {0, 1, 1, 1, -3},  {0, 2, 1, -3, 1},
    {4, -2, 1, -2, -2}, {4, 1, -2, -3, -2}, {5, 0, -1, -1, -1}, {5, -1, 0, -1, -2},
};
constexpr pattern_line button_up_lines[] = {
    {5, 0, 0, -2, 0}, {5, 0, 1, 0, -2}, {1, 1, -2, -2, -2},
    {1, -2, 1, -2, -3}, {0, 0, -1, -1, -1}, {0, -1, 0, -1, -2},
};
constexpr pattern_line button_pressed_lines[] = {
    {0, 0, 0, -2, 0}, {0, 0, 1, 0, -2}, {1, 1, 1, 1, -2},
    {1, 2, 1, -2, 1}, {5, 0, -1, -1, -1}, {5, -1, 0, -1, -2},
};
constexpr pattern_line thin_frame_lines[] = {
    {0, 0, 0, 0, -1}, {0, 1, 0, -1, 0}, {0, 1, -1, -1, -1}, {0, -1, 1, -1, -2},
};

template <int32_t n>
constexpr bevel_pattern pattern_of(const pattern_line (&lines)[n]) {
  // Only a pointer is kept, so the lines must be an array that lives as long as the pattern.
  return {lines, n};
}

// A pattern coordinate in pixels from the box's left or top edge.
int32_t resolve(int32_t value, int32_t extent, int32_t scale) {
  // With extent 20 and scale 2, -1 gives 18; adding the thickness in draw_pattern brings the far
  // side to exactly 20.
  return value >= 0 ? value * scale : extent + value * scale;
}

}  // namespace

const bevel_pattern raised_pattern = pattern_of(raised_lines);
const bevel_pattern sunken_pattern = pattern_of(sunken_lines);
const bevel_pattern button_up_pattern = pattern_of(button_up_lines);
const bevel_pattern button_pressed_pattern = pattern_of(button_pressed_lines);
const bevel_pattern thin_frame_pattern = pattern_of(thin_frame_lines);

uint32_t pattern_color(const palette& colors, int32_t index) {
  const bool dark = colors.colors[5] < colors.colors[0];
  const int32_t i = dark ? 5 - index : index;
  // An index outside 0 to 5 falls back to colour 0 instead of reading past the array.
  return colors.colors[i < 0 || i > 5 ? 0 : i];
}

void draw_pattern(paint_context& context, int32_t x, int32_t y, int32_t width, int32_t height,
                  const bevel_pattern& pattern, const palette& colors, int32_t scale) {
  for (int32_t i = 0; i < pattern.count; ++i) {
    const pattern_line& line = pattern.lines[i];
    const int32_t left = x + resolve(line.x1, width, scale);
    const int32_t top = y + resolve(line.y1, height, scale);
    const int32_t right = x + resolve(line.x2, width, scale) + scale;
    const int32_t bottom = y + resolve(line.y2, height, scale) + scale;
    fill_rect(context, {left, top, right, bottom}, pattern_color(colors, line.index));
  }
}

}  // namespace tavrin
