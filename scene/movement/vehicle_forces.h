// scene/movement/vehicle_forces.h: the forces of one vehicle step, summed
// into the body's force and torque accumulators: the controls' forces
// (steering, rudders, engine and traction, climbing, gravity, keel), the
// wheels on their springs, ground and air friction, and floating on the
// sea. Positions are relative to the body's centre; body vectors are turned
// into the scene by the place's rotation matrix (x right, y up, z forward).
//
// Render thread only (the wheels sweep through the collision areas).
#pragma once
#include "scene/movement/position_record.h"
#include "scene/movement/vehicle_motion.h"
#include "scene/movement/vehicle_parameters.h"

namespace tavrin {

// A scene force at a scene offset from the centre.
void add_force_at(vehicle_body_state& body, const vec3& force, const vec3& offset);
// Body vectors into the scene.
vec3 body_to_scene(const position_record& place, const vec3& body_vector);

// Steering on the ground turns the place; the rest are forces.
void apply_control_forces(const vehicle_constants& constants, vehicle_body_state& body, position_record& place,
                          float dt);
// Sweeps each wheel down from the body and adds its spring force; counts the
// wheels touching and sums their traction.
void apply_wheel_forces(const vehicle_constants& constants, vehicle_body_state& body, const position_record& place,
                        float dt);
void apply_friction_forces(const vehicle_constants& constants, vehicle_body_state& body,
                           const position_record& place, float dt);
// Floating of the four corners on the waves (t: seconds since the start).
void apply_floating_forces(const vehicle_constants& constants, vehicle_body_state& body,
                           const position_record& place, const position_record& start, float t, float dt);

}  // namespace tavrin
