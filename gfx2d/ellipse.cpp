/*
 * Tests each pixel of a box against the ellipse equation in whole numbers and paints those that
 * pass. on_outline asks inside_ellipse about a pixel and its four neighbours; draw_ellipse uses
 * the answer to choose the colour, and draw_arc narrows the outline further by angle. Both start
 * with reasonable_box, which bounds the work and the size of the products.
 */
#include "gfx2d/ellipse.h"

#include <cmath>
#include <numbers>

namespace tavrin {

namespace {

// Doubled coordinates keep the centre of an even or odd box whole.
bool inside_ellipse(const rect& box, int32_t x, int32_t y) {
  // The equation is multiplied out by w * w * h * h to avoid division. In a 4 by 4 box at the
  // origin, pixel (0, 0) has dx = dy = -3 and 288 > 256, so it is outside; (1, 0) has dx = -1 and
  // 160 <= 256, so it is inside.
  const int64_t w = box.right - box.left, h = box.bottom - box.top;
  const int64_t dx = 2 * int64_t(x) + 1 - (int64_t(box.left) + box.right);
  const int64_t dy = 2 * int64_t(y) + 1 - (int64_t(box.top) + box.bottom);
  return dx * dx * h * h + dy * dy * w * w <= w * w * h * h;
}

bool on_outline(const rect& box, int32_t x, int32_t y) {
  return inside_ellipse(box, x, y) &&
         (!inside_ellipse(box, x - 1, y) || !inside_ellipse(box, x + 1, y) ||
          !inside_ellipse(box, x, y - 1) || !inside_ellipse(box, x, y + 1));
}

// The angle of a doubled offset from the box's centre, y pointing up.
double angle_from_centre(const rect& box, int64_t doubled_x, int64_t doubled_y) {
  return std::atan2(-double(doubled_y - (int64_t(box.top) + box.bottom)),
                    double(doubled_x - (int64_t(box.left) + box.right)));
}

// fmod keeps the sign of its first argument, so negative differences gain a full turn: from pi/2
// to -pi/2 gives -pi, then pi.
double turn_from(double start, double angle) {
  constexpr double full = 2 * std::numbers::pi;
  double d = std::fmod(angle - start, full);
  return d < 0 ? d + full : d;
}

// Shapes are for controls: a box beyond the largest surface draws nothing.
bool reasonable_box(const rect& box) {
  return !box.empty() && int64_t(box.right) - box.left <= surface_size_limit &&
         int64_t(box.bottom) - box.top <= surface_size_limit;
}

}  // namespace

void draw_ellipse(paint_context& context, const rect& box, uint32_t outline, uint32_t fill) {
  if (!reasonable_box(box)) return;
  for (int32_t y = box.top; y < box.bottom; ++y) {
    for (int32_t x = box.left; x < box.right; ++x) {
      if (!inside_ellipse(box, x, y)) continue;
      set_pixel(context, x, y, on_outline(box, x, y) ? outline : fill);
    }
  }
}

void draw_arc(paint_context& context, const rect& box, point from, point to, uint32_t color) {
  if (!reasonable_box(box)) return;
  const double start = angle_from_centre(box, 2 * int64_t(from.x), 2 * int64_t(from.y));
  // When both points lie in the same direction the sweep is 0, not a full turn, and at most pixels
  // at exactly that angle are drawn.
  const double sweep = turn_from(start, angle_from_centre(box, 2 * int64_t(to.x), 2 * int64_t(to.y)));
  for (int32_t y = box.top; y < box.bottom; ++y) {
    for (int32_t x = box.left; x < box.right; ++x) {
      if (!on_outline(box, x, y)) continue;
      double angle = angle_from_centre(box, 2 * int64_t(x) + 1, 2 * int64_t(y) + 1);
      if (turn_from(start, angle) <= sweep) set_pixel(context, x, y, color);
    }
  }
}

}  // namespace tavrin
