/*
 * Turns raw axes into the six controls of a step, then moves the four control angles toward them.
 * read_vehicle_controls fetches the axes, lets the joystick overwrite them after a quiet spell of
 * the keys, and maps them through the vehicle's key selectors. update_control_angles works on the
 * controls stored there, so it belongs after it.
 */
#include "scene/movement/vehicle_controls.h"

#include <cmath>

#include "scene/movement/vehicle_hooks.h"

namespace tavrin {

namespace {

// The angle toward the control (sense +1 or -1), or back toward 0.
void follow(float& angle, float control, float factor, float max_angle, float sense, float k, float dt) {
  // A released angle returns at the full rate, while a held control is slowed by k. With factor 1,
  // control 1, k 0.2 and dt 0.02 the angle moves 0.008.
  const float rate = factor * 0.5f;
  if (control != 0) {
    angle += sense * control * rate * (1.0f - k) * dt;
    angle = std::fmax(-max_angle, std::fmin(max_angle, angle));
    return;
  }
  const float back = rate * dt;
  // Less than one step from 0 the angle snaps there, or it would swing around 0.
  if (std::fabs(angle) < back) angle = 0;
  else angle -= std::copysign(back, angle);
}

void read_joystick(driven_vehicle& vehicle, vehicle_axes& axes, uint32_t now) {
  const vehicle_hooks& hooks = current_vehicle_hooks();
  if (!hooks.joystick_enabled || !hooks.joystick_enabled() || vehicle.joystick_missing) return;
  // The unsigned difference stays right when the tick counter wraps.
  if (now - axes.last_key_tick <= joystick_key_quiet_ms) return;
  if (vehicle.joystick_skip > 0) {
    --vehicle.joystick_skip;
    return;
  }
  int32_t x = 0, y = 0, z = 0;
  const int32_t answer = hooks.read_joystick ? hooks.read_joystick(x, y, z) : -2;
  if (answer == -2) {
    // This lasts: later calls return before asking the joystick again. A failed read merely pauses
    // it for 600 calls that get this far.
    vehicle.joystick_missing = true;
    return;
  }
  if (answer != 0) {
    vehicle.joystick_skip = joystick_failure_skip;
    return;
  }
  axes.a[0] = joystick_axis(x);
  axes.a[1] = -joystick_axis(y);
  axes.a[2] = -joystick_axis(z);
  axes.a[3] = axes.a[4] = axes.a[5] = 0;
  if (axes.a[0] != 0 || axes.a[1] != 0) vehicle.last_control_tick = now;
}

}  // namespace

float joystick_axis(int32_t position) {
  // The high byte is rounded to 17 steps of 0.125. Bytes 120 to 135 give 0, a dead zone around the
  // centre; 0 gives -1 and 255 gives 1.
  const int32_t high = (position >> 8) & 0xFF;
  return float(((high + 8) >> 4) - 8) * 0.125f;
}

bool read_vehicle_controls(driven_vehicle& vehicle, uint32_t now) {
  const vehicle_hooks& hooks = current_vehicle_hooks();
  vehicle_axes axes = hooks.axes ? hooks.axes() : vehicle_axes{};
  read_joystick(vehicle, axes, now);
  bool any = false;
  for (int i = 0; i < 6; ++i) {
    // Selectors count from 1; a value outside 1..6 leaves the control at 0.
    const int32_t axis = vehicle.constants.key_axis[i];
    const float value = axis >= 1 && axis <= 6 ? axes.a[axis - 1] : 0.0f;
    vehicle.body.controls[i] = vehicle.constants.key_sign[i] * value;
    if (vehicle.body.controls[i] != 0) any = true;
  }
  return any;
}

void update_control_angles(const vehicle_constants& c, vehicle_body_state& body, const position_record& place,
                           float dt) {
  const vec3 forward{place.matrix.m[6], place.matrix.m[7], place.matrix.m[8]};
  const float speed = std::fabs(vec3_dot_f32(body.momentum, forward) * c.inverse_mass);
  // k is 0.2 at a speed of 20000 and stops at 0.8 from 80000 on, so a fast vehicle still answers
  // at a fifth of the rate.
  const float k = std::fmin(speed * 0.00001f, 0.8f);
  follow(body.steering, body.controls[control_direction], c.direction_factor, c.direction_max_angle, 1, k, dt);
  follow(body.yaw, body.controls[control_yaw], c.yaw_factor, c.yaw_max_angle, 1, k, dt);
  follow(body.pitch, body.controls[control_pitch], c.pitch_factor, c.pitch_max_angle, -1, k, dt);
  follow(body.roll, body.controls[control_roll], c.roll_factor, c.roll_max_angle, -1, k, dt);
}

}  // namespace tavrin
