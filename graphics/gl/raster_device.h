// graphics/gl/raster_device.h: making the raster renderer's device on the
// current GL context: the GL 4.5 core check, the clip control of this
// renderer (upper-left origin, depth zero to one), the sample counts the
// driver offers and the targets at the requested count. A count the driver
// cannot give is halved until one works; every attempt writes
//   "info: try OpenGL 4.5 swap=BLIT samples=%u result=0x%x\n"
// (result 0 on success, the GL error or framebuffer status otherwise).
//
// Threads: the render thread, with the context current.
#pragma once
#include <cstdint>

#include "graphics/gl/render_targets.h"

namespace tavrin {

constexpr int32_t max_msaa_modes = 5;

struct msaa_modes {
  int32_t counts[max_msaa_modes] = {1};
  int32_t count = 1;
};

enum device_result : int32_t { device_made = 0, device_failed = -1, device_without_gl45 = -2 };

// The counts among 1, 2, 4, 8 and 16 that the driver offers for the colour format, ascending.
msaa_modes query_msaa_modes();

// Makes the targets at `samples` or the first lower count that works.
int32_t create_raster_device(render_targets& targets, msaa_modes& modes, int32_t width, int32_t height,
                             int32_t samples);

}  // namespace tavrin
