/*
 * Paints lines, discs and spans in one colour, limited to a clip rectangle whose bounds are
 * inclusive. A line is mapped to picture coordinates, clipped by bisection and then walked pixel
 * by pixel, with a run across its direction at each step. Lines and discs both end in fill_span,
 * which bounds each run before pixels are stored. The canvas borrows the picture's pixels, so the
 * picture must keep its buffer while it is drawn on.
 */
#include "images/canvas.h"

#include <algorithm>
#include <cstring>

namespace tavrin {

namespace {

// One bit per side: a bit common to two codes proves that both points lie beyond the same edge.
enum outcode : uint32_t { left_of = 1, right_of = 2, above = 4, below = 8 };

uint32_t outcode_of(const canvas& c, canvas_point p) {
  uint32_t code = 0;
  if (p.x < c.x_min) code |= left_of;
  if (p.x > c.x_max) code |= right_of;
  if (p.y < c.y_min) code |= above;
  if (p.y > c.y_max) code |= below;
  return code;
}

canvas_point midpoint(canvas_point p, canvas_point q) {
  // The shift rounds down, so neighbouring coordinates give the lower one: 4 and 5 give 4 in
  // either order. The bisection therefore comes to rest on an end point.
  return {int32_t(p.x + ((int64_t(q.x) - p.x) >> 1)), int32_t(p.y + ((int64_t(q.y) - p.y) >> 1))};
}

bool same_point(canvas_point p, canvas_point q) { return p.x == q.x && p.y == q.y; }

// Bisects between `outside` (whose code is outside_code) and `other` until
// the step stops; the point next to the boundary on the inside is returned
// through `inside`. False when the segment misses the clip.
bool bisect_towards(const canvas& c, canvas_point outside, uint32_t outside_code, canvas_point other,
                    uint32_t other_code, canvas_point& inside) {
  canvas_point p = outside, q = other;
  for (;;) {
    // With a clip of 0 to 9 and x running from -4 to 4 along a row, the midpoints are 0, -2 and
    // -1, and q stays at 0, the first position inside.
    canvas_point m = midpoint(p, q);
    if (same_point(m, p) || same_point(m, q)) break;
    uint32_t code = outcode_of(c, m);
    if ((code & outside_code) && (code & other_code)) return false;
    if (code & outside_code) p = m;
    else q = m;
  }
  // Crossing one edge is not enough: the segment may pass a corner, so q is tested against all
  // four sides.
  if (outcode_of(c, q) != 0) return false;
  inside = q;
  return true;
}

// The same from b's side: the midpoint replaces the outside end when it
// shares a bit with b's code.
bool bisect_from_end(const canvas& c, canvas_point a, uint32_t a_code, canvas_point b, uint32_t b_code,
                     canvas_point& inside) {
  canvas_point p = a, q = b;
  for (;;) {
    canvas_point m = midpoint(p, q);
    if (same_point(m, p) || same_point(m, q)) break;
    uint32_t code = outcode_of(c, m);
    if ((code & a_code) && (code & b_code)) return false;
    if (code & b_code) q = m;
    else p = m;
  }
  if (outcode_of(c, p) != 0) return false;
  inside = p;
  return true;
}

void put_pixel_run(canvas& c, int32_t y, int32_t from, int32_t to, uint32_t colour) {
  // The lowest byte of colour is stored first, whatever the machine's byte order.
  uint8_t bytes[4] = {uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16), uint8_t(colour >> 24)};
  uint8_t* row = c.pixels + size_t(y) * c.width * 4;
  for (int32_t x = from; x <= to; ++x) std::memcpy(row + size_t(x) * 4, bytes, 4);
}

// A run across the line's direction at one step: vertical when the line
// steps in x, horizontal when it steps in y.
void draw_cross_run(canvas& c, bool steps_in_x, int32_t x, int32_t y, int32_t half_a, int32_t half_b,
                    uint32_t colour) {
  if (!steps_in_x) {
    fill_span(c, y, x - half_a, x + half_b, colour);
    return;
  }
  // Clipped before the loop, so a very thick line does not step through rows outside the clip.
  int32_t top = int32_t(std::max<int64_t>(int64_t(y) - half_a, c.y_min));
  int32_t bottom = int32_t(std::min<int64_t>(int64_t(y) + half_b, c.y_max));
  for (int32_t row = top; row <= bottom; ++row) fill_span(c, row, x, x, colour);
}

}  // namespace

void init_canvas(canvas& target, rgba_image& picture) {
  target = canvas{};
  target.pixels = picture.pixels.data();
  target.width = picture.width;
  target.height = picture.height;
  target.x_max = int32_t(picture.width) - 1;
  target.y_max = int32_t(picture.height) - 1;
}

