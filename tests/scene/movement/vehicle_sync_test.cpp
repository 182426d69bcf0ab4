// Vehicle move records: their bytes, their sending through the client core
// (recording transport, fake clock) and their application through the
// object queue's kind 13 to the moving object records, the areas' moving
// object counts and the slots that show the vehicle.
#include "scene/movement/vehicle_sync.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "client/core/own_moves.h"
#include "foundation/bytes.h"
#include "foundation/crypto/adler32.h"
#include "scene/moving_objects.h"
#include "scene/movement/part_transforms.h"
#include "scene/object_map.h"
#include "scene/objects_in_view.h"
#include "scene/resources/resource_cache.h"
#include "tests/client/core/fake_client_io.h"
#include "tests/scene/loader_record_builder.h"
#include "transport/job_types.h"

namespace tavrin::test {
namespace {

constexpr uint32_t vehicle_id = 900;
// B is the eastern neighbour of A, so one place has coordinates in both that differ by 65536 mm.
const uint16_t A = area_of(3, 4), B = area_of(4, 4);
const quat identity{0, 0, 0, 1};

std::vector<record> queued;
// Serves as the queue's source of records. The swap empties `queued`, so a record is handed over
// once.
std::vector<record> take_queued() {
  std::vector<record> taken;
  taken.swap(queued);
  return taken;
}

uint64_t packed(const quat& q) {
  uint64_t out = 0;
  pack_rotation(q, out);
  return out;
}

quat heading(double radians) {
  quat q;
  quat_from_heading(radians, q);
  return q;
}

uint32_t adler_of(const uint8_t* bytes, size_t size) {
  uint32_t sum = adler32_start;
  adler32_update(sum, bytes, size);
  return sum;
}

record entered(uint16_t area, uint32_t count) {
  record r = kind_and_area(0, area);
  put_u32(r, count);
  for (int i = 0; i < 9; ++i) r.push_back(0);
  return r;
}
record left(uint16_t area) { return kind_and_area(12, area); }

// Object `id` in slot `number` of the area at (east, up, north), unturned,
// with `parts` mesh parts (meshes named, each part unturned, part k at k
// metres east of the object).
record loaded(uint16_t area, uint16_t number, uint32_t id, uint16_t east, uint16_t up, uint16_t north,
              uint8_t parts = 1) {
  // The record is its kind followed by three blocks of fixed size. The part block keeps its full
  // size however many parts are used, and the rest stays zero.
  record r;
  put_u32(r, 5);
  std::vector<uint8_t> row(loader_page0_size, 0), part_bytes(loader_parts_size, 0), oash(loader_oash_size, 0);
  put_u16le(&row[cached_object_x], area);
  put_u16le(&row[cached_object_nr], number);
  put_u32le(&row[cached_object_id], id);
  put_u16le(&row[cached_object_position], east);
  put_u16le(&row[cached_object_position + 2], up);
  put_u16le(&row[cached_object_position + 4], north);
  put_u64le(&row[cached_object_rotation], packed(identity));
  row[cached_object_part_count] = parts;
  for (uint8_t k = 0; k < parts; ++k) {
    uint8_t* p = &part_bytes[k * cached_part_size];
    put_u16le(p, uint16_t(1000 * k));
    put_u64le(p + cached_part_rotation, packed(identity));
    // Every part gets its own non-zero mesh name, 16 bytes of 0x40 + k.
    std::fill(p + cached_part_mesh_sign, p + cached_part_mesh_sign + 16, uint8_t(0x40 + k));
  }
  r.insert(r.end(), row.begin(), row.end());
  r.insert(r.end(), part_bytes.begin(), part_bytes.end());
  r.insert(r.end(), oash.begin(), oash.end());
  return r;
}

record kind13(uint32_t id, const vehicle_move_record& move) {
  record r;
  put_u32(r, record_vehicle_move);
  put_u32(r, id);
  r.insert(r.end(), move.begin(), move.end());
  return r;
}

local_position place(float x, float y, float z, uint8_t area_x = 3, uint8_t area_z = 4, int8_t level = 0) {
  local_position p;
  p.x = x;
  p.y = y;
  p.z = z;
  p.area_x = area_x;
  p.area_z = area_z;
  p.level = level;
  return p;
}

// A record of the place with `meshes` rotating meshes turned by 0.25 rad
// each; the last one a marker when asked.
vehicle_move_record moved_to(const local_position& at, uint32_t meshes = 0, bool last_marker = false,
                             const quat& body = identity, uint8_t state = 0) {
  std::vector<vehicle_mesh_rotation> rotations(meshes);
  // Mesh k is turned by 0.25 x (k + 1), that is 0.25, 0.5, 0.75 and so on. Different angles make a
  // mix-up in the order visible.
  for (uint32_t k = 0; k < meshes; ++k) rotations[k].rotation = heading(0.25 * (k + 1));
  if (meshes && last_marker) rotations.back().marker = true;
  return build_vehicle_move_record(at, state, body, rotations);
}

// All bytes are zero, so the rotation count is 0: the record that says the vehicle has stopped.
const vehicle_move_record stopped{};

class VehicleSync : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_channel0_state();
    queued.clear();
    resource_gpu_hooks gpu;
    gpu.create_vertex_buffer = [](const uint8_t*, int32_t, bool) { return uint64_t(7); };
    gpu.release_vertex_buffer = [](uint64_t) {};
    resource_request_hooks requests;
    // Requests go nowhere, so no mesh data arrives and the tests see placements only.
    requests.request = [](uint8_t, uint8_t, const uint8_t*, uint8_t) {};
    requests.cancel = [](uint8_t, uint8_t, const uint8_t*) {};
    create_scene_resources(gpu, requests);
    objects_side_hooks objects;
    objects.take_records = take_queued;
    objects.apply_vehicle_record = [](uint32_t id, const uint8_t* r) { apply_vehicle_record(id, r, false); };
    set_objects_side_hooks(objects);
    vehicle_sync_hooks sync;
    sync.enabled = [] { return true; };
    set_vehicle_sync_hooks(sync);
  }
  void TearDown() override {
    reset_objects_in_view();
    free_scene_resources();
    set_objects_side_hooks({});
    set_vehicle_sync_hooks({});
    reset_channel0_state();
  }

