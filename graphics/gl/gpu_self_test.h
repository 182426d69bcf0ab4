// graphics/gl/gpu_self_test.h: the start-up check whether the skinned
// programs may index the bone array per vertex. Four copies of one thin
// triangle, each moved by its own bone and textured with its own texel of
// a red, green, blue, white strip, are drawn with the colour routed to the
// id target; reading the four ids back in the order blue-less red, blue,
// white, green (0x0000FF, 0xFF0000, 0xFFFFFF, 0x00FF00) means yes. Writes
//   "info: gpu supports dynamic arrays = true|false\n"
//
// Threads: the render thread, with the context current.
#pragma once
#include "graphics/gl/render_targets.h"

namespace tavrin {

bool run_gpu_self_test(render_targets& targets);

}  // namespace tavrin
