// scene/movement/vehicle_controls.h: the six vehicle controls of a step
// and the control angles they move.
//
// The raw axes a1..a6 (-1..1) come from the movement keys; with the
// joystick preference on and no key for 10 s, the joystick writes a1 = x,
// a2 = -y, a3 = -z from the high bytes of its positions. Each control is
// the sign x axis of its key selector. Steering, yaw, pitch and roll angles
// follow their controls at half their factor per second, slower with
// speed, within their limits, and return to 0 when released.
//
// Render thread only.
#pragma once
#include <cstdint>

#include "scene/movement/position_record.h"
#include "scene/movement/vehicle_physics.h"

namespace tavrin {

constexpr uint32_t joystick_key_quiet_ms = 10000;
constexpr int32_t joystick_failure_skip = 600;

// The joystick's 16-bit position to an axis value.
float joystick_axis(int32_t position);

// Reads the axes (and the joystick) into the body's controls; true when a
// control is not 0.
bool read_vehicle_controls(driven_vehicle& vehicle, uint32_t now);
void update_control_angles(const vehicle_constants& constants, vehicle_body_state& body,
                           const position_record& place, float dt);

}  // namespace tavrin
