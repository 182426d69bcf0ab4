/*
 * Holds the values other code leaves for the camera, and the hooks that connect the camera to the
 * frame steps. Setters overwrite the previous value, while the take functions read and consume in
 * one step, so two readers cannot both receive the same input. Without hooks, the frame steps pass
 * their names to frame_step.
 */
#include "client/core/camera_inputs.h"

#include <atomic>
#include <mutex>

#include "client/core/client_stand_ins.h"
#include "client/core/preferences.h"

namespace tavrin {

namespace {

std::atomic<int32_t> command{0};
std::atomic<float> zoom_target{0};
std::atomic<bool> fine_mode{false};
std::atomic<int32_t> freeze_counter{0};
std::atomic<uint16_t> view_target{no_camera_target};

std::mutex compensation_lock;
float zoom_compensation = 0;  // guarded by compensation_lock

client_camera_hooks hooks;

}  // namespace

void set_camera_mode(int32_t value) { command = value; }
int32_t camera_command() { return command.load(); }
// If another thread has set 1 while the camera finishes 11, the exchange fails and the new command
// stays pending.
void clear_camera_command(int32_t value) { command.compare_exchange_strong(value, 0); }

void set_camera_zoom_target(float zoom) { zoom_target = zoom; }
float camera_zoom_target() { return zoom_target.load(); }
void set_camera_fine_mode(bool on) { fine_mode = on; }
bool camera_fine_mode() { return fine_mode.load(); }

void add_camera_zoom_compensation(float z) {
  std::lock_guard<std::mutex> hold(compensation_lock);
  zoom_compensation += z;
}

// Reading and zeroing under one lock puts a concurrent addition either in this result or in the
// next, so none is lost.
float take_camera_zoom_compensation() {
  std::lock_guard<std::mutex> hold(compensation_lock);
  const float z = zoom_compensation;
  zoom_compensation = 0;
  return z;
}

void set_camera_pause_count(int32_t frames) { freeze_counter = frames; }

bool take_camera_freeze_frame() {
  int32_t value = freeze_counter.load();
  // A failed exchange reloads value, so the test runs again on the current counter and it never
  // drops below zero. A counter of 3 answers true three times, then false.
  while (value > 0)
    if (freeze_counter.compare_exchange_weak(value, value - 1)) return true;
  return false;
}

void set_camera_view_target(uint16_t session) { view_target = session; }
uint16_t take_camera_view_target() { return view_target.exchange(no_camera_target); }

float camera_view_factor() {
  const float factor = camera_zoom_rollback.rollback_mm;
  return camera_fine_mode() ? factor * 0.01f : factor;
}

float camera_default_zoom(bool shooting) {
  return shooting ? camera_zoom_rollback.far_zoom : camera_zoom_rollback.near_zoom;
}

void set_client_camera_hooks(const client_camera_hooks& given) { hooks = given; }

void run_update_camera() {
  if (hooks.update_camera) return hooks.update_camera();
  frame_step("update_camera");
}

void run_update_waiting_view() {
  if (hooks.update_waiting_view) return hooks.update_waiting_view();
  frame_step("run_waiting_view");
}

void run_reset_camera() {
  // A pending target is dropped even when no hook is set.
  view_target = no_camera_target;
  if (hooks.reset_camera) hooks.reset_camera();
}

own_position_record camera_position_record() {
  own_position_record record;
  // A hook that answers false also leads to the own target.
  if (hooks.camera_record && hooks.camera_record(record)) return record;
  return copy_own_position().target;
}

void reset_camera_inputs() {
  command = 0;
  zoom_target = 0;
  fine_mode = false;
  freeze_counter = 0;
  view_target = no_camera_target;
  std::lock_guard<std::mutex> hold(compensation_lock);
  zoom_compensation = 0;
}

}  // namespace tavrin
