#include "app/vehicle_bindings.h"

#include <mutex>

#include "client/core/movement_keys.h"
#include "client/core/own_moves.h"
#include "client/core/own_situation.h"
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

}  // namespace

void bind_vehicles() {
  vehicle_hooks hooks = current_vehicle_hooks();
  hooks.seat_state = seat_state;
  hooks.axes = control_axes;
  hooks.take_pushes = take_pushes;
  set_vehicle_hooks(hooks);
  set_client_vehicle_step(move_vehicles, reset_driven_vehicle);
}

}  // namespace tavrin
