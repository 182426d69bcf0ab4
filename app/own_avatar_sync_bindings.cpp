#include "app/own_avatar_sync_bindings.h"

#include "client/core/client_stand_ins.h"
#include "client/core/client_state.h"
#include "client/core/own_position.h"
#include "client/core/scene_step_hooks.h"
#include "scene/movement/own_avatar_sync.h"
#include "scene/movement/part_transforms.h"
#include "scene/timed_entries.h"

namespace tavrin {

namespace {

bool seat_part(uint32_t object_id, uint8_t mesh_part, seat_part_frame& out) {
  object_part_frame part;
  if (object_part_transform(object_id, mesh_part, part) != 0) return false;
  out.area_x = uint8_t(part.area & 0xFF);
  out.area_y = uint8_t(part.area >> 8);
  out.level = part.area_z;
  out.matrix = part.matrix;
  out.rotation = part.rotation;
  return true;
}

bool session_in_world() {
  const uint32_t state = client_state.load();
  return state == IN_WORLD || state == GAME_INIT_FIRST_FRAME || state == WORLD_RUNNING;
}

void as_position_record(const own_position_record& from, position_record& out) {
  out.position = {from.x, from.y, from.z};
  out.rotation = {from.rotation[0], from.rotation[1], from.rotation[2], from.rotation[3]};
  for (int i = 0; i < 9; ++i) out.matrix.m[i] = from.axes[i];
  out.area_x = from.area_x;
  out.area_y = from.area_z;
}

void own_place(position_record& out) { as_position_record(own_avatar_position_record(), out); }
void camera_place(position_record& out) { as_position_record(camera_position_record(), out); }

void reset_timed_entries_and_sync() {
  reset_timed_entry_table();
  reset_own_avatar_sync();
}

}  // namespace

void bind_own_avatar_sync() {
  timed_entry_hooks entries;
  entries.part_transform_by_id = seat_part;
  set_timed_entry_hooks(entries);

  own_avatar_sync_hooks sync;
  sync.enabled = session_in_world;
  sync.own_place = own_place;
  sync.camera_place = camera_place;
  set_own_avatar_sync_hooks(sync);

  // move_own_avatar is bound with the own avatar's movement.
  client_movement_step_hooks steps;
  steps.update_timed_entries = update_timed_entries;
  steps.send_own_avatar_move = send_own_avatar_move;
  steps.reset_timed_entries = reset_timed_entries_and_sync;
  set_client_movement_step_hooks(steps);
}

}  // namespace tavrin
