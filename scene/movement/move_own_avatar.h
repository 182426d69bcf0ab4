// scene/movement/move_own_avatar.h: the own avatar's frame step. The update
// callback calls it every frame after the timed entries and before the
// vehicles and the sending of the own move; the minimised loop and the chat
// edition's world timer call the same step.
//
// Each step: take a place the server set since (login, reset); follow the
// platform; then, at most once per 15 ms of elapsed time (at most 1.5 s
// simulated), steer, apply gravity or flight damping, add the pushes, cap
// the speed and collide and slide (or, seated, stay); then the animation
// word, the teleport, the blockings, the platform's anchor, the contact
// report (REQUEST_TYPE_EVENT_COLLISION) and the published place.
//
// Arithmetic that gives a non-finite velocity or place keeps the last good
// place with no velocity and writes one trace line, so no move is ever
// packed from a NaN.
//
// Render thread only.
#pragma once
#include <cstdint>

#include "scene/movement/own_movement_state.h"

namespace tavrin {

constexpr float physics_min_step = 0.015f;
constexpr float physics_max_step = 1.5f;
constexpr float not_moved_distance = 1.0f;

void move_own_avatar();

// The REQUEST_TYPE_EVENT_COLLISION job (21 bytes, channel 2).
void send_collision_event(uint32_t object_id, int32_t mesh_part, const vec3& normal);

}  // namespace tavrin
