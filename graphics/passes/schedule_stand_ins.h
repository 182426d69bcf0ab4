// graphics/passes/schedule_stand_ins.h: the draw steps of the schedule that
// later work builds, each a named stand-in that draws nothing and tells
// pass_calls' `step` its name. The code that builds a step removes it here.
//
//   update_object_pose, part_skinning_matrices  the poses of animated objects:
//                                           identity skinning matrices until
//                                           the animation player exists (these
//                                           two tell `step` nothing)
//   land_materials_stand_in                 the default land material with the
//                                           built-in ground texture, until the
//                                           sky's environment gives them
//   draw_avatars, draw_script_markers,
//   report_debug_resources                  avatars, markers, reports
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
land_materials land_materials_stand_in();
void draw_avatars();
void draw_script_markers();
void report_debug_resources();
void run_mesh_editor_step();

}  // namespace tavrin
