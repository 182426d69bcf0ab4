// client/core/scene_step_hooks.h: the scene's domain side and objects in
// view as the frame and the module reset reach them. The scene lives in a
// floor that client core does not name; the program's assembly sets these
// hooks once before the state machine starts. While a hook is empty the step only notes its name
// (client_stand_ins.h's note_stand_in_call), as the stand-ins do.
//
//   update_domains_in_view   the frame step after the pick-list rotation
//   reset_areas_in_view      the module reset's step on the areas in view
//   update_objects_in_view   the frame step after the domain step
//   reset_object_views       the module reset's step on the objects in view,
//                            before the resource tables are freed (called
//                            by client_stand_ins.h's reset_object_views)
//   reset_object_map         the module reset's step on the object map
//   update_timed_entries     the frame step after the animations (the
//                            frame clock given), then move_own_avatar and,
//                            after the vehicles, send_own_avatar_move
//   move_vehicles            the frame step of a driven vehicle, between
//                            move_own_avatar and send_own_avatar_move
//   reset_timed_entries      the module reset's step on the timed entries
//                            and the last own move built (called by
//                            client_stand_ins.h's reset_timed_entries)
//
// Threads: set before the state machine starts; called on the render
// thread.
#pragma once
#include <cstdint>

namespace tavrin {

struct client_scene_step_hooks {
  void (*update_domains_in_view)() = nullptr;
  void (*reset_areas_in_view)() = nullptr;
};

void set_client_scene_step_hooks(const client_scene_step_hooks& hooks);

struct client_object_step_hooks {
  void (*update_objects_in_view)() = nullptr;
  void (*reset_object_views)() = nullptr;
  void (*reset_object_map)() = nullptr;
};

void set_client_object_step_hooks(const client_object_step_hooks& hooks);
const client_object_step_hooks& client_object_steps();

struct client_movement_step_hooks {
  void (*update_timed_entries)(uint32_t now_ms) = nullptr;
  void (*move_own_avatar)() = nullptr;
  void (*send_own_avatar_move)() = nullptr;
  void (*reset_timed_entries)() = nullptr;
};

void set_client_movement_step_hooks(const client_movement_step_hooks& hooks);
const client_movement_step_hooks& client_movement_steps();

// The vehicle step, set apart from the own avatar's steps, and the module
// reset's step on the driven vehicle (called by client_stand_ins.h's
// clear_driven_vehicle).
void set_client_vehicle_step(void (*move_vehicles)(), void (*clear_driven_vehicle)());
void (*client_vehicle_reset())();

void run_update_domains_in_view();
void run_reset_areas_in_view();
void run_update_objects_in_view();
void run_reset_object_map();
void run_update_timed_entries(uint32_t now_ms);
void run_move_own_avatar();
void run_move_vehicles();
void run_send_own_avatar_move();

}  // namespace tavrin
