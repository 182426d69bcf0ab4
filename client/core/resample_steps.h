// client/core/resample_steps.h: resizing a picture to a target size in
// steps: it shrinks in one step and grows by at most a quarter a step, so
// that an enlarged texture keeps its smoothness.
#pragma once
#include <cstdint>

#include "images/rgba_image.h"

namespace tavrin {

// The next size of one side on the way from `current` to `target`.
uint32_t next_resample_size(uint32_t current, uint32_t target);

// 0, or -1 when a step fails (image unchanged from that step on).
int32_t resample_in_steps(rgba_image& image, uint32_t width, uint32_t height, bool gamma,
                          bool smooth);

}  // namespace tavrin
