// A driven vehicle's move records over the real transport: a script seats
// client A on a vehicle object and gives it the controls; the client core
// of this process sends A's records (built by hand, as the vehicle step
// builds them) through A's connection and repeats the last one until the
// server acknowledges it; client B's vehicle events go through the same
// client core's handler and the objects in view's queue (kind 13) into B's
// moving object record, which ends at A's last sent place.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "script/compiler/compiler.h"
#include "server/core/tables/layout_object4.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/world/container_references.h"
#include "server/world/containers.h"
#include "tests/app/vehicle_sync_wire_client.h"
#include "tests/server/world/world_wire_fixture.h"
#include "tests/support/world_client.h"
#include "transport/job_types.h"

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

class VehicleSyncOverTheWire : public WorldOverTheWire {
 protected:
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

  // Jobs the client core put go out on A's connection; the vehicle moves
  // among them.
  size_t send_from_a(const std::vector<test::job_bytes>& jobs) {
    size_t moves = 0;
    for (const test::job_bytes& job : jobs) {
      a_.send(0, job);
      moves += get_u32le(job.data()) == REQUEST_TYPE_MY_VEHICLE_MOVE;
      last_sent_ = job;
    }
    return moves;
  }
  // One job of B's channel 0 (or a time-out) through B's client side.
  void pump_b(uint32_t ms) {
    const std::vector<uint8_t> job = b_.receive(0, ms);
    moved_events_ += job.size() >= 4 && get_u32le(job.data()) == EVENT_TYPE_VEHICLE_MOVED;
    const test::job_bytes ack = client_.received_by_b(job);
    if (!ack.empty()) b_.send(0, ack);
  }

  test::vehicle_sync_client_side client_;
  test::job_bytes last_sent_;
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

  // A drives: one record after another, each sent at once (22 + 8 x 5
  // bytes).
  constexpr uint32_t record_count = 15;
  for (uint32_t i = 0; i < record_count; ++i) {
    ASSERT_EQ(send_from_a(client_.drive(i, vehicle_object)), 1u) << "record " << i;
    EXPECT_EQ(last_sent_.size(), 62u);
    pump_b(20);
  }
  const uint32_t last = record_count - 1;

  // B's moving object record ends at A's last place.
  for (int i = 0; i < 3000; ++i) {
    const double apart = client_.b_distance_to(last, vehicle_object);
    if (apart >= 0 && apart <= 10.0) break;
    pump_b(100);
  }
  const double apart = client_.b_distance_to(last, vehicle_object);
  EXPECT_GE(apart, 0.0) << server_.trace_of_this_start();
  EXPECT_LE(apart, 10.0);
  EXPECT_GE(moved_events_, 1u);
  EXPECT_EQ(client_.b_rotation_count(vehicle_object), 5u);

  // Unacknowledged, the last record is repeated 3000 ms after its send.
  EXPECT_TRUE(client_.pending());
  const test::job_bytes sent_last = last_sent_;
  ASSERT_EQ(send_from_a(client_.resend_after(3000)), 1u);
  EXPECT_EQ(last_sent_, sent_last);

  // The server's acknowledgement of the last record ends the repeats.
  bool acknowledged = false;
  for (int i = 0; i < 500 && !acknowledged; ++i) {
    const std::vector<uint8_t> ack = a_.receive_type(0, EVENT_TYPE_MY_VEHICLE_MOVE_ACK);
    ASSERT_EQ(ack.size(), 8u) << server_.trace_of_this_start();
    client_.acknowledge(ack);
    acknowledged = get_u32le(ack.data() + 4) == client_.checksum_of(last);
  }
  ASSERT_TRUE(acknowledged);
  EXPECT_FALSE(client_.pending());
  EXPECT_EQ(send_from_a(client_.resend_after(10000)), 0u);
}

}  // namespace
}  // namespace tavrin
