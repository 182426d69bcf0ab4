/*
 * Walks the outline as one closed path and draws each pixel whose step number is even; the four
 * loops share that count, so their order and direction set the pattern.
 */
#include "gfx2d/focus_rect.h"

namespace tavrin {

void draw_focus_rect(paint_context& context, int32_t x, int32_t y, int32_t width, int32_t height,
                     uint32_t color, int32_t scale) {
  const int32_t inset = 2 * scale;
  const int32_t left = x + inset, top = y + inset;
  // right and bottom are inclusive: x 0, width 10 and scale 1 give columns 2 to 7.
  const int32_t right = x + width - inset - 1, bottom = y + height - inset - 1;
  if (right < left || bottom < top || width > surface_size_limit * 2 || height > surface_size_limit * 2) {
    return;
  }
  int64_t step = 0;
  auto dot = [&](int32_t px, int32_t py) {
    if (step++ % 2 == 0) set_pixel(context, px, py, color);
  };
  for (int32_t px = left; px <= right; ++px) dot(px, top);
  for (int32_t py = top + 1; py <= bottom; ++py) dot(right, py);
  // These guards keep a box of one row or one column from being walked back over the same pixels.
  if (bottom > top) {
    for (int32_t px = right - 1; px >= left; --px) dot(px, bottom);
  }
  if (right > left) {
    for (int32_t py = bottom - 1; py > top; --py) dot(left, py);
  }
}

}  // namespace tavrin
