/*
 * Supplies the vehicle step with its inputs: the seat state, the key axes, the received pushes and
 * the joystick. The hooks convert the client core's state to the scene's types, and bind_vehicles
 * installs them and registers the step and its reset with the client core.
 */
#include "app/vehicle_bindings.h"

#include <mutex>

#include "client/core/mouse_input.h"
#include "client/core/movement_keys.h"
#include "client/core/own_moves.h"
#include "client/core/own_situation.h"
#include "client/core/preferences.h"
#include "client/core/scene_step_hooks.h"
#include "scene/movement/vehicle_hooks.h"
#include "scene/movement/vehicle_physics.h"

namespace tavrin {

namespace {

bool seat_state(vehicle_seat_state& out) {
  const own_situation_record situation = copy_own_situation();
  out.change = situation.change;
  out.control = situation.vehicle_control;
  out.object_id = situation.seat_object_id;
  out.parameters = situation.vehicle_control_data;
  return true;
}

vehicle_axes control_axes() {
  const vehicle_keys_state keys = copy_vehicle_keys();
  vehicle_axes axes;
  for (int i = 0; i < 6; ++i) axes.a[i] = keys.axes[size_t(i)];
  axes.last_key_tick = keys.last_vehicle_key;
  return axes;
}

void take_pushes(vec3& linear, vec3& angular) {
  float impulse[3], torque[3];
  take_vehicle_pushes(impulse, torque);
  linear = {impulse[0], impulse[1], impulse[2]};
  angular = {torque[0], torque[1], torque[2]};
}

bool joystick_enabled() { return preferences[preference::drive_with_joystick] != 0; }

// The host's joystick call is looked up at the first read only.
joystick_reader host_joystick() {
  static bool looked_up = false;
  static joystick_reader reader = nullptr;
  // A separate flag is needed because a null reader is a valid result; a host without the call is
  // then not searched again.
  if (!looked_up) {
    reader = load_joystick_function();
    looked_up = true;
  }
  return reader;
}

// 0 with the first joystick's x, y and z, -1 when the read failed, -2 when
// the host has no joystick call.
int32_t read_joystick(int32_t& x, int32_t& y, int32_t& z) {
  const joystick_reader reader = host_joystick();
  if (!reader) return -2;
  joystick_position position;
  if (!reader(0, position)) return -1;
  // x, y and z are written only on success, and only the low 16 bits are kept, so each lies in 0
  // to 65535.
  x = int32_t(position.x & 0xFFFF);
  y = int32_t(position.y & 0xFFFF);
  z = int32_t(position.z & 0xFFFF);
  return 0;
}

}  // namespace

void bind_vehicles() {
  // Starts from the hooks already set, because bind_vehicle_sync fills apply_move and send_move in
  // the same set; a fresh one would drop them.
  vehicle_hooks hooks = current_vehicle_hooks();
  hooks.seat_state = seat_state;
  hooks.axes = control_axes;
  hooks.take_pushes = take_pushes;
  hooks.joystick_enabled = joystick_enabled;
  hooks.read_joystick = read_joystick;
  set_vehicle_hooks(hooks);
  set_client_vehicle_step(move_vehicles, reset_driven_vehicle);
}

}  // namespace tavrin