  // Queues the records and runs frames until all are applied.
  static void apply(std::vector<record> records) {
    for (record& r : records) queued.push_back(std::move(r));
    // The records lie in `queued` until a frame fetches them, so one frame has to run before the
    // number of waiting records means anything.
    do update_objects_in_view();
    while (object_records_waiting() > 0);
  }
  static int32_t count_of(uint16_t area) {
    const area_in_view* element = find_area_in_view(area);
    // An area out of view gives -100, which cannot be mistaken for a real count of 0 or 1.
    return element ? element->moving_object_count : -100;
  }
  // The area has to be in view, since the result of the search is used unchecked; a missing slot
  // number throws.
  static object_slot& slot_of(uint16_t area, uint16_t number) { return find_area_in_view(area)->slots.at(number); }
  std::vector<std::vector<uint8_t>> sent() const { return io_.jobs_of(REQUEST_TYPE_MY_VEHICLE_MOVE); }
  static void acknowledge(uint32_t checksum) {
    uint8_t job[8];
    put_u32le(job, EVENT_TYPE_MY_VEHICLE_MOVE_ACK);
    put_u32le(job + 4, checksum);
    treat_event_my_vehicle_move_ack(0, 3, job, sizeof job);
  }

  // The order of these two members matters: the scope refers to the io object, so it is built
  // after it and destroyed before it.
  fake_client_io io_;
  fake_io_scope scope_{io_};
};

