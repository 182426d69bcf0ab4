/*
 * Carries vehicle moves between the scene and the client core. The driven vehicle's move is packed
 * into a record and either applied or sent; both paths use record_of, so they pack the fields
 * alike. Records queued from other drivers leave together with the object queue and are applied by
 * apply_other_drivers_vehicle_record.
 */
#include "app/vehicle_sync_bindings.h"

#include "client/core/client_state.h"
#include "client/core/object_loader_queues.h"
#include "client/core/scene_queues.h"
#include "foundation/bytes.h"
#include "scene/movement/vehicle_hooks.h"
#include "scene/movement/vehicle_move_record.h"
#include "scene/movement/vehicle_sync.h"
#include "scene/objects_in_view.h"

namespace tavrin {

namespace {

bool vehicle_sync_enabled() {
  const uint32_t state = client_state.load();
  return state == IN_WORLD || state == GAME_INIT_FIRST_FRAME || state == WORLD_RUNNING;
}

std::vector<uint8_t> vehicle_move_kind(const vehicle_record& queued) {
  // Two little-endian u32 fields take 8 bytes ahead of the move, so a 270-byte move makes 278
  // bytes.
  std::vector<uint8_t> r(8 + queued.move.size());
  put_u32le(r.data(), record_vehicle_move);
  put_u32le(r.data() + 4, queued.vehicle_id);
  std::copy(queued.move.begin(), queued.move.end(), r.begin() + 8);
  return r;
}

vehicle_move_record record_of(const vehicle_move_fields& move) {
  return build_vehicle_move_record(move.world_position, move.state, move.count, move.rotations, move.markers);
}

void apply_driven_vehicle_move(uint32_t vehicle_id, const vehicle_move_fields& move, bool start_animation) {
  apply_vehicle_record(vehicle_id, record_of(move).data(), start_animation);
}

void send_driven_vehicle_move(uint32_t vehicle_id, const vehicle_move_fields& move) {
  send_vehicle_move(record_of(move), vehicle_id);
}

}  // namespace

void bind_vehicle_sync() {
  vehicle_sync_hooks hooks;
  hooks.enabled = vehicle_sync_enabled;
  set_vehicle_sync_hooks(hooks);
  // The current hooks are read back and only the two move hooks replaced, which keeps those that
  // bind_vehicles set.
  vehicle_hooks step = current_vehicle_hooks();
  step.apply_move = apply_driven_vehicle_move;
  step.send_move = send_driven_vehicle_move;
  set_vehicle_hooks(step);
}

std::vector<std::vector<uint8_t>> take_object_and_vehicle_records() {
  std::vector<std::vector<uint8_t>> records = take_object_queue();
  // Vehicle records go behind the object records, so an object's own record comes before a move
  // taken in the same call.
  for (const vehicle_record& queued : take_vehicle_records()) records.push_back(vehicle_move_kind(queued));
  return records;
}

void apply_other_drivers_vehicle_record(uint32_t object_id, const uint8_t* record) {
  apply_vehicle_record(object_id, record, false);
}

}  // namespace tavrin
