// A driven vehicle's move records over the real transport: a script seats
// client A on a vehicle object and gives it the controls; the client core
// of this process sends A's records (built by hand, as the vehicle step
// builds them) through A's connection and repeats the last one until the
// server acknowledges it; client B's vehicle events go through the same
// client core's handler and the objects in view's queue (kind 13) into B's
// moving object record, which ends at A's last sent place.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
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
#include "tests/app/vehicle_drive_wire_client.h"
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


// The same world, with the real vehicle step driving: the script's record
// is a four-wheeled car whose engine is on the throttle axis (the Up key).
constexpr char seats_and_hands_over_a_car[] =
    "vehicle_parameters p; vector v; bool s;\n"
    "event touch() {\n"
    "  key k = touched_avatar();\n"
    "  p.active = true; p.mass = 1000.0; p.max_speed = 100.0; p.nb_wheels = 4; p.tyre_radius = 0.4;\n"
    "  p.dimensions[0] = 2.0; p.dimensions[1] = 4.0; p.dimensions[2] = 1.5;\n"
    "  p.left_to_right_wheel_distance = 1.6; p.axis_to_axis_distance = 2.5;\n"
    "  p.key_direction = 1; p.key_engine = 2;\n"
    "  p.engine_force_on_road = 0.2; p.spring_force = 4.0; p.spring_damping = 0.2;\n"
    "  p.forward_slowdown = -1.0; p.turning_slowdown = -1.0;\n"
    "  s = sit(1, v, v, k);\n"
    "  control_vehicle(p, k);\n"
    "}\n";

// Millimetres between the 24.8 world words of two places.
double apart_mm(const std::array<uint32_t, 3>& a, const std::array<uint32_t, 3>& b) {
  double sum = 0;
  for (int k = 0; k < 3; ++k) {
    const double d = double(int64_t(a[size_t(k)]) - int64_t(b[size_t(k)])) / 256.0;
    sum += d * d;
  }
  return std::sqrt(sum);
}

std::array<uint32_t, 3> sent_place(const test::job_bytes& my_vehicle_move) {
  return {get_u32le(my_vehicle_move.data() + 8), get_u32le(my_vehicle_move.data() + 12),
          get_u32le(my_vehicle_move.data() + 16)};
}

class VehicleDriveOverTheWire : public VehicleSyncOverTheWire {
 protected:
  // A's jobs of one frame go out on its connection; B's channel 0 is read
  // and acknowledged meanwhile, its vehicle events kept for later.
  void carry_from_a(uint8_t channel, const test::job_bytes& job) {
    a_.send(channel, job);
    if (channel != 0 || get_u32le(job.data()) != REQUEST_TYPE_MY_VEHICLE_MOVE) return;
    ++moves_sent_;
    if (first_move_.empty()) first_move_ = job;
    last_move_ = job;
    keep_b(20);
  }
  void keep_b(uint32_t ms) {
    const std::vector<uint8_t> job = b_.receive(0, ms);
    const test::job_bytes ack = test::vehicle_drive_client_side::b_acknowledgement_of(job);
    if (ack.empty()) return;
    b_.send(0, ack);
    kept_for_b_.push_back(job);
  }
  // A's channel 2 until the controls arrive, each job through A's handlers.
  bool seat_a() {
    for (int i = 0; i < 200; ++i) {
      const std::vector<uint8_t> job = a_.receive(2, 100);
      if (job.size() < 4) continue;
      const uint32_t type = get_u32le(job.data());
      if (type == EVENT_TYPE_SIT || type == EVENT_TYPE_CONTROL_VEHICLE) drive_.received_by_a(job);
      if (type == EVENT_TYPE_CONTROL_VEHICLE) return true;
    }
    return false;
  }

  test::vehicle_drive_client_side drive_;
  test::job_bytes first_move_, last_move_;
  std::vector<test::job_bytes> kept_for_b_;
  uint32_t moves_sent_ = 0;
};

TEST_F(VehicleDriveOverTheWire, BFollowsTheVehicleStepsRecordsAndAsResendsStopAtTheAcknowledgement) {
  start();
  server_.stop();
  plant_domain();
  ASSERT_EQ(open_server_database((folder_ / server_database_file).string()), 0);
  {
    server_transaction transaction;
    plant_vehicle(seats_and_hands_over_a_car);
  }
  close_server_database();
  start();
  log_in(a_, *builder_account_);
  log_in(b_, *watcher_account_);
  a_.send(0, avatar_move(uint32_t(first_x) << 24 | 2000u << 8));
  b_.send(0, avatar_move(uint32_t(first_x) << 24 | 6000u << 8));
  drive_.show_vehicle(vehicle_object, first_x, row_y, 3000.0f, 1100.0f, 2000.0f);

  // The script seats A and gives it the controls.
  a_.send(2, touch(vehicle_object));
  ASSERT_TRUE(seat_a()) << server_.trace_of_this_start();
  ASSERT_TRUE(drive_.driving());

  // A drives forward for 3 s of its clock, in frames of 20 ms.
  drive_.drive_forward(3000, 20, [this](uint8_t channel, const test::job_bytes& job) { carry_from_a(channel, job); });
  ASSERT_GT(moves_sent_, 2u);
  EXPECT_GT(apart_mm(sent_place(first_move_), sent_place(last_move_)), 300.0) << "the car went forward";
  EXPECT_FALSE(kept_for_b_.empty()) << "the server relayed A's records to B";
  const std::array<uint32_t, 3> last_place = sent_place(last_move_);

  // B's side starts from nothing: the vehicle events it kept go through the
  // client core's handler and the object queue (kind 13).
  drive_.forget_own_vehicle();
  for (const test::job_bytes& job : kept_for_b_) drive_.received_by_b(job);
  std::array<uint32_t, 3> seen{};
  for (int i = 0; i < 3000; ++i) {
    if (drive_.b_place_of(vehicle_object, seen) && apart_mm(seen, last_place) <= 10.0) break;
    const std::vector<uint8_t> job = b_.receive(0, 100);
    const test::job_bytes ack = drive_.received_by_b(job);
    if (!ack.empty()) b_.send(0, ack);
  }
  ASSERT_TRUE(drive_.b_place_of(vehicle_object, seen)) << server_.trace_of_this_start();
  EXPECT_LE(apart_mm(seen, last_place), 10.0);

  // Unacknowledged, A's last record is repeated 3000 ms after its send.
  const uint32_t last_check = drive_.pending_check();
  ASSERT_TRUE(drive_.pending());
  const std::vector<test::job_bytes> again = drive_.resend_after(3000);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0], last_move_);
  a_.send(0, again[0]);

  // The server's acknowledgement of the last record ends the repeats.
  for (int i = 0; i < 1000 && drive_.pending(); ++i) {
    const std::vector<uint8_t> ack = a_.receive_type(0, EVENT_TYPE_MY_VEHICLE_MOVE_ACK);
    ASSERT_EQ(ack.size(), 8u) << server_.trace_of_this_start();
    drive_.acknowledge(ack);
  }
  EXPECT_FALSE(drive_.pending());
  EXPECT_EQ(drive_.pending_check(), last_check);
  EXPECT_TRUE(drive_.resend_after(10000).empty());
}

}  // namespace
}  // namespace tavrin
