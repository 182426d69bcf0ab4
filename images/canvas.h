// images/canvas.h: drawing straight into the pixels of an rgba_image through
// a canvas: a clip rectangle, an origin and optional flips. Thick lines are
// drawn as runs across their direction with round caps; discs and spans are
// the pieces they are made of. Text drawn into a canvas is gfx2d's
// (gfx2d/canvas_text.h).
//
// Coordinates are flipped (when asked), then moved by the origin, then
// clipped: no pixel outside the clip rectangle or the picture is touched.
// A colour is a u32 in the picture's own layout: R in the low byte, then G,
// B and A. A canvas does not own the pixels; the caller's picture must
// outlive it and keep its size. Canvases belong to the caller's thread.
#pragma once
#include <cstdint>

#include "images/rgba_image.h"

namespace tavrin {

struct canvas {
  uint8_t* pixels = nullptr;  // width * height * 4 bytes
  uint32_t width = 0, height = 0;
  int32_t x_min = 0, x_max = -1, y_min = 0, y_max = -1;  // clip, inclusive
  int32_t origin_x = 0, origin_y = 0;  // added after flipping
  bool flip_x = false, flip_y = false;  // negate x or y before the origin is added
};

struct canvas_point {
  int32_t x = 0, y = 0;
};

// A canvas over the whole picture: clip 0..width - 1, 0..height - 1, origin
// 0, no flips.
void init_canvas(canvas& target, rgba_image& picture);

// Cuts the segment a-b to the clip by bisection from the outside end(s).
// False when no part of it lies inside (nothing is to be drawn).
bool clip_segment(const canvas& target, canvas_point& a, canvas_point& b);

// A line of `thickness` pixels (nothing below 1) from (x0, y0) to (x1, y1);
// with include_end false the run at the end point is left out.
void canvas_draw_line(canvas& target, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour,
                      int32_t thickness, bool include_end);

// A filled disc of radius r around (x, y), in canvas pixels (after the
// origin and flips).
void fill_disc(canvas& target, int32_t x, int32_t y, int32_t r, uint32_t colour);

// Pixels x_from..x_to of row y, clipped.
void fill_span(canvas& target, int32_t y, int32_t x_from, int32_t x_to, uint32_t colour);

// The canvas coordinates of a caller's point: flipped, then moved by the origin.
canvas_point canvas_position(const canvas& target, int32_t x, int32_t y);

}  // namespace tavrin
