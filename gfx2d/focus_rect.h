// gfx2d/focus_rect.h: the dotted rectangle around a focused control.
#pragma once
#include <cstdint>

#include "gfx2d/paint_context.h"

namespace tavrin {

// The rectangle (x, y, width, height) inset by 2 x scale on every side,
// every second pixel of its outline drawn, clockwise from the top-left
// corner, the alternation running on across the corners.
void draw_focus_rect(paint_context& context, int32_t x, int32_t y, int32_t width, int32_t height,
                     uint32_t color, int32_t scale);

}  // namespace tavrin
