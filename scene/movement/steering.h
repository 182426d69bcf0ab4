// scene/movement/steering.h: the keys and the mouse as a change of the own
// avatar's velocity, gravity and flight damping, and the speed caps.
//
// Rotations are kept as pure headings (a turn about the vertical axis only):
// the avatar stays upright.
//
// Render thread only.
#pragma once
#include "scene/movement/movement_hooks.h"
#include "scene/movement/own_movement_state.h"

namespace tavrin {

constexpr float gravity_mm_s2 = 9810.0f;
constexpr float jump_lift = 5000.0f;
constexpr float walk_acceleration = 300000.0f;  // per second of frame, per key
constexpr float lift_acceleration = 100000.0f;
constexpr float turn_rate = 1.5707964f;  // radians per second
constexpr float mouse_turn_unit = 2.1815972e-06f;
constexpr float flight_damping = 0.9f;
constexpr float top_speed = 85000.0f;
constexpr float flight_speed_cap = 16000.0f;
constexpr float run_speed_cap = 5130.0f;
constexpr float walk_speed_cap = 3200.0f;

// The rotation turned by `radians` about the vertical axis, reduced to a
// pure heading (the identity when nothing of a heading is left); the matrix
// follows.
void turn_about_vertical(position_record& place, float radians);
// The rotation reduced to its heading (x and z parts dropped, y and w
// normalised), matrix rebuilt.
void keep_heading_only(quat& rotation);

// The velocity change of the keys and the mouse over dt seconds (turns the
// avatar, starts flight or a jump), in scene axes.
vec3 steer_own_avatar(own_movement_state& state, const movement_input& input,
                      const movement_restrictions& limits, float dt);

// Gravity (a.y) or flight damping (the velocity), applied before the change.
void apply_gravity_or_damping(own_movement_state& state, vec3& change, float dt);

// The horizontal speed cap of the moment (carried_motion: the carrier pushes
// along the velocity); the whole speed is first held below top_speed.
void limit_own_speed(own_movement_state& state, const movement_input& input,
                     const movement_restrictions& limits, bool carried_motion);

}  // namespace tavrin
