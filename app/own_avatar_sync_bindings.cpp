/*
 * Connects the timed entries, the own avatar's movement and the sending of its moves to the client
 * core's frame steps. Seat lookups, the sync switch and the camera's place are supplied as
 * callbacks. The hooks of the parts are set before the frame steps that use them.
 */
#include "app/own_avatar_sync_bindings.h"

#include "app/camera_bindings.h"
#include "app/own_movement_bindings.h"
#include "client/core/client_stand_ins.h"
#include "client/core/client_state.h"
#include "client/core/own_position.h"
#include "client/core/scene_step_hooks.h"
#include "scene/movement/move_own_avatar.h"
#include "scene/movement/own_avatar_sync.h"
#include "scene/movement/own_movement_state.h"
#include "scene/movement/part_transforms.h"
#include "scene/timed_entries.h"

namespace tavrin {

namespace {

// Converts an object part's frame to a seat frame; when the part has no transform it returns false
// and leaves out unchanged.
bool seat_part(uint32_t object_id, uint8_t mesh_part, seat_part_frame& out) {
  object_part_frame part;
  if (object_part_transform(object_id, mesh_part, part) != 0) return false;
  // The packed area holds x in its low byte and y in its high byte: 0x0203 gives x 3 and y 2.
  out.area_x = uint8_t(part.area & 0xFF);
  out.area_y = uint8_t(part.area >> 8);
  out.level = part.area_z;
  out.matrix = part.matrix;
  out.rotation = part.rotation;
  return true;
}

bool session_in_world() {
  // Loaded once, so the three comparisons judge the same state even if it changes meanwhile.
  const uint32_t state = client_state.load();
  return state == IN_WORLD || state == GAME_INIT_FIRST_FRAME || state == WORLD_RUNNING;
}

// The module reset keeps the place its earlier step gave the avatar.
void reset_timed_entries_and_movement() {
  reset_timed_entry_table();
  reset_own_avatar_sync();
  reset_own_movement();
}

}  // namespace

void bind_own_avatar_sync() {
  timed_entry_hooks entries;
  entries.part_transform_by_id = seat_part;
  set_timed_entry_hooks(entries);

  own_avatar_sync_hooks sync;
  sync.enabled = session_in_world;
  sync.camera_place = camera_place_or_own;
  set_own_avatar_sync_hooks(sync);

  // Comes before the step hooks below, so move_own_avatar has its inputs by the time the core can
  // call it.
  bind_own_movement();
  client_movement_step_hooks steps;
  steps.update_timed_entries = update_timed_entries;
  steps.move_own_avatar = move_own_avatar;
  steps.send_own_avatar_move = send_own_avatar_move;
  steps.reset_timed_entries = reset_timed_entries_and_movement;
  set_client_movement_step_hooks(steps);
}

}  // namespace tavrin
