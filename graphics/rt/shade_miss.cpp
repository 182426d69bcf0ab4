/*
 * Colours a ray that meets nothing by how steeply it climbs or falls, and fills the payload as an
 * opaque hit.
 */
#include <cmath>

#include "graphics/rt/shade_trace.h"

namespace tavrin {

f3 sky_gradient(const CONSTANTS& c, f3 direction) {
  // Scales the angle from the vertical to 0..1: |y| = 0.5 gives about 0.67.
  float s = std::acos(std::min(std::fabs(direction.y), 1.0f)) * 0.636619747f;
  if (!std::isfinite(s)) s = 1;
  f3 poles = make_f3(c.color_poles), equator = make_f3(c.color_equator);
  return poles + (equator - poles) * s;
}

void miss_program(const shading_inputs& in, f3 direction, RayPayload& payload) {
  f3 sky = sky_gradient(in.constants, direction);
  payload.color[0] = sky.x;
  payload.color[1] = sky.y;
  payload.color[2] = sky.z;
  payload.color[3] = 1;
  payload.object_id = in.constants.pick_sky;
}

}  // namespace tavrin