TEST_F(VehicleSync, TheRecordBytes) {
  const vehicle_move_record r = moved_to(place(1000.5f, 200.25f, 3000.75f), 3, true, heading(1.0), 0x05);
  // Worked by hand: east (3 << 24) + 1000.5 x 256, north (4 << 24) +
  // 3000.75 x 256, up 200.25 x 256.
  EXPECT_EQ(get_u32le(&r[0]), (3u << 24) + 256128u);
  EXPECT_EQ(get_u32le(&r[4]), (4u << 24) + 768192u);
  EXPECT_EQ(get_u32le(&r[8]), 51264u);
  EXPECT_EQ(r[12], 0x05);
  // The count is the body's rotation plus three meshes. Each takes 8 bytes from offset 14 on, so
  // the used part ends at 14 + 4 x 8 = 46.
  EXPECT_EQ(r[13], 4);
  EXPECT_EQ(get_u64le(&r[14]), packed(heading(1.0)));
  EXPECT_EQ(get_u64le(&r[22]), packed(heading(0.25)));
  EXPECT_EQ(get_u64le(&r[30]), packed(heading(0.5)));
  // The marker flag shares the 64 bits with the packed rotation; the unpacking below still has to
  // return the plain angle.
  EXPECT_EQ(get_u64le(&r[38]), packed(heading(0.75)) | vehicle_marker_bit);
  for (size_t i = 46; i < r.size(); ++i) ASSERT_EQ(r[i], 0) << i;
  EXPECT_TRUE(vehicle_move_marker(r.data(), 3));
  EXPECT_FALSE(vehicle_move_marker(r.data(), 2));
  quat unpacked;
  ASSERT_TRUE(vehicle_move_rotation(r.data(), 3, unpacked));
  EXPECT_NEAR(unpacked.y, heading(0.75).y, 1e-5);

  // The same record from a 24.8 position and the rotations as the vehicle
  // step keeps them; a count of 0 is the empty record.
  const uint32_t position[3] = {get_u32le(&r[0]), get_u32le(&r[4]), get_u32le(&r[8])};
  const quat rotations[4] = {heading(1.0), heading(0.25), heading(0.5), heading(0.75)};
  const bool markers[4] = {false, false, false, true};
  EXPECT_EQ(build_vehicle_move_record(position, 0x05, 4, rotations, markers), r);
  // A count of 0 drops the position and the state byte as well, so that every stop is the same
  // record.
  EXPECT_EQ(build_vehicle_move_record(position, 0x05, 0, rotations, markers), vehicle_move_record{});

  for (int32_t type : {32, 35, -32, -35}) EXPECT_TRUE(is_marker_mesh_type(type)) << type;
  for (int32_t type : {31, 36, -31, -36, 0}) EXPECT_FALSE(is_marker_mesh_type(type)) << type;
}

TEST_F(VehicleSync, ThreeRotatingMeshesSend54BytesWithTheChecksumOverAll270) {
  const vehicle_move_record r = moved_to(place(100, 0, 100), 3);
  send_vehicle_move(r, 700);
  ASSERT_EQ(sent().size(), 1u);
  const std::vector<uint8_t> job = sent()[0];
  // 8 bytes of job type and object id, then the 46 used bytes of the record. The checksum still
  // runs over all 270, so both ends have to fill the tail with zeros to agree.
  ASSERT_EQ(job.size(), 54u);
  EXPECT_EQ(get_u32le(job.data()), 1300u);
  EXPECT_EQ(get_u32le(job.data() + 4), 700u);
  EXPECT_TRUE(std::equal(job.begin() + 8, job.end(), r.begin()));
  EXPECT_EQ(io_.puts.back().channel, 0);
  const own_vehicle_move_state pending = own_vehicle_move();
  EXPECT_TRUE(pending.pending);
  EXPECT_EQ(pending.check, adler_of(r.data(), 270));
  EXPECT_EQ(pending.check, vehicle_move_checksum(r.data()));
  EXPECT_NE(pending.check, adler_of(r.data(), 46)) << "the unused bytes count";

  // Sync off (no session): nothing is sent.
  set_vehicle_sync_hooks({});
  send_vehicle_move(moved_to(place(200, 0, 100), 3), 700);
  EXPECT_EQ(sent().size(), 1u);
}

TEST_F(VehicleSync, OnlyTheLatestOfTwoRecordsStaysPending) {
  const vehicle_move_record first = moved_to(place(100, 0, 100), 1);
  const vehicle_move_record second = moved_to(place(150, 0, 100), 1);
  send_vehicle_move(first, 700);
  io_.now += 1000;
  send_vehicle_move(second, 700);
  ASSERT_EQ(sent().size(), 2u);

  // An acknowledgement is matched by checksum alone, and the pending checksum is now that of the
  // second record.
  acknowledge(vehicle_move_checksum(first.data()));
  EXPECT_TRUE(own_vehicle_move().pending) << "the first's acknowledgement is ignored";
  // The clock stands 3999 ms after the first send and 2999 ms after the second. A wait still
  // counted from the first would already have resent.
  io_.now += 2999;
  resend_own_vehicle_move();
  EXPECT_EQ(sent().size(), 2u) << "3000 ms after the second send, not before";
  io_.now += 1;
  resend_own_vehicle_move();
  ASSERT_EQ(sent().size(), 3u);
  EXPECT_EQ(sent()[2], sent()[1]) << "the second is repeated";

  acknowledge(vehicle_move_checksum(second.data()));
  EXPECT_FALSE(own_vehicle_move().pending);
  io_.now += 10000;
  resend_own_vehicle_move();
  EXPECT_EQ(sent().size(), 3u) << "the resends stop at its acknowledgement";
}

