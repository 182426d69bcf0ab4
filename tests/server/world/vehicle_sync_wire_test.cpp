// A driven vehicle's move records over the real transport: a script seats
// client A on a vehicle object and gives it the controls; the client core
// of this process sends A's records (built by hand, as the vehicle step
// builds them) through A's connection and repeats the last one until the
// server acknowledges it; client B's vehicle events go through the same
// client core's handler and the objects in view's queue (kind 13) into B's
// moving object record, which ends at A's last sent place.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "app/scene_object_bindings.h"
#include "app/vehicle_sync_bindings.h"
#include "client/core/own_moves.h"
#include "client/core/scene_queues.h"
#include "foundation/bytes.h"
#include "script/compiler/compiler.h"
#include "server/core/tables/layout_object4.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/world/container_references.h"
#include "server/world/containers.h"
#include "scene/moving_objects.h"
#include "scene/movement/vehicle_sync.h"
#include "scene/objects_in_view.h"
#include "tests/client/core/fake_client_io.h"
#include "tests/support/world_client.h"
#include "transport/job_types.h"
#include "world_wire_fixture.h"

namespace tavrin {
namespace {

constexpr uint32_t vehicle_object = 800;
constexpr char seats_and_hands_over[] =
    "vehicle_parameters p; vector v; bool s;\n"
    "event touch() {\n"
    "  key k = touched_avatar();\n"
    "  p.active = true; p.mass = 500.0; p.nb_wheels = 4; p.tyre_radius = 0.3;\n"
    "  p.dimensions[0] = 2.0; p.dimensions[1] = 4.0; p.dimensions[2] = 1.5;\n"
    "  s = sit(1, v, v, k);\n"
    "  control_vehicle(p, k);\n"
    "}\n";

std::vector<uint8_t> avatar_move(uint32_t x) {
  std::vector<uint8_t> job(52, 0);
  put_u32le(job.data(), REQUEST_TYPE_MY_AVATAR_MOVE);
  put_u32le(job.data() + 4, x);
  put_u32le(job.data() + 8, uint32_t(row_y) << 24);
  put_u32le(job.data() + 40, x);
  put_u32le(job.data() + 44, uint32_t(row_y) << 24);
  return job;
}

std::vector<uint8_t> touch(uint32_t object_id) {
  std::vector<uint8_t> job(33, 0);
  put_u32le(job.data(), REQUEST_TYPE_EVENT_TOUCH);
  put_u32le(job.data() + 4, object_id);
  return job;
}

// The place of record i: 200 mm further east each time, with four wheels
// turning.
vehicle_move_record driven_record(uint32_t i) {
  local_position place;
  place.x = 3000.0f + 200.0f * float(i);
  place.y = 500.0f;
  place.z = 2000.0f;
  place.area_x = first_x;
  place.area_z = row_y;
  vehicle_mesh_rotation wheels[4];
  for (vehicle_mesh_rotation& wheel : wheels) quat_from_angles(0, 0.3 * i, 0, wheel.rotation);
  return build_vehicle_move_record(place, 1, quat{0, 0, 0, 1}, wheels);
}

// Millimetres between two 24.8 positions of one area.
double mm_between(const uint32_t a[3], const uint32_t b[3]) {
  double sum = 0;
  for (int i = 0; i < 3; ++i) {
    const double d = (double(int64_t(a[i]) - int64_t(b[i]))) / 256.0;
    sum += d * d;
  }
  return std::sqrt(sum);
}

class VehicleSyncOverTheWire : public WorldOverTheWire {
 protected:
  void SetUp() override {
    WorldOverTheWire::SetUp();
    reset_channel0_state();
    take_vehicle_records();
    bind_scene_objects_in_view();
    vehicle_sync_hooks sync;
    sync.enabled = [] { return true; };
    set_vehicle_sync_hooks(sync);
  }
  void TearDown() override {
    reset_objects_in_view();
    set_objects_side_hooks({});
    set_vehicle_sync_hooks({});
    reset_channel0_state();
    WorldOverTheWire::TearDown();
  }

  // The vehicle object (one mesh part, for the seat) with a running script.
  static void plant_vehicle(const std::string& text) {
    uint8_t record[object_row_size] = {};
    record[object_x] = first_x;
    record[object_y] = row_y;
    record[object_exists] = 1;
    put_u16le(record + object_nr, 1);
    put_u32le(record + object_row_id, vehicle_object);
    record[object_mesh_part_count] = 1;
    ASSERT_EQ(db_insert(server_tables[table_object4], record, sizeof record), 0);
    const std::u16string source(text.begin(), text.end());
    std::vector<uint8_t> source_bytes(2 * source.size());
    for (size_t i = 0; i < source.size(); ++i) put_u16le(&source_bytes[2 * i], source[i]);
    const std::vector<uint8_t> source_signature = signature_of(source_bytes);
    store_container(4, source_signature.data(), 0, uint32_t(source_bytes.size()), source_bytes.data());
    update_server_container_references(4, source_signature.data(), true);
    char error_line[script::compile_error_line_size] = {};
    std::unique_ptr<script::compiled_script> image;
    ASSERT_EQ(script::compile_script(source + u'\0', error_line, nullptr, 0, nullptr, &image), 0) << error_line;
    const std::vector<uint8_t> code_signature = signature_of(image->bytes);
    store_container(5, code_signature.data(), 0, uint32_t(image->bytes.size()), image->bytes.data());
    update_server_container_references(5, code_signature.data(), true);
    uint8_t item[item_row_size] = {};
    put_u32le(item + item_object_id, vehicle_object);
    put_u32le(item + item_number, 1);
    item[item_type] = item_type_script;
    item[item_state] = item_state_running;
    std::snprintf(reinterpret_cast<char*>(item + item_name), 32, "vehicle script");
    std::memcpy(item + item_content, source_signature.data(), 16);
    std::memcpy(item + item_code, code_signature.data(), 16);
    ASSERT_EQ(db_insert(server_tables[table_object_item2], item, sizeof item), 0);
  }

