/*
 * Passes the caller's callbacks and host straight to raster_start and gives back its result
 * unchanged.
 */
#include "graphics/ray_traced_stand_ins.h"

#include "foundation/trace.h"

namespace tavrin {

int32_t ray_traced_start_stand_in(const render_callbacks& callbacks, const render_host& host) {
  write_trace("info: the ray-traced renderer is not built yet; the raster renderer starts\n");
  return raster_start(callbacks, host, 1);
}

}  // namespace tavrin
