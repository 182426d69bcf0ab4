// graphics/passes/area_objects.h: the draw step of the objects on the areas
// in view, in both passes. Around the walk over the areas it keeps the
// frame counter that staggers the parts' distance refresh and the
// exponent of the size test, draws last frame's deferred parts, collects the
// zone the camera stands in (main pass), keeps the land buffers in step
// with the table of areas and moves the lazy near-to-far sort of the table
// on by one step.
//
// Threads: the render thread only.
#pragma once
#include <cstdint>

namespace tavrin {

struct area_objects_state {
  int32_t frame_counter = 0;  // 0..63
  // The unbiased exponent of the pixel factor (window height times the
  // projection's vertical scale); very low before the first projection.
  int32_t pixel_size_exponent = 0;
};
constexpr int32_t no_pixel_size_exponent = -1000;
area_objects_state& area_objects();

void draw_area_objects();

}  // namespace tavrin
