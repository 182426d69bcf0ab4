/*
 * Writes fills, single pixels, blends and lines into a surface through a clip region. The clip
 * must stay inside the target: make_paint_context starts it that way, set_clip restores it, and
 * the drawing functions then test against the clip alone. Straight horizontal and vertical lines
 * become fills, while other lines and all polylines go pixel by pixel through walk_line. A context
 * only points to its surface, which must outlive it.
 */
#include "gfx2d/paint_context.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tavrin {

paint_context make_paint_context(surface& target) {
  paint_context context;
  context.target = &target;
  context.clip = region(rect{0, 0, target.width, target.height});
  return context;
}

void set_clip(paint_context& context, const region& clip) {
  context.clip = clip;
  // Without this cut, a region larger than the target would let fill_rect write outside the
  // pixels.
  context.clip.intersect(rect{0, 0, context.target->width, context.target->height});
}

void fill_rect(paint_context& context, const rect& area, uint32_t color) {
  const uint32_t pixel = pixel_from_color(color);
  surface& s = *context.target;
  for (const rect& clip : context.clip.rects()) {
    rect r = intersect_rects(clip, area);
    if (r.empty()) continue;
    // The first row is filled; the others copy it, which the C library
    // does with the widest stores the processor has.
    uint32_t* first = s.pixels.data() + size_t(r.top) * size_t(s.width) + r.left;
    const size_t count = size_t(r.right - r.left);
    std::fill(first, first + count, pixel);
    for (int32_t y = r.top + 1; y < r.bottom; ++y) {
      std::memcpy(s.pixels.data() + size_t(y) * size_t(s.width) + r.left, first, count * sizeof(uint32_t));
    }
  }
}

void set_pixel(paint_context& context, int32_t x, int32_t y, uint32_t color) {
  if (!context.clip.contains(x, y)) return;
  surface& s = *context.target;
  s.pixels[size_t(y) * size_t(s.width) + size_t(x)] = pixel_from_color(color);
}

// Partial coverage weighs each channel and makes the result opaque: 100 towards 200 at coverage 64
// is (100 * 191 + 200 * 64 + 127) / 255 = 125. Coverage 0 returns the pixel with its alpha
// unchanged, and 255 or more gives the full colour.
uint32_t mix_pixel(uint32_t pixel, uint32_t color, uint32_t coverage) {
  const uint32_t want = pixel_from_color(color);
  if (coverage >= 255) return want;
  if (coverage == 0) return pixel;
  uint32_t out = 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    uint32_t a = (pixel >> shift) & 0xFFu;
    uint32_t b = (want >> shift) & 0xFFu;
    out |= ((a * (255 - coverage) + b * coverage + 127) / 255) << shift;
  }
  return out;
}

void blend_pixel(paint_context& context, int32_t x, int32_t y, uint32_t color, uint32_t coverage) {
  if (coverage == 0 || !context.clip.contains(x, y)) return;
  surface& s = *context.target;
  uint32_t& q = s.pixels[size_t(y) * size_t(s.width) + size_t(x)];
  q = mix_pixel(q, color, coverage);
}

namespace {

// Bresenham from (x1, y1) towards (x2, y2); `include_end` says whether the
// last pixel is drawn.
void walk_line(paint_context& context, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color,
               bool include_end) {
  // Far-off coordinates could overflow the steps below; a line that misses
  // the clip altogether needs no walk.
  constexpr int32_t far = 1 << 24;
  for (int32_t v : {x1, y1, x2, y2}) {
    if (v < -far || v > far) return;
  }
  rect box{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2) + 1, std::max(y1, y2) + 1};
  if (intersect_rects(box, context.clip.bounds()).empty()) return;
  const int32_t dx = std::abs(x2 - x1), dy = -std::abs(y2 - y1);
  const int32_t sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
  int32_t error = dx + dy;
  for (;;) {
    const bool at_end = x1 == x2 && y1 == y2;
    if (!at_end || include_end) set_pixel(context, x1, y1, color);
    if (at_end) return;
    // Taken once before either step, so both tests see the same error. From (0, 0) to (3, 1) the
    // error starts at 3 - 1 = 2, and the walk visits (0, 0), (1, 0), (2, 1), (3, 1).
    const int32_t twice = 2 * error;
    if (twice >= dy) {
      error += dy;
      x1 += sx;
    }
    if (twice <= dx) {
      error += dx;
      y1 += sy;
    }
  }
}

}  // namespace

void draw_line(paint_context& context, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color) {
  if (y1 == y2 || x1 == x2) {
    // The rectangle's far sides are exclusive, hence the + 1; two equal points draw one pixel.
    fill_rect(context, {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2) + 1, std::max(y1, y2) + 1},
              color);
    return;
  }
  walk_line(context, x1, y1, x2, y2, color, true);
}

void draw_polyline(paint_context& context, const point* points, int32_t count, uint32_t color) {
  // Each segment leaves out its end, which the next one draws as its start, so the last point of
  // the whole line stays undrawn. Fewer than two points draw nothing.
  for (int32_t i = 0; i + 1 < count; ++i) {
    walk_line(context, points[i].x, points[i].y, points[i + 1].x, points[i + 1].y, color, false);
  }
}

}  // namespace tavrin
