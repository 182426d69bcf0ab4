/*
 * Connects the drawing to the scene and the client core through sets of callbacks. The client core
 * gets the init, draw and release hooks; the drawing pulls its frame inputs, lights and areas
 * through source functions that copy scene data into its own types. Area indices are shared both
 * ways: read_areas keeps the table's order, and swap_areas exchanges entries of that same table.
 * bind_view_steps fills each set before handing it over, and also calls the binding functions of
 * the other parts of the view.
 */
#include "app/view_steps_bindings.h"

#include "app/area_object_bindings.h"
#include "app/avatar_record_stand_in.h"
#include "app/chat_flush_bindings.h"
#include "app/client_start.h"
#include "app/cloud_layer_bindings.h"
#include "app/frame_rate_report.h"
#include "app/gpu_upload_bindings.h"
#include "app/hud_bindings.h"
#include "app/loading_globe_bindings.h"
#include "app/mouse_picking_bindings.h"
#include "app/particle_bindings.h"
#include "app/texture_refresh_bindings.h"
#include "app/worn_emitter_bindings.h"
#include "client/core/camera_inputs.h"
#include "client/core/client_stand_ins.h"
#include "client/core/draw_hooks.h"
#include "client/core/preferences.h"
#include "foundation/bytes.h"
#include "graphics/front_end.h"
#include "graphics/passes/area_table_view.h"
#include "graphics/passes/builtin_meshes.h"
#include "graphics/passes/draw_schedule.h"
#include "graphics/passes/frame_end.h"
#include "graphics/passes/frame_inputs.h"
#include "graphics/passes/pick_lists.h"
#include "scene/domain_queue.h"
#include "scene/objects_in_view.h"
#include "scene/view/camera.h"
#include "scene/view/environment.h"
#include "scene/view/light_table.h"
#include "scene/view/mouse_picking.h"
#include "scene/view/sky.h"

