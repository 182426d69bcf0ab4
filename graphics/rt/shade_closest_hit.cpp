/*
 * Traces one ray through the scene and writes its colour, alpha and object id to the payload. A
 * hit is shaded and, if not opaque, combined with the layers behind it; a miss, or a frame without
 * a scene, goes to the miss program.
 */
#include "graphics/rt/shade_layers.h"
#include "graphics/rt/shade_trace.h"

namespace tavrin {

void trace_ray(const shading_inputs& in, f3 origin, f3 direction, RayPayload& payload) {
  const float o[3] = {origin.x, origin.y, origin.z}, d[3] = {direction.x, direction.y, direction.z};
  ray_hit hit;
  if (in.scene && in.scene->closest_hit(o, d, 0, ray_t_max, trace_ray_mask, trace_ray_flags, nullptr, hit))
    closest_hit_program(in, hit, origin, direction, payload);
  else
    miss_program(in, direction, payload);
}

void closest_hit_program(const shading_inputs& in, const ray_hit& hit, f3 origin, f3 direction, RayPayload& payload) {
  surface_result result;
  surface_ref at{hit.instance, hit.primitive, hit.u, hit.v};
  // Adds the distance already travelled: 10 in the payload and a hit at 5 give 15.
  float footprint = payload.t_distance + hit.t;
  // An instance outside the link list keeps the default result.
  if (hit.instance < in.link_count) result = shade_surface(in, payload.RecursionDepth, at, direction, footprint);
  f3 colour = result.colour;
  float alpha = result.alpha;
  payload.object_id = result.object_id;
  if (result.found && alpha < 1) {
    layered_result layers =
        shade_layers(in, payload.RecursionDepth, at, result, origin + direction * hit.t, direction, payload.t_distance);
    colour = layers.colour;
    alpha = layers.alpha;
  }
  payload.color[0] = colour.x;
  payload.color[1] = colour.y;
  payload.color[2] = colour.z;
  payload.color[3] = alpha;
}

}  // namespace tavrin
