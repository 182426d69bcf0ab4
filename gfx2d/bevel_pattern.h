// gfx2d/bevel_pattern.h: the six-colour palettes of frames and controls and
// the bevel patterns drawn with them (raised, sunken, button up, button
// pressed, thin frame).
//
// A pattern line names a palette index and two corners inside a w x h box,
// in dialog units; a negative coordinate counts from the right or bottom
// edge. At scale s a line is s pixels thick: the filled rectangle from
// (x1 s, y1 s) to (x2 s + s, y2 s + s), so at scale 1 a one-pixel line with
// both ends included.
#pragma once
#include <cstdint>

#include "gfx2d/paint_context.h"

namespace tavrin {

// Roles: 0 dark outline, 1 shadow, 2 face, 3 field, 4 light, 5 highlight.
struct palette {
  uint32_t colors[6] = {};
};

struct pattern_line {
  int16_t index;
  int8_t x1, y1, x2, y2;
};

struct bevel_pattern {
  const pattern_line* lines;
  int32_t count;
};

extern const bevel_pattern raised_pattern;
extern const bevel_pattern sunken_pattern;
extern const bevel_pattern button_up_pattern;
extern const bevel_pattern button_pressed_pattern;
extern const bevel_pattern thin_frame_pattern;

// The colour a pattern line of index i takes: a dark palette (colour 5 below
// colour 0 as numbers) uses index 5 - i, so that its bevels keep light
// top-left and dark bottom-right edges.
uint32_t pattern_color(const palette& colors, int32_t index);

void draw_pattern(paint_context& context, int32_t x, int32_t y, int32_t width, int32_t height,
                  const bevel_pattern& pattern, const palette& colors, int32_t scale);

}  // namespace tavrin
