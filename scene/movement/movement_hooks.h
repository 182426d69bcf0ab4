// scene/movement/movement_hooks.h: what the own avatar's movement step needs
// of the layers around it (the client core's inputs and jobs, the timed
// entries' admission and avatar places, the seat state), plugged in by the
// program's assembly. An unset hook answers as a client that is offline and
// alone: tick 0, no input, no restriction, no other avatar, every move
// admitted, jobs dropped.
//
// Render thread only (the hooks themselves take the locks they need).
#pragma once
#include <cstdint>

#include "geometry/math3d.h"
#include "scene/movement/position_record.h"

namespace tavrin {

// The movement keys and the mouse as one frame sees them.
struct movement_input {
  int32_t strafe = 0, forward = 0, turn = 0, vertical = 0;  // -1..1 each
  uint8_t run = 0, jump = 0, land = 0;
  uint8_t direction_code = 0;  // direction 0..8 in the low four bits, +16 running
  uint8_t align_heading = 0;   // the heading-alignment request
  int32_t mouse_turn = 0;      // the accumulator, already exchanged with 0
  int32_t mouse_sensitivity = 0;
};

// The option words in force and the worn speed cap (metres per second).
struct movement_restrictions {
  uint32_t blocking_options = 0;
  uint32_t worn_options = 0;
  float walking_speed = 0;
};
constexpr uint32_t option_no_upward_flight = 0x2;
constexpr uint32_t option_no_teleport = 0x20;
constexpr uint32_t option_walking_speed = 0x100;
constexpr uint32_t option_no_jump = 0x1000;

// The pushes taken from the impulse accumulator: the summed vector (mm/s)
// and the limit flag as it was before the take set it back to 1.
struct impulse_take {
  vec3 vector;
  uint8_t limit = 1;
};

// A blocking as the client core keeps it: the box is in the object's frame,
// metres, world axis order (east, north, up).
struct blocking_entry {
  uint32_t object_id = 0;
  uint32_t options = 0;  // bit 0: the avatar is kept inside
  float box_min[3] = {};
  float box_max[3] = {};
};

struct own_movement_hooks {
  uint32_t (*tick_ms)() = nullptr;
  movement_input (*take_input)() = nullptr;
  movement_restrictions (*restrictions)() = nullptr;
  impulse_take (*take_impulse)() = nullptr;
  // The seat state of this frame: true while seated, with the id of the
  // seat's object.
  bool (*seated)(uint32_t& object_id) = nullptr;
  void (*stand_up)() = nullptr;
  bool (*passive_session)() = nullptr;
  bool (*full_client)() = nullptr;
  uint16_t (*own_session)() = nullptr;
  void (*put_job)(uint8_t channel, const uint8_t* job, uint32_t size) = nullptr;
  // The timed entries' admission of a move from `place` by `displacement`
  // (mm, scene axes): 0 admitted, negative refused (-3: the destination and
  // its probes lie where the user may not stand).
  int32_t (*check_move)(const position_record& place, const vec3& displacement) = nullptr;
  // The default place of the own avatar.
  void (*default_place)(position_record& out) = nullptr;
  // The latest place of another avatar and the object it sits or stands on
  // (0 when none); false when the avatar is not known.
  bool (*avatar_place)(uint16_t session, position_record& out, uint32_t& object_id) = nullptr;
  // The blockings in force, copied under their lock (at most `capacity`),
  // and the clearing of one blocking's options once the avatar left it.
  uint32_t (*copy_blockings)(blocking_entry* out, uint32_t capacity) = nullptr;
  void (*clear_blocking_options)(uint32_t object_id) = nullptr;
  // The camera's side of the steering and of a teleport: its heading offset
  // (taken and cleared), the re-anchor request, and the follow-return flag.
  float (*take_camera_heading_offset)() = nullptr;
  void (*set_camera_reanchor)(uint8_t value) = nullptr;
  void (*clear_stand_up_reanchor)() = nullptr;
  void (*camera_return_to_own)() = nullptr;
  // The area a carried-out teleport entered: the sky applies the new
  // place's environment at once instead of blending into it.
  void (*teleported_to)(uint8_t area_x, uint8_t area_y) = nullptr;
};

void set_own_movement_hooks(const own_movement_hooks& hooks);

// The camera's side alone, for the camera's binding: the four camera
// entries are replaced, the others stay as set.
struct movement_camera_hooks {
  float (*take_camera_heading_offset)() = nullptr;
  void (*set_camera_reanchor)(uint8_t value) = nullptr;
  void (*clear_stand_up_reanchor)() = nullptr;
  void (*camera_return_to_own)() = nullptr;
};
void set_movement_camera_hooks(const movement_camera_hooks& camera);
const own_movement_hooks& movement_hooks();

// The answers of the hooks, with the defaults of an unset one.
uint32_t movement_tick();
movement_input take_movement_input();
movement_restrictions current_restrictions();
impulse_take take_movement_impulse();
bool own_avatar_seated(uint32_t& object_id);
bool own_session_passive();
bool running_full_client();
uint16_t own_session_number();
void put_movement_job(uint8_t channel, const uint8_t* job, uint32_t size);
int32_t check_own_move(const position_record& place, const vec3& displacement);

}  // namespace tavrin
