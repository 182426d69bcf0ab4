/*
 * Copies or stretches part of a surface into a paint context, limited to the clip rectangles. blit
 * copies rows directly, while both stretches cut their areas with cut_to_source, build a picture
 * of the destination's size and write it with put_pixels. Clipping comes last in the stretches, so
 * it does not alter the scaling.
 */
#include "gfx2d/blit.h"

#include <algorithm>

#include "images/resample.h"

namespace tavrin {

namespace {

// The source area cut to its surface, and the destination cut by the same
// proportion so that the picture keeps its place.
bool cut_to_source(const surface& source, rect& source_area, rect& destination) {
  const rect whole{0, 0, source.width, source.height};
  const rect cut = intersect_rects(source_area, whole);
  if (cut.empty() || destination.empty()) return false;
  // The sizes are taken before the cut, because the proportion belongs to the uncut areas. A
  // source area from -50 to 50 drawn over 0 to 200 is cut to 0 to 50, and the destination becomes
  // 100 to 200.
  const int64_t sw = source_area.right - source_area.left, sh = source_area.bottom - source_area.top;
  const int64_t dw = destination.right - destination.left, dh = destination.bottom - destination.top;
  rect d{destination.left + int32_t((cut.left - source_area.left) * dw / sw),
         destination.top + int32_t((cut.top - source_area.top) * dh / sh),
         destination.left + int32_t((cut.right - source_area.left) * dw / sw),
         destination.top + int32_t((cut.bottom - source_area.top) * dh / sh)};
  source_area = cut;
  destination = d;
  // Integer division can shrink a thin destination to nothing.
  return !d.empty();
}

// Bounds the destination before the stretches allocate buffers of its size. The subtraction is
// 64-bit because the edges may lie far apart.
bool reasonable_destination(const rect& d) {
  return !d.empty() && int64_t(d.right) - d.left <= surface_size_limit &&
         int64_t(d.bottom) - d.top <= surface_size_limit;
}

// Writes the picture `pixels` (surface pixels, `destination`'s size) into
// the context, clipped.
void put_pixels(paint_context& context, const rect& destination, const uint32_t* pixels) {
  surface& s = *context.target;
  const int32_t width = destination.right - destination.left;
  // Rows are written without a further bounds check, so the clip rectangles must lie within the
  // target surface.
  for (const rect& clip : context.clip.rects()) {
    rect r = intersect_rects(clip, destination);
    if (r.empty()) continue;
    for (int32_t y = r.top; y < r.bottom; ++y) {
      const uint32_t* from = pixels + size_t(y - destination.top) * size_t(width) + (r.left - destination.left);
      std::copy(from, from + (r.right - r.left), s.pixels.data() + size_t(y) * size_t(s.width) + r.left);
    }
  }
}

}  // namespace

void blit(paint_context& context, int32_t x, int32_t y, const surface& source, const rect& source_area) {
  const rect cut = intersect_rects(source_area, rect{0, 0, source.width, source.height});
  if (cut.empty()) return;
  // Whatever is cut from the source's left or top moves the destination by as much, so the visible
  // pixels stay in place.
  const int64_t left = int64_t(x) + (cut.left - source_area.left);
  const int64_t top = int64_t(y) + (cut.top - source_area.top);
  // Checked while still 64-bit, so that narrowing to int32_t and adding the size cannot overflow.
  if (left < -surface_size_limit || left > surface_size_limit || top < -surface_size_limit ||
      top > surface_size_limit) {
    return;
  }
  const rect destination = rect_of_size(int32_t(left), int32_t(top), cut.right - cut.left, cut.bottom - cut.top);
  surface& s = *context.target;
  for (const rect& clip : context.clip.rects()) {
    rect r = intersect_rects(clip, destination);
    if (r.empty()) continue;
    for (int32_t row = r.top; row < r.bottom; ++row) {
      // Moves from destination to source coordinates, so a clipped row starts at the matching
      // source pixel.
      const uint32_t* from = source.pixels.data() + size_t(cut.top + row - destination.top) * size_t(source.width) +
                             size_t(cut.left + r.left - destination.left);
      std::copy(from, from + (r.right - r.left), s.pixels.data() + size_t(row) * size_t(s.width) + r.left);
    }
  }
}

void stretch_nearest(paint_context& context, const rect& destination, const surface& source,
                     const rect& source_area) {
  rect from = source_area, to = destination;
  if (!reasonable_destination(to) || !cut_to_source(source, from, to)) return;
  const int64_t dw = to.right - to.left, dh = to.bottom - to.top;
  const int64_t sw = from.right - from.left, sh = from.bottom - from.top;
  std::vector<uint32_t> pixels(size_t(dw * dh));
  for (int64_t y = 0; y < dh; ++y) {
    const uint32_t* row = source.pixels.data() + size_t(from.top + y * sh / dh) * size_t(source.width);
    // Truncating division picks the source column: stretching 2 columns to 4 reads 0, 0, 1, 1.
    for (int64_t x = 0; x < dw; ++x) pixels[size_t(y * dw + x)] = row[from.left + x * sw / dw];
  }
  put_pixels(context, to, pixels.data());
}

void stretch_average(paint_context& context, const rect& destination, const surface& source,
                     const rect& source_area) {
  rect from = source_area, to = destination;
  if (!reasonable_destination(to) || !cut_to_source(source, from, to)) return;
  // The cut area is first copied to a surface of its own, so pixels around it cannot enter the
  // average.
  surface part;
  make_surface(part, from.right - from.left, from.bottom - from.top);
  paint_context part_context = make_paint_context(part);
  blit(part_context, 0, 0, source, from);
  rgba_image picture, stretched;
  image_from_surface(part, picture);
  stretched.width = uint32_t(to.right - to.left);
  stretched.height = uint32_t(to.bottom - to.top);
  stretched.pixels.assign(size_t(stretched.width) * stretched.height * 4, 0);
  // A negative result from here or from surface_from_image leaves the target untouched, since
  // put_pixels runs last.
  if (resample_image(picture, {0, 0, picture.width, picture.height}, stretched,
                     {0, 0, stretched.width, stretched.height}, false, true) < 0) {
    return;
  }
  surface result;
  if (surface_from_image(stretched, result) < 0) return;
  put_pixels(context, to, result.pixels.data());
}

}  // namespace tavrin
