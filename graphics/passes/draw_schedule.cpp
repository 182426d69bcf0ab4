/*
 * Fixes the order in which a frame's passes run, since they hand shadow matrices, depth and
 * stencil state, lights and the translucent list on to one another. run_draw draws the sky, then
 * sets up the lighting, then draws the world, or shows the loading frame instead; run_shadow_draw
 * repeats just the area objects, avatars and land. Moving a step means checking which state the
 * steps before it leave behind.
 */
#include "graphics/passes/draw_schedule.h"

#include "graphics/passes/area_objects.h"
#include "graphics/passes/avatar_pass.h"
#include "graphics/passes/camera_focus_report.h"
#include "graphics/passes/cloud_layers.h"
#include "graphics/passes/draw_statistics.h"
#include "graphics/passes/frame_end.h"
#include "graphics/passes/hud_attachments.h"
#include "graphics/passes/land.h"
#include "graphics/passes/loading_globe.h"
#include "graphics/passes/object_gizmo.h"
#include "graphics/passes/particle_pass.h"
#include "graphics/passes/pass_calls.h"
#include "graphics/passes/resource_reports.h"
#include "graphics/passes/schedule_stand_ins.h"
#include "graphics/passes/script_markers.h"
#include "graphics/passes/shadow_matrix.h"
#include "graphics/passes/sky_passes.h"
#include "graphics/passes/sound_step.h"
#include "graphics/passes/texture_refresh.h"
#include "graphics/passes/translucent_pass.h"
#include "graphics/passes/worn_emitters.h"

namespace tavrin {

namespace {

void draw_sky() {
  const float zeros[16] = {};
  gpu().set_shadow_matrices(zeros);
  set_frame_fog();
  clear_lights_out_of_sky_reach();
  draw_sky_dome();
  gpu().set_depth_state(false, false);
  gpu().set_depth_state_high(false, true);
  // The moon goes before the stars because it marks the stencil they are tested against.
  draw_moon();
  gpu().set_depth_state_high(true, false);
  draw_stars();
  gpu().set_depth_state_high(false, false);
  draw_sun();
  draw_cloud_layers();
}

void light_the_frame() {
  set_sky_lighting();
  upload_light_table();
  reset_light_table();
  reset_translucent_list();
}

void draw_world(const schedule_state& state) {
  gpu().set_shadow_matrices(frame_shadow_state().shadow_matrix.m);
  gpu().set_depth_state(true, true);
  // Removes the marks the moon left in the stencil before the world is drawn.
  gpu().clear_stencil();
  draw_area_objects();
  if (state.avatars_drawn) draw_avatars();
  report_camera_focus();
  draw_land();
  draw_script_markers();
  draw_particle_emitters(true);
  run_3d_sound_step();
  draw_translucent_list();
  gpu().set_depth_state(false, false);
  draw_object_gizmo();
  serve_resource_reports();
  refresh_area_texture_levels();
  rerequest_area_textures();
  run_mesh_editor_step();
  run_hud_step();
}

}  // namespace

void run_shadow_draw(const schedule_state& state) {
  if (!state.in_world) return;
  // The passes below are shared with the main pass, for which run_draw sets the flag to 1.
  main_pass_flag = 0;
  draw_area_objects();
  if (state.avatars_drawn) draw_avatars();
  draw_land();
}

void run_draw(const schedule_state& state) {
  reset_draw_statistics();
  if (state.in_world) {
    main_pass_flag = 1;
    draw_sky();
    light_the_frame();
    draw_world(state);
  } else {
    run_loading_frame();
    run_mesh_editor_step();
  }
  run_frame_end_steps();
}

void run_hidden_emitter_round() {
  // Placed first, so that the particle step works from the emitters' new positions.
  update_worn_emitters();
  draw_particle_emitters(false);
}

}  // namespace tavrin
