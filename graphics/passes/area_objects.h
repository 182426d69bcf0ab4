// graphics/passes/area_objects.h: the draw step of the objects on the areas
// in view, in both passes. Around the walk over the areas it keeps the
// frame counter that staggers the parts' distance refresh, collects the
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
};
area_objects_state& area_objects();

void draw_area_objects();

}  // namespace tavrin
