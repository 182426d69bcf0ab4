/*
 * Connects the cloud layers to the camera, the clocks and the sky through a set of plain functions
 * that bind_cloud_layers hands over. The sky's callbacks are looked up in the stored binding at
 * each call, so that binding may be set before or after.
 */
#include "app/cloud_layer_bindings.h"

#include "app/client_test_hooks_frame.h"
#include "client/core/client_login.h"
#include "client/core/render_worker_hooks.h"
#include "platform/clock.h"
#include "scene/view/camera.h"
#include "server/world/area_quotas.h"

namespace tavrin {

namespace {

cloud_sky_binding sky;

void read_cloud_inputs(cloud_inputs& out) {
  // Without this reset, fields that no sky binding fills would keep what the caller's object held
  // before.
  out = cloud_inputs{};
  camera_view view;
  copy_camera_view(view);
  out.camera_position = view.record.position;
  out.camera_area[0] = view.record.area_x;
  out.camera_area[1] = view.record.area_y;
  out.camera_level = view.record.area_z;
  out.area_time_offset_s = area_local_time(view.record.area_x);
  if (sky.read_sky) sky.read_sky(out);
}

void clear_noise_changed() {
  if (sky.clear_noise_changed) sky.clear_noise_changed();
}

void set_cloud_target(float target) {
  if (sky.set_cloud_target) sky.set_cloud_target(target);
}

// Test builds may hold the time still (TAVRIN_TEST_UTC): then the clocks agree.
int64_t server_clock_delta() { return test_utc_filetime() != 0 ? 0 : clock_delta.load(); }
uint64_t utc_filetime() {
  // Zero means that no fixed time is set, and the system clock is used.
  uint64_t fixed = test_utc_filetime();
  return fixed != 0 ? fixed : system_filetime();
}

}  // namespace

void set_cloud_sky_binding(const cloud_sky_binding& binding) { sky = binding; }

void bind_cloud_layers() {
  cloud_layer_source source;
  source.read_inputs = read_cloud_inputs;
  source.clear_noise_changed = clear_noise_changed;
  source.set_cloud_target = set_cloud_target;
  source.clock_delta = server_clock_delta;
  source.utc_filetime = utc_filetime;
  set_cloud_layer_source(source);
  set_render_worker_join(join_cloud_workers);
}

}  // namespace tavrin
