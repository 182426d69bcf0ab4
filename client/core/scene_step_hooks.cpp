#include "client/core/scene_step_hooks.h"

#include "client/core/client_stand_ins.h"

namespace tavrin {

namespace {
client_scene_step_hooks hooks;
client_object_step_hooks object_hooks;
}  // namespace

void set_client_scene_step_hooks(const client_scene_step_hooks& given) { hooks = given; }
void set_client_object_step_hooks(const client_object_step_hooks& given) { object_hooks = given; }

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

void run_reset_objects_in_view() {
  if (object_hooks.reset_objects_in_view) object_hooks.reset_objects_in_view();
  else note_stand_in_call("reset_objects_in_view");
}

void run_reset_object_map() {
  if (object_hooks.reset_object_map) object_hooks.reset_object_map();
  else note_stand_in_call("reset_object_map");
}

}  // namespace tavrin