TEST_F(VehicleSync, AVehicleEnteringViewAfterItsFirstRecordAttaches) {
  // No area is in view yet, so the record is kept by object id without any slot to show it.
  apply({kind13(vehicle_id, moved_to(place(5000, 100, 6000), 1))});
  moving_object_record* record = find_moving_object(vehicle_id);
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(record->vehicle);
  EXPECT_TRUE(record->locations.empty());

  apply({entered(A, 4), loaded(A, 2, vehicle_id, 4000, 100, 6000, 2)});
  EXPECT_EQ(slot_of(A, 2).moving, record);
  EXPECT_EQ(record->locations.size(), 1u);
  EXPECT_EQ(count_of(A), 1);
  // The pose is the record's, not the row's.
  uint32_t position[3];
  uint64_t rotation = 0;
  ASSERT_EQ(object_world_pose(vehicle_id, position, rotation), 0);
  // The row said 4000 mm east and the record 5000. Taking the row's place on loading would move
  // the vehicle back.
  EXPECT_EQ(position[0], (3u << 24) + 5000u * 256);

  // The next record places the slot; the count stays at one.
  apply({kind13(vehicle_id, moved_to(place(5100, 100, 6000), 1))});
  EXPECT_EQ(count_of(A), 1);
  EXPECT_FLOAT_EQ(slot_of(A, 2).parts[0].placement.m[12], 5100.0f);
}

TEST_F(VehicleSync, ARecordForAnObjectInViewAttachesAndCountsAtOnce) {
  apply({entered(A, 4), loaded(A, 1, vehicle_id, 1000, 0, 1000)});
  EXPECT_EQ(slot_of(A, 1).moving, nullptr) << "no program, no vehicle state yet";
  apply({kind13(vehicle_id, moved_to(place(1200, 0, 1000), 0))});
  ASSERT_NE(slot_of(A, 1).moving, nullptr);
  EXPECT_EQ(count_of(A), 1);
  // Attaching raises the area's count; a further record for the same vehicle must not raise it
  // again.
  apply({kind13(vehicle_id, moved_to(place(1300, 0, 1000), 0))});
  EXPECT_EQ(count_of(A), 1);
  // Leaving the area takes its count and the record with its last slot.
  apply({left(A)});
  EXPECT_EQ(find_moving_object(vehicle_id), nullptr);
}

TEST_F(VehicleSync, TheEmptyRecordLowersEveryShowingAreaOnceAndThenDoesNothing) {
  // The vehicle's record comes first here, so each slot attaches as it loads and both areas count
  // the vehicle. Where the slots load first, as in the placement test below, only the last loaded
  // one is attached.
  apply({kind13(vehicle_id, moved_to(place(65000, 0, 1000), 0)), entered(A, 4), entered(B, 4),
         loaded(A, 1, vehicle_id, 65000, 0, 1000), loaded(B, 3, vehicle_id, 100, 0, 1000)});
  moving_object_record* record = find_moving_object(vehicle_id);
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->locations.size(), 2u);
  EXPECT_EQ(count_of(A), 1);
  EXPECT_EQ(count_of(B), 1);

  apply({kind13(vehicle_id, stopped)});
  EXPECT_EQ(count_of(A), 0);
  EXPECT_EQ(count_of(B), 0);
  ASSERT_EQ(find_moving_object(vehicle_id), record) << "the slots still show it";
  EXPECT_FALSE(record->vehicle);

  // The counts are lowered when the vehicle state ends, not once for each empty record; otherwise
  // they would go to -1 here.
  apply({kind13(vehicle_id, stopped)});
  EXPECT_EQ(count_of(A), 0);
  EXPECT_EQ(count_of(B), 0);
  EXPECT_EQ(find_moving_object(vehicle_id), record);

  // A vehicle out of view that stops goes with its record.
  apply({kind13(901, moved_to(place(1, 0, 1), 0))});
  ASSERT_NE(find_moving_object(901), nullptr);
  apply({kind13(901, stopped)});
  EXPECT_EQ(find_moving_object(901), nullptr);
  // An empty record for an unknown id must not create an entry either.
  apply({kind13(901, stopped)});
  EXPECT_EQ(find_moving_object(901), nullptr);
}