namespace tavrin {

namespace {

void shadow_draw(bool in_world, bool avatars_drawn) { run_shadow_draw({in_world, avatars_drawn}); }
void draw(bool in_world, bool avatars_drawn) { run_draw({in_world, avatars_drawn}); }

void read_inputs(frame_inputs& in) {
  camera_view view;
  copy_camera_view(view);
  in.camera_position = view.record.position;
  in.camera_yaw = view.absolute_yaw;
  camera_cell(in.camera_area, in.camera_level);
  // Until the sky has been computed, in.sky stays as the caller passed it.
  if (sky_computed()) in.sky = sky_for_drawing(current_sky_state(), environment().current.underwater_fog_level);
}

void read_lights(std::vector<table_light>& out) {
  const light_table& table = lights_in_view();
  // The output is sized to the table's count, so a table with no lights empties it.
  out.resize(size_t(table.count));
  for (int32_t i = 0; i < table.count; ++i) {
    const light_record& r = table.records[size_t(i)];
    table_light& l = out[size_t(i)];
    l.position = r.position;
    l.direction = r.direction;
    l.cone = r.cone;
    for (int k = 0; k < 3; ++k) l.colour[k] = r.colour[k];
    l.intensity = r.intensity;
    l.range = r.range;
  }
}

uint32_t maximum_lights_preference() { return preference_u32(preference::light_count); }

// The drawing side's view of the scene's table of areas in view.
void read_areas(std::vector<area_view>& out) {
  const object_area_table& table = areas_in_view();
  out.resize(size_t(table.used()));
  for (int32_t i = 0; i < table.used(); ++i) {
    const area_in_view& a = table.at(i);
    area_view& v = out[size_t(i)];
    // The braced value replaces the whole element, so nothing of an earlier read stays in a reused
    // vector. The third member is the domain's first four bytes, low byte first: 1, 2, 0, 0 give
    // 513.
    v = {a.area, a.domain[8], get_u32le(a.domain.data())};
    v.slot_count = int32_t(a.slots.size());
    v.moving_object_count = a.moving_object_count;
    v.domain_flag_a = a.domain_flag_a;
    v.domain_flag_b = a.domain_flag_b;
  }
}

void swap_areas(int32_t a, int32_t b) { areas_in_view().swap(a, b); }

// Reading the flag clears it, so a change is reported to one call only, however many changes came
// before it.
bool take_table_changed() {
  uint8_t& changed = area_table_changed();
  const bool was = changed != 0;
  changed = 0;
  return was;
}

uint16_t avatar_current_area() { return current_area(); }

bool hdr_monitor_preference() { return preferences[preference::hdr_monitor] != 0; }
// Unlike the two one-byte preferences beside it, this one spans four bytes holding a little-endian
// float.
float hdr_brightness_preference() { return get_f32le(&preferences[preference::hdr_brightness]); }
uint8_t renderer_option_preference() { return preferences[preference::renderer_option]; }

}  // namespace

// The avatars' records of an earlier engine hold none of this one's handles.
void run_view_init_steps() {
  forget_avatar_records();
  forget_own_avatar_webcam_texture();
  run_builtin_init_steps();
}

void run_view_release_steps() {
  // The drawing's release steps come first, while the avatar records and the webcam texture still
  // exist.
  run_release_steps();
  release_avatar_records();
  release_own_avatar_webcam_texture();
}

void camera_cell(uint8_t area[2], int8_t& level) {
  position_record record;
  if (copy_camera_record(record)) {
    area[0] = record.area_x;
    area[1] = record.area_y;
    level = record.area_z;
    return;
  }
  // With no camera record yet, this position record stands in. Its second area coordinate is
  // called area_z, whereas area_z of the record above is the level; no level is taken from it, so
  // 0 is used.
  const own_position_record camera = camera_position_record();
  area[0] = camera.area_x;
  area[1] = camera.area_z;
  level = 0;
}

void bind_view_steps() {
  client_draw_hooks hooks;
  hooks.init = run_view_init_steps;
  hooks.shadow_draw = shadow_draw;
  hooks.draw = draw;
  hooks.hidden_round = run_hidden_emitter_round;
  hooks.release = run_view_release_steps;
  hooks.rotate_pick_lists = render_frame_list_rotate;
  hooks.update_attached_lights = update_attached_lights;
  hooks.recenter_lights = recenter_lights;
  hooks.depth_range = set_view_depth_range;
  hooks.mouse_step = mouse_step;
  // Works on the hooks before set_client_draw_hooks hands them over; bind_chat_flush and
  // bind_frame_rate_report stand before set_frame_end_hooks for the same reason.
  bind_gpu_uploads(hooks);
  set_client_draw_hooks(hooks);
  bind_mouse_picking();

  frame_end_hooks frame_end;
  frame_end.free_area_lists = reset_objects_in_view;
  bind_chat_flush(frame_end);
  bind_frame_rate_report(frame_end, client_settings_file);
  set_frame_end_hooks(frame_end);

  frame_input_sources sources;
  sources.read_inputs = read_inputs;
  sources.read_lights = read_lights;
  sources.reset_lights = reset_lights;
  set_frame_input_sources(sources);

  light_pose_sources poses;
  poses.maximum_lights = maximum_lights_preference;
  // read_inputs uses this function as well, so the light poses and the frame inputs find the
  // camera's cell by the same rule.
  poses.camera_cell = camera_cell;
  set_light_pose_sources(poses);

  area_table_source areas;
  areas.read_areas = read_areas;
  areas.swap_areas = swap_areas;
  areas.take_table_changed = take_table_changed;
  areas.current_area = avatar_current_area;
  set_area_table_source(areas);
  bind_area_object_source();
  bind_cloud_layers();
  bind_particle_pass();
  bind_avatar_record_stand_in();
  bind_texture_refresh();
  bind_hud_attachments();
  bind_worn_emitters();
  bind_loading_globe();

  renderer_preference_source renderer;
  renderer.hdr_monitor = hdr_monitor_preference;
  renderer.hdr_brightness = hdr_brightness_preference;
  renderer.renderer_option = renderer_option_preference;
  set_renderer_preference_source(renderer);
}

}  // namespace tavrin
