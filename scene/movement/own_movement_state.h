// scene/movement/own_movement_state.h: the one state of the own avatar's
// movement, the published copy of its place and the teleport request.
//
// The state is the render thread's; two parts are shared, each under its
// own lock held only for a copy: the published place (position lock: any
// thread reads it with copy_own_avatar_position) and the teleport request
// (teleport lock: the client core's teleport handler writes it).
#pragma once
#include <cstdint>

#include "geometry/math3d.h"
#include "scene/movement/movement_hooks.h"
#include "scene/movement/position_record.h"

namespace tavrin {

constexpr uint16_t no_contact = 0xFFFF;

// The object part the avatar stands on and where it stands on it.
struct platform_anchor {
  bool anchored = false;
  uint16_t area = 0, index = 0;
  uint32_t object_id = 0;
  int32_t mesh_part = 0;
  vec3 relative_position;
  quat relative_rotation{0, 0, 0, 1};
  int32_t countdown = 0;
};

// The contact of a frame to report.
struct collision_result {
  bool found = false;
  uint16_t index = 0, area = 0;  // the object slot
  int32_t mesh_part = 0;
  vec3 normal;
};

struct reported_contact {
  uint16_t index = no_contact, area = 0;
  int32_t mesh_part = 0;
};

struct own_movement_state {
  position_record place;
  vec3 velocity;
  vec3 carrier_push;  // added to the velocity and cleared every frame
  bool gravity = false, airborne = false, jumping = false;
  platform_anchor anchor;
  collision_result result;
  reported_contact reported;
  // Written by the leash physics of the particle pass, reset every frame.
  bool carried = false;
  uint16_t contact_kind = no_contact;
  bool force_teleport = false;
  bool not_moved = false;
  uint32_t carried_moving_tick = 0, carried_fast_tick = 0;
  uint32_t last_physics_tick = 0;
  // The keys of the last physics step (the animation word of the frames
  // between reads them).
  movement_input last_input;
  uint16_t animation_bits = 0;
  // Read by the pre-render steps, the help hints and the area loader.
  bool view_refresh = false;
  bool walked_once = false, flown_once = false;
  bool seat_area_known = false;
  uint16_t seat_area = 0;
};

// The render thread's state.
own_movement_state& own_movement();

// Copies the published place under the position lock; any thread.
void copy_own_avatar_position(position_record& out);
// Refreshes the published place from the state (end of every step).
void publish_own_avatar_position();

// The server's place for the own avatar (login, reset), from any thread:
// the published copy at once, and the state's place at the start of the
// next step, which also stops the velocity and drops the platform.
void place_own_avatar_at(const position_record& place);
// The render thread's take of that placement: true once per placement.
bool take_own_placement(position_record& out);

// The teleport handler's request (teleport lock).
void request_own_teleport(const position_record& target);
// Takes the pending request: true with the target, clearing the flag.
bool take_own_teleport(position_record& target);

// The module reset: everything back to the start, no teleport pending (a
// placement made just before stays pending and published).
void reset_own_movement();

}  // namespace tavrin
