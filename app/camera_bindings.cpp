/*
 * Fills five hook tables with camera functions and small adapters that translate between the
 * records of the two sides. The movement and sync tables are read back, extended and set again,
 * which keeps the fields bound earlier; the other three are built afresh. The tick and size
 * adapters test the role at each call, but the renderer hooks are chosen once, so process_role
 * must be set before bind_camera runs.
 */
#include "app/camera_bindings.h"

#include "app/own_movement_bindings.h"
#include "client/core/camera_inputs.h"
#include "client/core/client_login.h"
#include "client/core/client_stand_ins.h"
#include "client/core/client_window_event.h"
#include "client/core/cnet6_thread.h"
#include "client/core/frame_driver.h"
#include "client/core/own_position.h"
#include "client/core/server_connection.h"
#include "client/core/setting_events.h"
#include "foundation/role.h"
#include "graphics/front_end.h"
#include "graphics/passes/camera_focus_report.h"
#include "platform/clock.h"
#include "scene/movement/movement_hooks.h"
#include "scene/movement/own_avatar_sync.h"
#include "scene/movement/own_movement_state.h"
#include "scene/view/camera.h"

namespace tavrin {

namespace {

// The chat edition's world timer keeps no frame tick.
uint32_t camera_tick() { return process_role == role_chat ? tick_count_ms() : frame_tick(); }

float own_size_factor() { return process_role == role_chat ? 0.05f : 1.0f; }
bool shooting_mode() { return combat_mode.load(); }

// Before the engine has started the view is dropped, not kept for later.
void set_view(const vec3& position, const quat& rotation, const vec3& offset) {
  if (engine_started()) gfx_set_camera(position, rotation, offset);
}

// Dropped in the same way while the engine is not started.
void set_renderer_block(const uint8_t block[48]) {
  if (engine_started()) gfx_set_renderer_block(block);
}

// The camera record in the client core's form.
bool camera_record(own_position_record& out) {
  // When there is no camera record yet, the result is false and out stays untouched.
  position_record record;
  if (!copy_camera_record(record)) return false;
  out = client_position_of(record);
  return true;
}

// The movement's reanchor value is passed on as the camera mode.
void set_camera_reanchor(uint8_t value) { set_camera_mode(value); }
void clear_stand_up_reanchor() { clear_camera_command(camera_command_stand_up); }

bool focus_enabled() { return camera_focus_check.load(); }

// All fields come from one copy of the check and are only renamed: value becomes key, number
// session, first joint and tick deadline. It reports success on every call.
bool copy_focus_check(focus_check_copy& out) {
  const camera_focus_values values = copy_camera_focus_check();
  out.enabled = values.enabled;
  out.key = values.value;
  out.session = values.number;
  out.joint = values.first;
  out.deadline = values.tick;
  return true;
}

// The position goes out with its area bytes and level beside it, and both angles are the view's
// absolute ones.
void read_focus_camera(focus_camera& out) {
  camera_view view;
  copy_camera_view(view);
  out.position = view.record.position;
  out.area[0] = view.record.area_x;
  out.area[1] = view.record.area_y;
  out.level = view.record.area_z;
  out.absolute_yaw = view.absolute_yaw;
  out.pitch = view.absolute_pitch;
}

void put_focus_job(uint8_t channel, const uint8_t* job, uint32_t size) { put_server_job(channel, job, size); }

}  // namespace

void camera_place_or_own(position_record& out) {
  // The own position is read only if the camera has no record to copy.
  if (!copy_camera_record(out)) copy_own_avatar_position(out);
}

void bind_camera() {
  camera_hooks camera;
  camera.tick_ms = camera_tick;
  camera.now_ms = tick_count_ms;
  camera.own_place = copy_own_avatar_position;
  camera.own_size_factor = own_size_factor;
  camera.shooting_mode = shooting_mode;
  camera.passive_session = session_is_passive;
  // The chat edition leaves both renderer hooks at their defaults, so its camera runs without
  // passing a view on.
  if (process_role != role_chat) {
    camera.set_view = set_view;
    camera.set_renderer_block = set_renderer_block;
  }
  set_camera_hooks(camera);

  client_camera_hooks steps;
  steps.update_camera = update_camera;
  steps.update_waiting_view = update_waiting_view;
  steps.reset_camera = reset_camera_state;
  steps.camera_record = camera_record;
  set_client_camera_hooks(steps);

  // Starting from the hooks in force matters: an empty table would wipe the movement's other hooks
  // when set.
  own_movement_hooks movement = movement_hooks();
  movement.take_camera_heading_offset = take_camera_heading_offset;
  movement.set_camera_reanchor = set_camera_reanchor;
  movement.clear_stand_up_reanchor = clear_stand_up_reanchor;
  movement.camera_return_to_own = release_camera_target;
  set_own_movement_hooks(movement);

  own_avatar_sync_hooks sync = current_own_avatar_sync_hooks();
  sync.camera_eye = camera_eye;
  sync.keep_camera_eye = keep_camera_eye;
  sync.shift_camera = shift_camera_pivot;
  set_own_avatar_sync_hooks(sync);

  camera_focus_source focus;
  focus.frame_clock = frame_tick;  // the clock the event handler stamps
  focus.enabled = focus_enabled;
  focus.copy_check = copy_focus_check;
  focus.set_deadline = set_camera_focus_deadline;
  focus.read_camera = read_focus_camera;
  focus.put_job = put_focus_job;
  set_camera_focus_source(focus);
}

}  // namespace tavrin
