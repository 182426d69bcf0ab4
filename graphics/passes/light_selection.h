// graphics/passes/light_selection.h: the shader lights of the frame (the
// light table converted by the frame lighting, nearest first, at most 128)
// and the two ways a draw hands them to the front end: all of them, or only
// those that reach a point.
//
// Threads: the render thread only.
#pragma once
#include <cstdint>
#include <vector>

#include "geometry/math3d.h"
#include "graphics/front_end.h"

namespace tavrin {

std::vector<shader_light>& frame_shader_lights();

// The first min(128, count) shader lights to the front end.
void upload_all_lights();
// The shader lights whose range plus `radius` reaches `point`, in array
// order: by horizontal distance, plus the height difference when asked.
void select_lights_near(bool with_height, float radius, const vec3& point);
// No lights for the following draws.
void clear_lights();

}  // namespace tavrin
