// graphics/passes/schedule_stand_ins.h: the draw steps of the schedule that
// later work builds, each a named stand-in that draws nothing and tells
// pass_calls' `step` its name. The code that builds a step removes it here.
//
//   draw_deferred_part_lists, draw_all_areas the object parts of the areas in
//                                           view and the deferred parts of the
//                                           last frame (area_objects.cpp runs them)
//   land_materials_stand_in                 the default land material with the
//                                           built-in ground texture, until the
//                                           sky's environment gives them
//   report_camera_focus, draw_move_gizmo    camera focus report, move gizmo
//   draw_cloud_layers                       sky and cloud layers
//   run_particle_emitters                   particle emitters (drawing or not)
//   draw_avatars, draw_script_markers, report_debug_resources,
//   refresh_texture_levels, draw_hud_attachments, draw_loading_globe,
//   run_frame_end_steps                     avatars, markers, reports, texture
//                                           refresh, HUD, loading globe, frame end
//   run_3d_sound_step, run_mesh_editor_step the 3D sound step and the mesh editor's step
//
// Threads: the render thread only.
#pragma once

#include "graphics/passes/land.h"

namespace tavrin {

void draw_deferred_part_lists();
void draw_all_areas();
land_materials land_materials_stand_in();
void report_camera_focus();
void draw_move_gizmo();
void draw_cloud_layers();
void run_particle_emitters(bool drawing);
void draw_avatars();
void draw_script_markers();
void report_debug_resources();
void refresh_texture_levels();
void draw_hud_attachments();
void draw_loading_globe();
void run_frame_end_steps();
void run_3d_sound_step();
void run_mesh_editor_step();

}  // namespace tavrin
