// scene/movement/vehicle_physics.h: the driven vehicle's frame step.
//
// While a script has given the seated user the control of the seat's
// object, move_vehicles simulates the object as a rigid body: the six
// control axes (keys, or the host's joystick) steer it and drive its
// engine; wheels on springs, keels, rudders, air and ground friction, sea
// waves and floating add their forces; the momenta move it through the
// scene (vehicle_motion.h); its rotating meshes turn; and each changed
// place is applied to the local scene and sent (vehicle_hooks.h). Any
// change of the seat state stops the vehicle.
//
// Parameters that cannot be driven are refused with a trace line (the
// vehicle does not start); arithmetic that gives a value that is not a
// finite number keeps the last good place, stops the vehicle and writes one
// trace line, so no move is ever built from a NaN.
//
// Render thread only: the update callback calls it after the own avatar's
// movement and before the own move is sent.
#pragma once
#include <cstdint>

#include "scene/movement/position_record.h"
#include "scene/movement/vehicle_motion.h"
#include "scene/movement/vehicle_parameters.h"

namespace tavrin {

constexpr float vehicle_min_step = 0.015f;
constexpr float vehicle_max_step = 0.1f;
constexpr uint32_t vehicle_idle_ms = 3600000;
constexpr float gravity_mm_s2_vehicle = 9810.0f;

struct driven_vehicle {
  bool running = false;
  uint32_t seen_change = 0;
  bool seen_any = false;
  uint32_t refused_change = 0;
  bool refused = false;
  position_record place;
  position_record start_place;
  position_record last_sent_place;
  float last_sent_steering = 0;
  uint8_t last_sent_state = 0;
  vehicle_constants constants;
  vehicle_body_state body;
  vehicle_contact last_contact;
  uint32_t start_tick = 0, last_control_tick = 0, physics_tick = 0;
  // The joystick: looked up once, reads skipped after a failure.
  bool joystick_missing = false;
  int32_t joystick_skip = 0;
};

void move_vehicles();

// The running vehicle (tests, the camera and the module reset).
driven_vehicle& current_vehicle();
// Everything back to idle (module reset).
void reset_driven_vehicle();

}  // namespace tavrin
