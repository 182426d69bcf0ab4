// scene/movement/vehicle_animation.h: what a driven vehicle shows of
// itself: the angles of its rotating meshes (steered wheels, spinning
// wheels, rudders, tracks), the state byte for sounds and effects (engine
// forward 1, backward 2, held 180 steps; steering beyond 25 degrees left 4,
// right 8, held 60 steps) and the rotation it sends, leaning into curves
// and pitching with speed when its inclination angles ask for it.
//
// Render thread only.
#pragma once
#include "scene/movement/position_record.h"
#include "scene/movement/vehicle_motion.h"
#include "scene/movement/vehicle_parameters.h"

namespace tavrin {

constexpr float steering_mesh_threshold = 0.017453292f;  // one degree
constexpr float steering_state_angle = 0.43633232f;      // 25 degrees
constexpr int32_t engine_state_hold = 180;
constexpr int32_t steering_state_hold = 60;
constexpr float travel_reset = 10000000.0f;

// The three angles of one rotating mesh from the body state.
vec3 rotating_mesh_angles(const vehicle_constants& constants, const vehicle_body_state& body, const rotating_mesh& mesh);
// Steering angles, wheel travel and every mesh's quaternion.
void update_rotating_meshes(const vehicle_constants& constants, vehicle_body_state& body, const position_record& place,
                            float dt);
void update_state_byte(vehicle_body_state& body);
quat sent_rotation(const vehicle_constants& constants, const vehicle_body_state& body, const position_record& place);

}  // namespace tavrin
