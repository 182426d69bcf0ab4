// gfx2d/background_picture.h: the main window's background: a picture drawn
// to cover the whole client area, cropped equally on both sides, or without
// a picture the background brush.
#pragma once
#include <cstdint>

#include "gfx2d/paint_context.h"

namespace tavrin {

// The part of a picture_width x picture_height picture that covers a
// width x height area at the picture's aspect: crop_x = pw - ph * w / h and
// crop_y = ph - pw * h / w (integer division), each clamped to 0 .. side - 1,
// half of each cut from either side. Empty when a size is below 1.
rect background_crop(int32_t picture_width, int32_t picture_height, int32_t width, int32_t height);

// The cropped picture stretched by averaging over (0, 0, width, height).
void draw_background_picture(paint_context& context, const surface& picture, int32_t width, int32_t height);

enum background_brush : int32_t { background_black = 0, background_white = 1, background_none = 2 };

// Fills (0, 0, width, height) black or white, or leaves it for brush 2;
// another brush is a program error.
void draw_background_brush(paint_context& context, int32_t brush, int32_t width, int32_t height);

}  // namespace tavrin
