// graphics/rt/trace_targets.h: the size-dependent images of one traced
// frame, in CPU memory, rows top down: the G-buffer ((LINK index + 1,
// primitive) per pixel as two u32, the layout of an RG32UI texture; (0, 0)
// where nothing was rasterised), the depth of the same pass (reversed:
// cleared to 0, 1 at the near plane), the colour (RGBA8) and the object
// ids. They are made again when the traced size changes.
//
// Threads: the tracer thread and its tile workers (disjoint rows).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrin {

struct trace_targets {
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> gbuffer;
  std::vector<float> depth;
  std::vector<uint8_t> colour;
  std::vector<uint32_t> object_ids;
};

// Sizes the images (contents undefined after a change of size).
void size_trace_targets(trace_targets& t, uint32_t width, uint32_t height);

}  // namespace tavrin
