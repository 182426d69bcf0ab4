// client/core/scene_step_hooks.h: the scene's domain side and objects in
// view as the frame and the module reset reach them. The scene lives in a
// floor that client core does not name; the program's assembly sets these
// hooks once before the state machine starts. While a hook is empty the step only notes its name
// (client_stand_ins.h's note_stand_in_call), as the stand-ins do.
//
//   update_domains_in_view   the frame step after the pick-list rotation
//   reset_areas_in_view      the module reset's step on the areas in view
//   update_objects_in_view   the frame step after the domain step
//   reset_objects_in_view    the module reset's step on the objects in view,
//                            right after reset_areas_in_view
//   reset_object_map         the module reset's step on the object map
//
// Threads: set before the state machine starts; called on the render
// thread.
#pragma once

namespace tavrin {

struct client_scene_step_hooks {
  void (*update_domains_in_view)() = nullptr;
  void (*reset_areas_in_view)() = nullptr;
};

void set_client_scene_step_hooks(const client_scene_step_hooks& hooks);

struct client_object_step_hooks {
  void (*update_objects_in_view)() = nullptr;
  void (*reset_objects_in_view)() = nullptr;
  void (*reset_object_map)() = nullptr;
};

void set_client_object_step_hooks(const client_object_step_hooks& hooks);

void run_update_domains_in_view();
void run_reset_areas_in_view();
void run_update_objects_in_view();
void run_reset_objects_in_view();
void run_reset_object_map();

}  // namespace tavrin
