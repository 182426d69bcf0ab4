/*
 * Holds one table of function pointers and forwards the movement step's questions to it, giving a
 * neutral answer where an entry is null. Installing the whole table also overwrites the camera
 * entries, so the camera's binding has to be set after it.
 */
#include "scene/movement/movement_hooks.h"

namespace tavrin {

namespace {
own_movement_hooks installed;
}

void set_own_movement_hooks(const own_movement_hooks& hooks) { installed = hooks; }
const own_movement_hooks& movement_hooks() { return installed; }

void set_movement_camera_hooks(const movement_camera_hooks& camera) {
  // A null entry in the given set replaces the old one too, which is how the camera can be
  // unbound.
  installed.take_camera_heading_offset = camera.take_camera_heading_offset;
  installed.set_camera_reanchor = camera.set_camera_reanchor;
  installed.clear_stand_up_reanchor = camera.clear_stand_up_reanchor;
  installed.camera_return_to_own = camera.camera_return_to_own;
}

uint32_t movement_tick() { return installed.tick_ms ? installed.tick_ms() : 0; }
movement_input take_movement_input() { return installed.take_input ? installed.take_input() : movement_input{}; }
movement_restrictions current_restrictions() {
  return installed.restrictions ? installed.restrictions() : movement_restrictions{};
}
impulse_take take_movement_impulse() { return installed.take_impulse ? installed.take_impulse() : impulse_take{}; }
bool own_avatar_seated(uint32_t& object_id) {
  // Zeroed first, so the caller reads a defined id even when no hook is there to write one.
  object_id = 0;
  return installed.seated && installed.seated(object_id);
}
bool own_session_passive() { return installed.passive_session && installed.passive_session(); }
bool running_full_client() { return installed.full_client && installed.full_client(); }
uint16_t own_session_number() { return installed.own_session ? installed.own_session() : 0; }
void put_movement_job(uint8_t channel, const uint8_t* job, uint32_t size) {
  if (installed.put_job) installed.put_job(channel, job, size);
}
int32_t check_own_move(const position_record& place, const vec3& displacement) {
  return installed.check_move ? installed.check_move(place, displacement) : 0;
}

}  // namespace tavrin