TEST_F(VehicleSync, TheRecordPlacesTheSlotsAndTurnsMeshPartK) {
  apply({entered(A, 4), entered(B, 4), loaded(A, 1, vehicle_id, 1000, 0, 1000, 2),
         loaded(B, 1, vehicle_id, 1000, 0, 1000, 2)});
  // Both slots show the vehicle; the map points at the last loaded (B).
  apply({kind13(vehicle_id, moved_to(place(2000, 300, 4000), 1, false, heading(0.5)))});
  ASSERT_EQ(find_moving_object(vehicle_id)->locations.size(), 1u);
  object_slot& slot = slot_of(B, 1);
  // In area B = (4, 4) the place in (3, 4) lies one area to the west.
  EXPECT_FLOAT_EQ(slot.parts[0].placement.m[12], 2000.0f - 65536.0f);
  EXPECT_FLOAT_EQ(slot.parts[0].placement.m[13], 300.0f);
  EXPECT_FLOAT_EQ(slot.parts[0].placement.m[14], 4000.0f);
  // Part 1 sits 1000 mm along the body's turned x axis, turned by mesh 1.
  mat4 body;
  quat_to_mat4(heading(0.5), body);
  // m[0] and m[2] are the east and north parts of the turned x axis. For 0.5 rad, m[0] is about
  // 0.878, so part 1 lies some 878 mm east of part 0.
  EXPECT_NEAR(slot.parts[1].placement.m[12], 2000.0f - 65536.0f + 1000.0f * body.m[0], 0.01f);
  EXPECT_NEAR(slot.parts[1].placement.m[14], 4000.0f + 1000.0f * body.m[2], 0.01f);
  quat expected;
  // Both turns are headings, so they add up to 0.75 rad. The comparison uses absolute values
  // because q and -q turn alike.
  quat_mul(heading(0.5), heading(0.25), expected);
  EXPECT_NEAR(std::fabs(slot.parts[1].orientation.y), std::fabs(expected.y), 1e-4);
  EXPECT_NEAR(std::fabs(slot.parts[0].orientation.y), std::fabs(heading(0.5).y), 1e-4);
}

TEST_F(VehicleSync, BadRecordsAreDroppedAndTheVehicleStaysWhereItWas) {
  apply({entered(A, 4), loaded(A, 1, vehicle_id, 1000, 0, 1000)});
  const vehicle_move_record good = moved_to(place(1500, 0, 1000), 0);
  ASSERT_TRUE(apply_vehicle_record(vehicle_id, good.data(), true));
  struct bad_case {
    const char* what;
    uint8_t n;
    size_t length;
  };
  // After the 14 bytes of header, 270 bytes have room for (270 - 14) / 8 = 32 rotations, so 33 is
  // the first count that would read past the end. 278 is the length with one rotation more.
  for (const bad_case& c : {bad_case{"33 rotations", 33, 270}, bad_case{"255 rotations", 255, 270},
                            bad_case{"a short record", 1, 269}, bad_case{"a long record", 1, 278}}) {
    // The place differs from the good one, so a bad record that got through would move the slot
    // away from 1500.
    vehicle_move_record bad = moved_to(place(9000, 0, 9000), 0);
    bad[vehicle_move_at::count] = c.n;
    EXPECT_FALSE(check_received_vehicle_move(bad.data(), c.length)) << c.what;
    // apply_vehicle_record receives no length, so a wrong length can only be caught by the check
    // before it. A wrong count has to be refused by both.
    if (c.length == 270) {
      EXPECT_FALSE(apply_vehicle_record(vehicle_id, bad.data(), false)) << c.what;
    }
    EXPECT_EQ(find_moving_object(vehicle_id)->vehicle->record, good) << c.what;
    EXPECT_FLOAT_EQ(slot_of(A, 1).parts[0].placement.m[12], 1500.0f) << c.what;
  }
  EXPECT_EQ(count_of(A), 1);
}

}  // namespace
}  // namespace tavrin::test
