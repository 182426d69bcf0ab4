// gfx2d/ellipse.h: ellipses and elliptic arcs inside a box (the radio
// button's ring and dot), without antialiasing.
//
// The ellipse of a box (right and bottom exclusive) holds every pixel whose
// centre lies inside the ellipse touching the box's four sides; its outline
// is the pixels of that set with a side-neighbour outside it.
#pragma once
#include <cstdint>

#include "gfx2d/paint_context.h"

namespace tavrin {

// The inside filled with `fill`, then the outline drawn with `outline`.
void draw_ellipse(paint_context& context, const rect& box, uint32_t outline, uint32_t fill);

// The outline pixels from the direction of `from` to the direction of `to`
// (seen from the centre), going counterclockwise.
void draw_arc(paint_context& context, const rect& box, point from, point to, uint32_t color);

}  // namespace tavrin
