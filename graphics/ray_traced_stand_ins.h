// graphics/ray_traced_stand_ins.h: the ray-traced back end, not built yet.
// Its start writes one trace line and starts the raster back end instead.
#pragma once
#include <cstdint>

#include "graphics/gl/raster_engine.h"

namespace tavrin {

int32_t ray_traced_start_stand_in(const render_callbacks& callbacks, const render_host& host);

}  // namespace tavrin
