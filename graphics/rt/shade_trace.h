// graphics/rt/shade_trace.h: a traced ray and the two programs that answer
// it: the closest hit (the surface shaded, then its transparent layers)
// and the miss (the sky gradient). Every traced ray starts at t 0, ends at
// 1e38, uses the flags 0x211 and the mask 0x71.
//
// Threads: any (reads the frame's inputs only).
#pragma once
#include <cstdint>

#include "graphics/rt/shade_vector.h"
#include "graphics/rt/shading_inputs.h"

namespace tavrin {

// The payload's RecursionDepth and t_distance go in; its colour and object id come back.
void trace_ray(const shading_inputs& in, f3 origin, f3 direction, RayPayload& payload);

// The closest-hit program for a hit of the ray (origin, direction).
void closest_hit_program(const shading_inputs& in, const ray_hit& hit, f3 origin, f3 direction, RayPayload& payload);

// The sky along a direction: from color_poles straight up or down to color_equator at the horizon.
f3 sky_gradient(const CONSTANTS& constants, f3 direction);
void miss_program(const shading_inputs& in, f3 direction, RayPayload& payload);

}  // namespace tavrin
