// graphics/passes/schedule_stand_ins.h: the draw steps of the schedule that
// later work builds, each a named stand-in that draws nothing and tells
// pass_calls' `step` its name. The code that builds a step removes it here.
//
//   update_object_pose, part_skinning_matrices  the poses of animated objects:
//                                           identity skinning matrices until
//                                           the animation player exists (these
//                                           two tell `step` nothing)
//   run_mesh_editor_step                    the mesh editor's step
//
// Threads: the render thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/math3d.h"
#include "graphics/passes/land.h"

namespace tavrin {

void update_object_pose(int32_t area_index, int32_t object_number);
// `count` skinning matrices of 16 floats each.
std::vector<float> part_skinning_matrices(int32_t count);
void run_mesh_editor_step();

}  // namespace tavrin
