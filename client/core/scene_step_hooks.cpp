/*
 * Keeps the installed step callbacks in file-level variables and runs them on request. Each run
 * function calls its hook when one is set and otherwise passes the step's name to
 * note_stand_in_call, so an empty hook is not called through null. The variables have no lock, so
 * the setters must finish before another thread runs a step.
 */
#include "client/core/scene_step_hooks.h"

#include "client/core/client_stand_ins.h"

namespace tavrin {

namespace {
client_scene_step_hooks hooks;
client_object_step_hooks object_hooks;
client_movement_step_hooks movement_hooks;
// Kept apart from movement_hooks, so installing movement hooks later does not clear the vehicle
// step.
void (*vehicle_step)() = nullptr;
void (*vehicle_reset)() = nullptr;
}  // namespace

// The whole struct is replaced, not merged: a member left null in the given set empties a hook
// that was set earlier.
void set_client_scene_step_hooks(const client_scene_step_hooks& given) { hooks = given; }
void set_client_object_step_hooks(const client_object_step_hooks& given) { object_hooks = given; }
const client_object_step_hooks& client_object_steps() { return object_hooks; }
void set_client_movement_step_hooks(const client_movement_step_hooks& given) { movement_hooks = given; }
const client_movement_step_hooks& client_movement_steps() { return movement_hooks; }

void run_update_domains_in_view() {
  if (hooks.update_domains_in_view) hooks.update_domains_in_view();
  else note_stand_in_call("update_domains_in_view");
}

void run_reset_areas_in_view() {
  if (hooks.reset_areas_in_view) hooks.reset_areas_in_view();
  else note_stand_in_call("reset_areas_in_view");
}

void run_update_objects_in_view() {
  if (object_hooks.update_objects_in_view) object_hooks.update_objects_in_view();
  else note_stand_in_call("update_objects_in_view");
}

void run_reset_object_map() {
  if (object_hooks.reset_object_map) object_hooks.reset_object_map();
  else note_stand_in_call("reset_object_map");
}

void run_update_timed_entries(uint32_t now_ms) {
  if (movement_hooks.update_timed_entries) movement_hooks.update_timed_entries(now_ms);
  else note_stand_in_call("update_timed_entries");
}

void run_move_own_avatar() {
  if (movement_hooks.move_own_avatar) movement_hooks.move_own_avatar();
  else note_stand_in_call("move_own_avatar");
}

void set_client_vehicle_step(void (*move_vehicles)(), void (*clear_driven_vehicle)()) {
  vehicle_step = move_vehicles;
  vehicle_reset = clear_driven_vehicle;
}

// Returns the function pointer without calling it. It is null until set_client_vehicle_step gives
// one, so the caller has to test it.
void (*client_vehicle_reset())() { return vehicle_reset; }

void run_move_vehicles() {
  if (vehicle_step) vehicle_step();
  else note_stand_in_call("move_vehicles");
}

void run_send_own_avatar_move() {
  if (movement_hooks.send_own_avatar_move) movement_hooks.send_own_avatar_move();
  else note_stand_in_call("send_own_avatar_move");
}

}  // namespace tavrin