  // What the client core put since the last call goes out on A's
  // connection; the number of vehicle moves among it.
  size_t forward_to_a() {
    size_t moves = 0;
    for (; forwarded_ < io_.puts.size(); ++forwarded_) {
      const put_record& put = io_.puts[forwarded_];
      a_.send(put.channel, put.job);
      moves += get_u32le(put.job.data()) == REQUEST_TYPE_MY_VEHICLE_MOVE;
    }
    return moves;
  }

  // B's channel 0 for a while: vehicle events go to the client core's
  // handler and are acknowledged, then the objects in view apply them.
  void pump_b(uint32_t ms) {
    std::vector<uint8_t> job = b_.receive(0, ms);
    if (job.size() >= 12 && get_u32le(job.data()) == EVENT_TYPE_VEHICLE_MOVED) {
      ++moved_events_;
      ASSERT_EQ(treat_event_vehicle_moved(0, 0, job.data(), uint32_t(job.size())), 0);
      uint8_t padded[vehicle_move_record_size] = {};
      std::memcpy(padded, job.data() + 12, job.size() - 12);
      std::vector<uint8_t> ack(10);
      put_u32le(ack.data(), REQUEST_TYPE_VEHICLE_MOVED_ACK);
      put_u16le(ack.data() + 4, get_u16le(job.data() + 4));
      put_u32le(ack.data() + 6, vehicle_move_checksum(padded));
      b_.send(0, ack);
    }
    do update_objects_in_view();
    while (object_records_waiting() > 0);
  }

  fake_client_io io_;
  fake_io_scope scope_{io_};
  size_t forwarded_ = 0;
  uint32_t moved_events_ = 0;
  test::world_client a_, b_;
};

TEST_F(VehicleSyncOverTheWire, BFollowsAsDrivenRecordsAndAsResendsStopAtTheAcknowledgement) {
  start();
  server_.stop();
  plant_domain();
  ASSERT_EQ(open_server_database((folder_ / server_database_file).string()), 0);
  {
    server_transaction transaction;
    plant_vehicle(seats_and_hands_over);
  }
  close_server_database();
  start();
  log_in(a_, *builder_account_);
  log_in(b_, *watcher_account_);
  a_.send(0, avatar_move(uint32_t(first_x) << 24 | 2000u << 8));
  b_.send(0, avatar_move(uint32_t(first_x) << 24 | 6000u << 8));

  // The script seats A and gives it the controls.
  a_.send(2, touch(vehicle_object));
  const std::vector<uint8_t> control = a_.receive_type(2, EVENT_TYPE_CONTROL_VEHICLE);
  ASSERT_EQ(control.size(), 948u) << server_.trace_of_this_start();
  EXPECT_EQ(control[4], 1) << "an active record";

  // A drives: one record after another, each sent at once.
  constexpr uint32_t record_count = 15;
  for (uint32_t i = 0; i < record_count; ++i) {
    send_vehicle_move(driven_record(i), vehicle_object);
    ASSERT_EQ(forward_to_a(), 1u) << "record " << i;
    EXPECT_EQ(io_.puts.back().job.size(), 22u + 8u * 5u);
    io_.now += 200;
    pump_b(20);
  }
  const vehicle_move_record last = driven_record(record_count - 1);
  uint32_t last_place[3];
  vehicle_move_position(last.data(), last_place);

  // B's moving object record ends at A's last place.
  double apart = 1e9;
  for (int i = 0; i < 3000 && apart > 10.0; ++i) {
    pump_b(100);
    const moving_object_record* record = find_moving_object(vehicle_object);
    if (!record || !record->vehicle) continue;
    uint32_t place[3];
    vehicle_move_position(record->vehicle->record.data(), place);
    apart = mm_between(place, last_place);
  }
  EXPECT_LE(apart, 10.0) << server_.trace_of_this_start();
  EXPECT_GE(moved_events_, 1u);
  EXPECT_EQ(find_moving_object(vehicle_object)->vehicle->record[vehicle_move_at::count], 5);

  // Unacknowledged, the last record is repeated 3000 ms after its send.
  EXPECT_TRUE(own_vehicle_move().pending);
  io_.now += 3000;
  resend_own_vehicle_move();
  ASSERT_EQ(forward_to_a(), 1u);
  EXPECT_EQ(io_.puts.back().job, io_.puts[io_.puts.size() - 2].job);

  // The server's acknowledgement of the last record ends the repeats.
  const uint32_t wanted = vehicle_move_checksum(last.data());
  bool acknowledged = false;
  for (int i = 0; i < 500 && !acknowledged; ++i) {
    const std::vector<uint8_t> ack = a_.receive_type(0, EVENT_TYPE_MY_VEHICLE_MOVE_ACK);
    ASSERT_EQ(ack.size(), 8u) << server_.trace_of_this_start();
    treat_event_my_vehicle_move_ack(0, 0, ack.data(), uint32_t(ack.size()));
    acknowledged = get_u32le(ack.data() + 4) == wanted;
  }
  ASSERT_TRUE(acknowledged);
  EXPECT_FALSE(own_vehicle_move().pending);
  io_.now += 10000;
  resend_own_vehicle_move();
  EXPECT_EQ(forward_to_a(), 0u);
}

}  // namespace
}  // namespace tavrin
