#include "app/vehicle_sync_bindings.h"

#include "client/core/client_state.h"
#include "client/core/object_loader_queues.h"
#include "client/core/scene_queues.h"
#include "foundation/bytes.h"
#include "scene/movement/vehicle_sync.h"
#include "scene/objects_in_view.h"

namespace tavrin {

namespace {

bool vehicle_sync_enabled() {
  const uint32_t state = client_state.load();
  return state == IN_WORLD || state == GAME_INIT_FIRST_FRAME || state == WORLD_RUNNING;
}

std::vector<uint8_t> vehicle_move_kind(const vehicle_record& queued) {
  std::vector<uint8_t> r(8 + queued.move.size());
  put_u32le(r.data(), record_vehicle_move);
  put_u32le(r.data() + 4, queued.vehicle_id);
  std::copy(queued.move.begin(), queued.move.end(), r.begin() + 8);
  return r;
}

}  // namespace

void bind_vehicle_sync() {
  vehicle_sync_hooks hooks;
  hooks.enabled = vehicle_sync_enabled;
  set_vehicle_sync_hooks(hooks);
}

std::vector<std::vector<uint8_t>> take_object_and_vehicle_records() {
  std::vector<std::vector<uint8_t>> records = take_object_queue();
  for (const vehicle_record& queued : take_vehicle_records()) records.push_back(vehicle_move_kind(queued));
  return records;
}

void apply_other_drivers_vehicle_record(uint32_t object_id, const uint8_t* record) {
  apply_vehicle_record(object_id, record, false);
}

}  // namespace tavrin