canvas_point canvas_position(const canvas& target, int32_t x, int32_t y) {
  int64_t fx = target.flip_x ? -int64_t(x) : x, fy = target.flip_y ? -int64_t(y) : y;
  // Held to half the i32 range so that the difference of two positions fits in 32 bits. With
  // flip_x set, x = 3 and an origin of 10 give 7.
  fx = std::clamp<int64_t>(fx + target.origin_x, INT32_MIN / 2, INT32_MAX / 2);
  fy = std::clamp<int64_t>(fy + target.origin_y, INT32_MIN / 2, INT32_MAX / 2);
  return {int32_t(fx), int32_t(fy)};
}

bool clip_segment(const canvas& target, canvas_point& a, canvas_point& b) {
  uint32_t a_code = outcode_of(target, a), b_code = outcode_of(target, b);
  if (a_code & b_code) return false;
  // b is bisected along the unclipped segment, so moving a does not change the line on which b is
  // found.
  const canvas_point a_unclipped = a;
  if (a_code != 0 && !bisect_towards(target, a, a_code, b, b_code, a)) return false;
  if (b_code != 0 && !bisect_from_end(target, a_unclipped, a_code, b, b_code, b)) return false;
  return true;
}

void fill_span(canvas& target, int32_t y, int32_t x_from, int32_t x_to, uint32_t colour) {
  int64_t top = std::max<int64_t>(target.y_min, 0), bottom = std::min<int64_t>(target.y_max, int64_t(target.height) - 1);
  if (y < top || y > bottom) return;
  // The picture's size bounds the run as well, so a clip set larger than the picture still stores
  // nothing outside it.
  int64_t from = std::max<int64_t>({x_from, target.x_min, 0});
  int64_t to = std::min<int64_t>({x_to, target.x_max, int64_t(target.width) - 1});
  if (from > to) return;
  put_pixel_run(target, y, int32_t(from), int32_t(to), colour);
}

void fill_disc(canvas& target, int32_t x, int32_t y, int32_t r, uint32_t colour) {
  // The sign of d decides whether dy shrinks. For r = 2 it starts at -1, so dx becomes 1 while dy
  // stays 2; d is then 2, and the next step lowers dy to 1.
  int32_t dx = 0, dy = r, d = (5 - 4 * r) >> 2;
  for (;;) {
    fill_span(target, y - dy, x - dx, x + dx, colour);
    fill_span(target, y + dy, x - dx, x + dx, colour);
    fill_span(target, y - dx, x - dy, x + dy, colour);
    fill_span(target, y + dx, x - dy, x + dy, colour);
    if (dx >= dy) break;
    ++dx;
    if (d < 0) {
      d += 2 * dx + 1;
    } else {
      --dy;
      d += 2 * (dx - dy) + 1;
    }
  }
}

void canvas_draw_line(canvas& target, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour,
                      int32_t thickness, bool include_end) {
  if (thickness < 1) return;
  canvas_point a = canvas_position(target, x0, y0), b = canvas_position(target, x1, y1);
  if (!clip_segment(target, a, b)) return;
  const int32_t sx = b.x >= a.x ? 1 : -1, sy = b.y >= a.y ? 1 : -1;
  const int32_t nx = std::abs(b.x - a.x) + 1, ny = std::abs(b.y - a.y) + 1;
  // A thickness of 4 gives one pixel before the centre and two after it.
  const int32_t half_a = (thickness - 1) >> 1, half_b = thickness - 1 - half_a;
  if (half_a >= 1) fill_disc(target, a.x, a.y, half_a - 1, colour);
  const bool steps_in_x = nx > ny;
  const int32_t steps = steps_in_x ? nx : ny, across = steps_in_x ? ny : nx;
  int32_t x = a.x, y = a.y, error = 0;
  for (int32_t k = 0; k < steps; ++k) {
    bool at_end = k == steps - 1;
    if (!at_end || include_end) draw_cross_run(target, steps_in_x, x, y, half_a, half_b, colour);
    if (at_end) break;
    // Spreads the side steps evenly: 4 steps with 2 across raise error to 2, then 4, which moves
    // sideways once and leaves 0. There are across - 1 side steps in all, so the walk ends exactly
    // on b.
    error += across;
    bool side_step = error >= steps;
    if (side_step) error -= steps;
    if (steps_in_x) {
      x += sx;
      if (side_step) y += sy;
    } else {
      y += sy;
      if (side_step) x += sx;
    }
  }
  if (half_a >= 1) fill_disc(target, b.x, b.y, half_a - 1, colour);
}

}  // namespace tavrin
