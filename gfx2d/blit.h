// gfx2d/blit.h: copying pixels from one surface into a paint context, 1:1
// or stretched (by nearest pixel, or by averaging through the resampler of
// images/resample.h). Source rectangles reaching outside their surface are
// cut to it; nothing is read or written outside either buffer.
#pragma once
#include <cstdint>

#include "gfx2d/paint_context.h"

namespace tavrin {

// `source_area` of `source` to (x, y).
void blit(paint_context& context, int32_t x, int32_t y, const surface& source, const rect& source_area);

// `source_area` of `source` over `destination`. A destination side above
// surface_size_limit draws nothing.
void stretch_nearest(paint_context& context, const rect& destination, const surface& source,
                     const rect& source_area);
void stretch_average(paint_context& context, const rect& destination, const surface& source,
                     const rect& source_area);

}  // namespace tavrin
