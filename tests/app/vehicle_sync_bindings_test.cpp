// Other drivers' vehicle records bound to the scene: the client core's
// EVENT_TYPE_VEHICLE_MOVED handler queues them apart, and the objects in
// view's frame step takes them as kind 13 behind the object loader's
// records and applies them to the object's moving object record.
#include "app/vehicle_sync_bindings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "app/scene_object_bindings.h"
#include "client/core/object_loader_queues.h"
#include "client/core/own_moves.h"
#include "client/core/scene_queues.h"
#include "client/core/scene_step_hooks.h"
#include "foundation/bytes.h"
#include "scene/moving_objects.h"
#include "scene/movement/vehicle_move_record.h"
#include "scene/objects_in_view.h"
#include "scene/resources/resource_cache.h"
#include "tests/client/core/fake_client_io.h"
#include "transport/job_types.h"

namespace tavrin::test {
namespace {

void run_frames() {
  do run_update_objects_in_view();
  while (object_records_waiting() > 0);
}

// EVENT_TYPE_VEHICLE_MOVED of driver 12 for vehicle 900 in area (3, 4):
// the head and the meaningful part of the record.
std::vector<uint8_t> vehicle_moved(const vehicle_move_record& record) {
  std::vector<uint8_t> job(12 + vehicle_move_sent_size(record.data()));
  put_u32le(job.data(), EVENT_TYPE_VEHICLE_MOVED);
  put_u16le(job.data() + 4, 12);
  job[6] = 3, job[7] = 4;
  put_u32le(job.data() + 8, 900);
  std::copy(record.begin(), record.begin() + (job.size() - 12), job.begin() + 12);
  return job;
}

TEST(VehicleSyncBindings, AnotherDriversRecordReachesTheMovingObjectRecord) {
  fake_client_io io;
  fake_io_scope scope{io};
  reset_channel0_state();
  take_object_queue();
  take_vehicle_records();
  bind_scene_objects_in_view();
  bind_vehicle_sync();
  resource_request_hooks requests;
  requests.request = [](uint8_t, uint8_t, const uint8_t*, uint8_t) {};
  requests.cancel = [](uint8_t, uint8_t, const uint8_t*) {};
  create_scene_resources({}, requests);

  const loader_area area{3, 4};
  const uint8_t key[9] = {};
  put_object_area_enters(area, 4, key);
  uint8_t row[loader_page0_size] = {}, parts[loader_parts_size] = {}, oash[loader_oash_size] = {};
  row[cached_object_x] = area.x, row[cached_object_x + 1] = area.y;
  put_u16le(row + cached_object_nr, 2);
  put_u32le(row + cached_object_id, 900);
  row[cached_object_part_count] = 1;
  std::fill(parts + cached_part_mesh_sign, parts + cached_part_mesh_sign + 16, uint8_t(9));
  put_object_one_object(row, parts, oash);

  local_position place;
  place.x = 1234, place.y = 50, place.z = 4321, place.area_x = 3, place.area_z = 4;
  const vehicle_mesh_rotation wheel[1] = {};
  const vehicle_move_record moved = build_vehicle_move_record(place, 1, quat{0, 0, 0, 1}, wheel);
  const std::vector<uint8_t> job = vehicle_moved(moved);
  ASSERT_EQ(treat_event_vehicle_moved(0, 3, job.data(), uint32_t(job.size())), 0);
  run_frames();

  const uint16_t key_area = uint16_t(3 | (4 << 8));
  moving_object_record* record = find_moving_object(900);
  ASSERT_NE(record, nullptr);
  ASSERT_TRUE(record->vehicle);
  EXPECT_EQ(record->vehicle->record, moved);
  EXPECT_EQ(find_area_in_view(key_area)->moving_object_count, 1);
  EXPECT_FLOAT_EQ(find_area_in_view(key_area)->slots[2].parts[0].placement.m[12], 1234.0f);

  // The driver stops: the client core queues the empty record.
  const vehicle_move_record stopped{};
  const std::vector<uint8_t> stop = vehicle_moved(stopped);
  ASSERT_EQ(treat_event_vehicle_moved(0, 3, stop.data(), uint32_t(stop.size())), 0);
  run_frames();
  EXPECT_FALSE(find_moving_object(900)->vehicle);
  EXPECT_EQ(find_area_in_view(key_area)->moving_object_count, 0);

  reset_objects_in_view();
  free_scene_resources();
  set_client_object_step_hooks({});
  set_objects_side_hooks({});
  reset_channel0_state();
}

}  // namespace
}  // namespace tavrin::test
