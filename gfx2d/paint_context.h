// gfx2d/paint_context.h: drawing into a surface through a clip region, with
// the pixel rules of the toolkit: filled rectangles, one-pixel lines that
// include both of their ends, polylines and single pixels.
#pragma once
#include <cstdint>

#include "gfx2d/region.h"
#include "gfx2d/surface.h"

namespace tavrin {

struct point {
  int32_t x = 0, y = 0;
};

// The clip region always lies inside the target surface.
struct paint_context {
  surface* target = nullptr;
  region clip;
};

// A context over the whole surface.
paint_context make_paint_context(surface& target);

// The clip becomes `clip` cut to the surface.
void set_clip(paint_context& context, const region& clip);

// Colours are 0x00BBGGRR; pixels outside the clip are left alone.
void fill_rect(paint_context& context, const rect& area, uint32_t color);
void set_pixel(paint_context& context, int32_t x, int32_t y, uint32_t color);
// `coverage` 0..255 mixes the colour over what the pixel holds.
uint32_t mix_pixel(uint32_t pixel, uint32_t color, uint32_t coverage);
void blend_pixel(paint_context& context, int32_t x, int32_t y, uint32_t color, uint32_t coverage);

// Every pixel from (x1, y1) to (x2, y2), both ends included.
void draw_line(paint_context& context, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color);

// Lines from point to point, each point drawn once; like a pen moved along
// the points, the last point itself is not drawn.
void draw_polyline(paint_context& context, const point* points, int32_t count, uint32_t color);

}  // namespace tavrin
