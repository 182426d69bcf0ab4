// images/picture_transform.h: whole-picture operations that make a new
// picture from a source: rotation by whole degrees and cropping.
//
// Quarter turns are exact copies of the pixels; any other angle resamples in
// 17.15 fixed point, each result pixel the average of four samples, with the
// background colour where a sample falls outside the source (optionally
// averaging colour in linear light through the gamma tables of resample.h).
// Results are refused (-1, out empty) when they would need 2^31 - 4 bytes of
// pixels or more. Any thread; nothing is shared but the gamma tables.
#pragma once
#include <cstdint>

#include "images/rgba_image.h"

namespace tavrin {

// `background` is a pixel R | G << 8 | B << 16 | A << 24. 0 and 360 copy;
// 90 turns a quarter clockwise, 180 half, 270 a quarter anticlockwise.
int32_t rotate_image(const rgba_image& source, int32_t degrees, uint32_t background, rgba_image& out, bool gamma);

struct crop_rect {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

// The rectangle's rows as a new picture; -1 (out empty) when the rectangle is
// empty or not inside the source.
int32_t crop_image(const rgba_image& source, const crop_rect& rect, rgba_image& out);

}  // namespace tavrin
