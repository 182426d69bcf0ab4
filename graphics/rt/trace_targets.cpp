/*
 * Refills every image when the size differs or the depth image is still empty; otherwise returns
 * with the previous contents untouched.
 */
#include "graphics/rt/trace_targets.h"

namespace tavrin {

void size_trace_targets(trace_targets& t, uint32_t width, uint32_t height) {
  if (t.width == width && t.height == height && !t.depth.empty()) return;
  size_t pixels = size_t(width) * height;
  t.width = width;
  t.height = height;
  t.gbuffer.assign(pixels * 2, 0);
  t.depth.assign(pixels, 0);
  t.colour.assign(pixels * 4, 0);
  t.object_ids.assign(pixels, 0xFFFFFF);
}

}  // namespace tavrin
