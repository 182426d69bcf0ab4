// The vehicle relay under a fake tick: report sizes, the driver's
// acknowledgement, the schedule by distance, the 3 s resend, range entry
// and exit, drivers that stop or leave, riders, the storage hand-off and
// the pushes. The receivers of a driver come from a table of the test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

#include "tests/support/dispatched_job.h"
#include "foundation/crypto/adler32.h"
#include "server/core/dispatch.h"
#include "server/world/move_ack_queue.h"
#include "server/world/pushes.h"
#include "server/world/relay_records.h"
#include "server/world/vehicle_control.h"
#include "server/world/vehicle_relay.h"
#include "server/world/vehicle_send_queues.h"
#include "server/world/vehicle_storage.h"
#include "server/world/world_bindings.h"
#include "tests/server/core/trace_capture.h"
#include "transport/job_types.h"
#include "world_fixture.h"

namespace tavrin::test {
namespace {

using bytes = std::vector<uint8_t>;

// The slot that drives in these tests. Jobs carry session_id(driver), not the bare slot.
constexpr uint32_t driver = 1;
constexpr uint32_t vehicle = 700;
constexpr uint16_t vehicle_area = 0x0A0B;

// The receivers of each driver slot, as the move relay would list them.
std::map<uint32_t, std::vector<relay_neighbour>> ranges;
// The second argument is ignored. A slot without an entry gets an empty list, so its reports reach
// nobody.
std::vector<relay_neighbour> ranged_receivers(uint32_t slot, uint32_t) { return ranges[slot]; }

// A report's record: n orientations, a state byte, bytes from a seed.
bytes vehicle_state(uint8_t n, uint8_t state, uint8_t seed) {
  // The record has its full 270 bytes, 14 + 8 * 32, whatever n is. Bytes after the last
  // orientation stay zero: n = 2 fills bytes 14 to 29. The count byte keeps n as given, even above
  // 32, while the filling stops at 32 so that it cannot run past the end.
  bytes record(vehicle_record_size, 0);
  for (uint32_t i = 0; i < 12; ++i) record[i] = uint8_t(seed + i);
  record[vehicle_record_state] = state;
  record[vehicle_record_count] = n;
  for (uint32_t i = 0; i < 8u * std::min<uint32_t>(n, 32); ++i)
    record[14 + i] = uint8_t(seed * 3 + i);
  return record;
}

// Sends just the used part of the record after the 8-byte head: 30 bytes for one orientation, 278
// for 32. Counts above 32 are cut to 32 here but stay in the count byte.
bytes report_job(uint32_t vehicle_id, const bytes& record) {
  const uint32_t n = std::min<uint32_t>(record[vehicle_record_count], 32);
  bytes job(8 + 14 + 8 * n);
  put_u32le(job.data(), REQUEST_TYPE_MY_VEHICLE_MOVE);
  put_u32le(job.data() + 4, vehicle_id);
  std::memcpy(job.data() + 8, record.data(), job.size() - 8);
  return job;
}

// The sum covers the padded 270 bytes, not the shorter form that travels in a job, so both ends
// have to pad with zeros before they compare.
uint32_t checksum_of(const bytes& record) {
  uint32_t sum = adler32_start;
  adler32_update(sum, record.data(), vehicle_record_size);
  return sum;
}

// Logs in slots 1 to 6 and lets slot 1 drive vehicle 700. Tests set the fake tick with at(), feed
// reports through the dispatcher, run the periodic tasks by hand and take the resulting events out
// of io.sent. Slots above 6 are not logged in, which some cases rely on.
class VehicleRelayTest : public WorldDatabaseTest {
 protected:
  void SetUp() override {
    WorldDatabaseTest::SetUp();
    fresh_relay();
    set_vehicle_neighbour_source(ranged_receivers);
    for (uint32_t s = 1; s <= 6; ++s) log_in(s, uint8_t(0x10 + s));
    drive(driver, vehicle);
  }
  void TearDown() override {
    set_vehicle_neighbour_source(nullptr);
    fresh_relay();
    WorldDatabaseTest::TearDown();
  }
  // The relay, the storage hand-off and the control state outlive a single test, so they are
  // emptied both before and after it. Tests with several cases call this per case too; as it also
  // clears the receivers and releases control, they have to call drive() and fill ranges again.
  void fresh_relay() {
    ranges.clear();
    reset_vehicle_relay();
    reset_vehicle_storage();
    for (uint32_t s = 0; s < 64; ++s) {
      drop_pending_acks(s);
      release_vehicle_control(s);
      relay_record(s) = {};
    }
  }

 public:
  // Writes the control state directly, without a request for control.
  static void drive(uint32_t slot, uint32_t id) {
    vehicle_control& c = vehicle_control_of(slot);
    c.driving = c.control_granted = true;
    c.vehicle_id = id;
    c.vehicle_area = vehicle_area;
  }
  // Goes through the dispatcher, so the login check runs before the handler: a slot that is not
  // logged in gives -1.
  int32_t report(const bytes& record, uint32_t from = driver, uint32_t id = vehicle) {
    return test::dispatched_result(from, report_job(id, record));
  }
  // Calls the handler directly. The 10 bytes are the type, the driver's 16-bit session id and the
  // checksum of the record received.
  void acknowledge(uint32_t from, uint16_t driver_id, uint32_t checksum) {
    uint8_t job[10];
    put_u32le(job, REQUEST_TYPE_VEHICLE_MOVED_ACK);
    put_u16le(job + 4, driver_id);
    put_u32le(job + 6, checksum);
    treat_request_vehicle_moved_ack(0, from, job);
  }
  // Sets the tick and nothing more; timed work happens when run_tasks is called.
  void at(uint32_t tick) { io.now = tick; }
  // One pass of the three periodic tasks at the current tick.
  void run_tasks() {
    send_vehicle_move_acks();
    resend_vehicle_moves();
    send_due_vehicle_moves();
  }
  // The EVENT_TYPE_VEHICLE_MOVED jobs sent to a session, taken out.
  std::vector<bytes> moved_to(uint32_t session) {
    std::vector<bytes> out;
    // Matching events are erased as they are collected, so a second call returns just what was
    // sent since the first. Acknowledgements to the driver and jobs for other sessions stay in
    // io.sent.
    for (auto it = io.sent.begin(); it != io.sent.end();) {
      if (it->session == session && it->channel == 0 &&
          get_u32le(it->job.data()) == EVENT_TYPE_VEHICLE_MOVED) {
        out.push_back(it->job);
        it = io.sent.erase(it);
      } else {
        ++it;
      }
    }
    return out;
  }
  // The record an event carries, padded to 270 bytes.
  static bytes record_in(const bytes& event) {
    // The 12 bytes before the record are the type, the driver's session id, the area and the
    // vehicle id. An event of 34 bytes thus carries 22 bytes of record, 14 plus one orientation.
    bytes record(vehicle_record_size, 0);
    std::memcpy(record.data(), event.data() + 12, event.size() - 12);
    return record;
  }
};

// An event is 4 bytes longer than its request, since its head adds the driver's id and the area:
// 30 becomes 34 and 278 becomes 282. A count of 0 is accepted and relayed.
TEST_F(VehicleRelayTest, ReportSizesAndTheCountLimit) {
  struct size_case {
    uint8_t n;
    uint32_t request_size;
    int32_t result;
    uint32_t event_size;  // 0: nothing relayed
  };
  const size_case cases[] = {
      {1, 30, 0, 34},
      {32, 278, 0, 282},
      {0, 22, 0, 26},
      {33, 278, -1, 0},  // the request fits, its event would not
      {255, 278, -1, 0},
  };
  dispatch_table table;
  bind_world_rows(table);
  for (const size_case& c : cases) {
    SCOPED_TRACE(int(c.n));
    fresh_relay();
    drive(driver, vehicle);
    ranges[driver] = {{2, 1}};
    io.sent.clear();
    bytes record = vehicle_state(c.n, 1, 9);
    // Counts 33 and 255 arrive in 278 bytes, the same size as the valid count 32, so the count
    // byte is what sets them apart.
    bytes job = report_job(vehicle, record);
    job.resize(c.request_size, 0);
    const dispatch_outcome out = handle_job(table, 0, driver, job.data(), uint32_t(job.size()));
    EXPECT_EQ(out.result, c.result);
    const std::vector<bytes> events = moved_to(2);
    if (c.event_size == 0) {
      EXPECT_TRUE(events.empty());
      // A refused report leaves no trace: no acknowledgement is queued and nothing is handed to
      // storage.
      EXPECT_EQ(vehicle_move_acks().size(), 0u);
      EXPECT_FALSE(changed_vehicles_have_data());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    const bytes& e = events[0];
    ASSERT_EQ(e.size(), c.event_size);
    EXPECT_EQ(get_u16le(e.data() + 4), session_id(driver));
    EXPECT_EQ(get_u16le(e.data() + 6), vehicle_area);
    EXPECT_EQ(get_u32le(e.data() + 8), vehicle);
    EXPECT_EQ(record_in(e), record);
    ASSERT_EQ(vehicle_move_acks().size(), 1u);
    EXPECT_EQ(vehicle_move_acks().at(0).checksum, checksum_of(record));
  }
}

// The right size is 10 bytes. Other sizes give result 0 without a handler call, and the session
// stays connected.
TEST_F(VehicleRelayTest, AWrongSizedReceiverAcknowledgementIsDroppedQuietly) {
  dispatch_table table;
  bind_world_rows(table);
  for (uint32_t size : {9u, 11u, 4u}) {
    bytes job(size, 0);
    put_u32le(job.data(), REQUEST_TYPE_VEHICLE_MOVED_ACK);
    const dispatch_outcome out = handle_job(table, 0, 2, job.data(), size);
    EXPECT_EQ(out.result, 0) << size;
    EXPECT_FALSE(out.handler_called) << size;
  }
  EXPECT_TRUE(io.disconnects.empty());
}

TEST_F(VehicleRelayTest, TheDriverIsAcknowledgedASecondAfterItsLastReport) {
  at(1000);
  ASSERT_EQ(report(vehicle_state(2, 1, 5)), 0);
  at(1500);
  const bytes latest = vehicle_state(2, 1, 6);
  ASSERT_EQ(report(latest), 0);
  // A report for a vehicle the session does not drive is ignored but
  // still acknowledged.
  const bytes other = vehicle_state(2, 1, 7);
  ASSERT_EQ(report(other, 3, vehicle), 0);
  EXPECT_EQ(changed_vehicle_entries().size(), 1u);
  io.sent.clear();
  // The second counts from the later report: 1500 + 1000 = 2500. The report of tick 1000 gets no
  // acknowledgement of its own, as the newer one took its place.
  at(2499);
  run_tasks();
  EXPECT_TRUE(io.sent.empty());
  at(2500);
  run_tasks();
  ASSERT_EQ(io.sent.size(), 2u);
  for (const sent_job& j : io.sent) {
    EXPECT_EQ(j.channel, 0);
    ASSERT_EQ(j.job.size(), 8u);
    EXPECT_EQ(get_u32le(j.job.data()), EVENT_TYPE_MY_VEHICLE_MOVE_ACK);
  }
  EXPECT_EQ(io.sent[0].session, driver);
  // The acknowledgement carries the checksum of the latest record, which tells the driver which
  // report arrived.
  EXPECT_EQ(get_u32le(io.sent[0].job.data() + 4), checksum_of(latest));
  EXPECT_EQ(io.sent[1].session, 3u);
  EXPECT_EQ(get_u32le(io.sent[1].job.data() + 4), checksum_of(other));
  EXPECT_EQ(report(latest, 40), -1);  // not logged in
}

// To stop the resending, an acknowledgement has to match in receiver, driver and checksum. Each
// failing case below has one of these wrong or sends no acknowledgement at all.
TEST_F(VehicleRelayTest, UnacknowledgedStatesAreSentAgainAfterThreeSeconds) {
  struct ack_case {
    const char* name;
    uint32_t from;
    bool right_driver, right_checksum;
    bool resent;
  };
  const ack_case cases[] = {
      {"no acknowledgement", 0, false, false, true},
      {"acknowledged", 2, true, true, false},
      {"wrong checksum", 2, true, false, true},
      {"another driver", 2, false, true, true},
      {"another receiver", 3, true, true, true},
  };
  for (const ack_case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_relay();
    drive(driver, vehicle);
    ranges[driver] = {{2, 30}};
    at(5000);
    const bytes record = vehicle_state(3, 2, 11);
    ASSERT_EQ(report(record), 0);
    // Distance 30 is near enough for an immediate send. Taking that event out here means that
    // later calls of moved_to see resends alone.
    ASSERT_EQ(moved_to(2).size(), 1u);
    if (c.from != 0)
      acknowledge(c.from, uint16_t(session_id(driver) + (c.right_driver ? 0 : 1)),
                  checksum_of(record) + (c.right_checksum ? 0 : 1));
    // The state went out at 5000, so it is due again at 8000, and one tick earlier nothing may be
    // sent.
    at(7999);
    run_tasks();
    EXPECT_TRUE(moved_to(2).empty());
    at(8000);
    run_tasks();
    const std::vector<bytes> again = moved_to(2);
    ASSERT_EQ(again.size(), c.resent ? 1u : 0u);
    if (!c.resent) continue;
    EXPECT_EQ(record_in(again[0]), record);
    // The resend starts a new wait of 3000 ticks, so the next one is due at 11000.
    at(11000);  // and again, as long as nobody answers
    run_tasks();
    EXPECT_EQ(moved_to(2).size(), 1u);
  }
}

TEST_F(VehicleRelayTest, NearReceiversGetStatesFirstAndNewerStatesSupersedeWaitingOnes) {
  // Also across the wrap of the 32-bit tick.
  for (uint32_t start : {1000u, 0xFFFFFF00u}) {
    SCOPED_TRACE(start);
    fresh_relay();
    drive(driver, vehicle);
    ranges[driver] = {{4, 40}, {3, 300}, {2, 1000}};
    at(start);
    const bytes first = vehicle_state(2, 1, 20);
    ASSERT_EQ(report(first), 0);
    EXPECT_EQ(moved_to(4).size(), 1u);  // within 60 units: at once
    at(start + 100);
    const bytes second = vehicle_state(2, 3, 21);
    ASSERT_EQ(report(second), 0);
    // Receiver 4 already had the first: the second goes out at once too;
    // 3 waited until start + 240, now start + 115; 2 until start + 940,
    // now start + 290.
    ASSERT_EQ(moved_to(4).size(), 1u);
    // Still two entries after two reports: the newer state replaced the waiting one of receivers 3
    // and 2 instead of queueing behind it.
    EXPECT_EQ(scheduled_vehicle_sends(), 2u);
    // The waits after the second report, sent at start + 100, are 15 and 190 ticks. These numbers
    // fit a quarter of the distance less 60: 300 / 4 - 60 = 15 and 1000 / 4 - 60 = 190.
    const std::pair<uint32_t, uint32_t> dues[] = {{3, 115}, {2, 290}};
    for (auto [receiver, due] : dues) {
      at(start + due - 1);
      run_tasks();
      EXPECT_TRUE(moved_to(receiver).empty()) << receiver;
      at(start + due);
      run_tasks();
      const std::vector<bytes> got = moved_to(receiver);
      ASSERT_EQ(got.size(), 1u) << receiver;
      EXPECT_EQ(record_in(got[0]), second);
    }
    EXPECT_EQ(scheduled_vehicle_sends(), 0u);
    // One resend waits per receiver. Receiver 4 got both states, but the second took the place of
    // the first.
    EXPECT_EQ(vehicle_resends_waiting(), 3u);
  }
}

// The receiver list stays empty here, so what reaches session 5 comes from the two direct calls
// and not from the report.
TEST_F(VehicleRelayTest, EnteringAndLeavingTheRangeSendTheVehicleAndTheEmptyRecord) {
  const uint16_t id = session_id(driver);
  send_vehicle_to_receiver(id, 5, 0);  // no vehicle in the relay yet
  send_vehicle_gone(id, 5, 0);
  EXPECT_TRUE(moved_to(5).empty());

  const bytes record = vehicle_state(4, 1, 30);
  ASSERT_EQ(report(record), 0);
  send_vehicle_to_receiver(id, 5, 10);
  std::vector<bytes> got = moved_to(5);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(record_in(got[0]), record);

  send_vehicle_gone(id, 5, 10);
  got = moved_to(5);
  ASSERT_EQ(got.size(), 1u);
  // 12 bytes of head and 14 of record, with a count of 0 and no orientations. The head still names
  // the vehicle, so the receiver knows which one is gone.
  ASSERT_EQ(got[0].size(), 26u);
  EXPECT_EQ(get_u32le(got[0].data() + 8), vehicle);
  EXPECT_EQ(record_in(got[0]), bytes(vehicle_record_size, 0));
  // Only the empty record waits for an acknowledgement.
  EXPECT_EQ(vehicle_resends_waiting(), 1u);
}

TEST_F(VehicleRelayTest, ADriverWhoStopsOrLeavesSendsTheEmptyRecordToItsReceivers) {
  // The object is stored once for both rounds, so stopping has to be tried first: leaving clears
  // the flag that the first round expects to find set.
  bytes object = object_record(make_area(3, 3), 1, vehicle);
  object[object_vehicle] = 1;
  put_object(object);
  for (bool leaves : {false, true}) {  // the object's vehicle flag goes only on leaving
    SCOPED_TRACE(leaves ? "leaves" : "stops");
    fresh_relay();
    drive(driver, vehicle);
    ranges[driver] = {{2, 20}, {3, 500}};
    ASSERT_EQ(report(vehicle_state(2, 1, 40)), 0);
    // Drops the hand-off of the report, so the entries checked below stem from the stop or the
    // leave alone.
    reset_vehicle_storage();
    io.sent.clear();
    // Receiver 3 still waits for the state; then the driver goes.
    {
      server_transaction t;
      leaves ? leave_vehicle_relay(driver) : stop_driving(driver);
    }
    // 500 ticks are enough for receiver 3 at distance 500, whose sends may be scheduled rather
    // than immediate.
    at(io.now + 500);
    run_tasks();
    for (uint32_t receiver : {2u, 3u}) {
      const std::vector<bytes> got = moved_to(receiver);
      ASSERT_FALSE(got.empty()) << receiver;
      // What counts is the last event: an older state arriving after the empty record would bring
      // the vehicle back for that receiver.
      EXPECT_EQ(got.back().size(), 26u) << receiver;
      EXPECT_EQ(get_u32le(got.back().data() + 8), vehicle);
    }
    EXPECT_FALSE(vehicle_control_of(driver).driving);
    const std::vector<handed_over_vehicle> changed = changed_vehicle_entries();
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].vehicle_id, vehicle);
    // Storage gets the zeroed record as a change of state and no moving entry, because a record
    // without orientations gives no place.
    EXPECT_EQ(changed[0].record, vehicle_record{});
    EXPECT_TRUE(moving_vehicle_entries().empty());
    bytes row = object_record(0, 0, vehicle);
    ASSERT_TRUE(find_row(server_tables[table_object4], row.data(), row.size(), search_equal,
                         "id"));
    EXPECT_EQ(row[object_vehicle], leaves ? 0 : 1);
    // Later reports of the former driver are not relayed.
    ASSERT_EQ(report(vehicle_state(2, 1, 41)), 0);
    EXPECT_TRUE(moved_to(2).empty());
  }
}

// Leaving has to clear both places where a receiver can be held: the schedule for 2, which is far
// away, and the resend list for 3, which was served at once. Neither drives, so the driver keeps
// its vehicle.
TEST_F(VehicleRelayTest, AReceiverThatLeavesIsForgotten) {
  ranges[driver] = {{2, 900}, {3, 20}};
  ASSERT_EQ(report(vehicle_state(2, 1, 50)), 0);
  EXPECT_EQ(scheduled_vehicle_sends(), 1u);   // 2 waits
  EXPECT_EQ(vehicle_resends_waiting(), 1u);   // 3 got it
  leave_vehicle_relay(2);
  leave_vehicle_relay(3);
  EXPECT_EQ(scheduled_vehicle_sends(), 0u);
  EXPECT_EQ(vehicle_resends_waiting(), 0u);
  EXPECT_TRUE(vehicle_control_of(driver).driving);
}

// A slot learns the place if its move record names this vehicle as carrier and it is the driver or
// one of the driver's receivers. Slot 3 names another carrier and slot 4 is not in range, so both
// stay at 0.
TEST_F(VehicleRelayTest, RidersOfTheVehicleLearnItsPlace) {
  ranges[driver] = {{2, 20}, {3, 20}};
  put_u32le(relay_record(driver).move + move_carrier_id, vehicle);
  put_u32le(relay_record(2).move + move_carrier_id, vehicle);
  put_u32le(relay_record(3).move + move_carrier_id, vehicle + 1);
  put_u32le(relay_record(4).move + move_carrier_id, vehicle);  // rides, but out of range
  const bytes record = vehicle_state(3, 1, 60);
  ASSERT_EQ(report(record), 0);
  for (uint32_t slot : {driver, 2u}) {
    const session_relay_record& r = relay_record(slot);
    EXPECT_EQ(r.vehicle_id, vehicle) << slot;
    // The position is compared as raw 32-bit words, since the seed bytes are not chosen to be
    // meaningful floats.
    for (uint32_t axis = 0; axis < 3; ++axis)
      EXPECT_EQ(r.vehicle_position[axis], get_u32le(record.data() + 4 * axis)) << slot;
    // The head is the first orientation of the record, the 8 bytes from offset 14.
    EXPECT_EQ(0, std::memcmp(r.vehicle_head, record.data() + 14, 8)) << slot;
  }
  for (uint32_t slot : {3u, 4u}) EXPECT_EQ(relay_record(slot).vehicle_id, 0u) << slot;
}

// A report counts as moving if it has at least one orientation, and as changed if its state byte
// differs from that of the report before. The two are independent, so a report can be both or
// neither.
TEST_F(VehicleRelayTest, EveryPlacingReportIsStoredAndStateChangesAreMarked) {
  struct step {
    uint8_t n, state;
    bool moving, changed;
  };
  const step steps[] = {
      {2, 1, true, true},    // the first report
      {3, 1, true, false},   // same state
      {3, 4, true, true},    // the state changed
      {0, 4, false, false},  // no place, same state
      {0, 5, false, true},   // no place, new state
  };
  uint8_t seed = 70;
  for (const step& s : steps) {
    SCOPED_TRACE(int(seed));
    // Empties the hand-off between steps but not the relay, which has to remember the last state
    // for the next step to be judged against it.
    reset_vehicle_storage();
    // The seed rises with each step, so the position differs even where the state does not; a new
    // position alone must not mark a change.
    const bytes record = vehicle_state(s.n, s.state, seed++);
    ASSERT_EQ(report(record), 0);
    const auto moving = moving_vehicle_entries();
    const auto changed = changed_vehicle_entries();
    ASSERT_EQ(moving.size(), s.moving ? 1u : 0u);
    ASSERT_EQ(changed.size(), s.changed ? 1u : 0u);
    EXPECT_EQ(moving_vehicles_have_data(), s.moving);
    EXPECT_EQ(changed_vehicles_have_data(), s.changed);
    for (const auto* entries : {&moving, &changed}) {
      for (const handed_over_vehicle& e : *entries) {
        EXPECT_EQ(e.vehicle_id, vehicle);
        EXPECT_EQ(e.driver, session_id(driver));
        EXPECT_EQ(bytes(e.record.begin(), e.record.end()), record);
      }
    }
  }
}

// A vehicle push names the vehicle and goes to whoever drives it; an avatar push names the target
// itself. Being hidden stops the pusher's avatar pushes but not its vehicle pushes. A refused push
// still returns 0.
TEST_F(VehicleRelayTest, PushesReachTheirTargetUnlessHiddenInvalidOrNotFinite) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct push_case {
    const char* name;
    bool vehicle_push;
    uint32_t target;  // slot, or the vehicle id
    float bad;        // a value put in the middle of the vectors
    bool hidden_pusher;
    int32_t expect_to;  // receiving slot, -1 none
  };
  const push_case cases[] = {
      {"avatar", false, 3, 0.5f, false, 3},
      {"avatar, hidden pusher", false, 3, 0.5f, true, -1},
      {"avatar not logged in", false, 40, 0.5f, false, -1},
      {"avatar, NaN", false, 3, nan, false, -1},
      {"avatar, infinity", false, 3, -inf, false, -1},
      {"vehicle", true, vehicle, 0.5f, false, int32_t(driver)},
      {"vehicle, hidden pusher", true, vehicle, 0.5f, true, int32_t(driver)},
      {"vehicle without driver", true, vehicle + 1, 0.5f, false, -1},
      {"vehicle, NaN", true, vehicle, nan, false, -1},
  };
  for (const push_case& c : cases) {
    SCOPED_TRACE(c.name);
    io.sent.clear();
    session_of(2).set_u8(session_admin_flags + admin_flag_hidden, c.hidden_pusher);
    uint8_t job[32] = {};
    uint32_t bits;
    // Copies the bit pattern, because a numeric conversion would not carry NaN or infinity over.
    std::memcpy(&bits, &c.bad, 4);
    trace_capture trace;
    int32_t rc = 0;
    if (c.vehicle_push) {
      put_u32le(job, REQUEST_TYPE_PUSH_VEHICLE);
      put_u32le(job + 4, c.target);
      // 0x3F000000 is 0.5f and the following patterns are the next larger floats, so the six
      // values are finite and all different. Offset 20 below then replaces the fourth of them.
      for (uint32_t i = 0; i < 6; ++i) put_u32le(job + 8 + 4 * i, 0x3F000000u + i);
      put_u32le(job + 20, bits);
      rc = treat_request_push_vehicle(0, 2, job);
    } else {
      put_u32le(job, REQUEST_TYPE_PUSH_AVATAR);
      put_u16le(job + 4, uint16_t(c.target));
      for (uint32_t i = 0; i < 3; ++i) put_u32le(job + 6 + 4 * i, 0x3F000000u + i);
      put_u32le(job + 10, bits);
      rc = treat_request_push_avatar(0, 2, job);
    }
    EXPECT_EQ(rc, 0);
    // The trace line has to appear exactly for NaN and infinity; the other refusals, such as a
    // hidden pusher, must not produce it.
    EXPECT_EQ(std::isfinite(c.bad), trace.text().find("not a finite") == std::string::npos);
    if (c.expect_to < 0) {
      EXPECT_TRUE(io.sent.empty());
      continue;
    }
    ASSERT_EQ(io.sent.size(), 1u);
    const sent_job& e = io.sent[0];
    EXPECT_EQ(e.channel, 0);
    EXPECT_EQ(e.session, uint32_t(c.expect_to));
    if (c.vehicle_push) {
      // The type and the six floats. The vehicle id is left out, as the job goes to the driver of
      // that vehicle.
      ASSERT_EQ(e.job.size(), 28u);
      EXPECT_EQ(get_u32le(e.job.data()), EVENT_TYPE_PUSH_VEHICLE);
      EXPECT_EQ(0, std::memcmp(e.job.data() + 4, job + 8, 24));
    } else {
      // 4 bytes of type, the pusher's 16-byte signature, the 12-byte vector and a final byte of 1.
      ASSERT_EQ(e.job.size(), 33u);
      EXPECT_EQ(get_u32le(e.job.data()), EVENT_TYPE_PUSH_AVATAR);
      EXPECT_EQ(0, std::memcmp(e.job.data() + 4, session_of(2).at(session_signature), 16));
      EXPECT_EQ(0, std::memcmp(e.job.data() + 20, job + 6, 12));
      EXPECT_EQ(e.job[32], 1);
    }
  }
  session_of(2).set_u8(session_admin_flags + admin_flag_hidden, 0);
  // A connection that is not logged in is dropped before either handler.
  uint8_t job[32] = {};
  put_u32le(job, REQUEST_TYPE_PUSH_AVATAR);
  // 18 and 32 are the full sizes of the two requests, 4 + 2 + 12 and 4 + 4 + 24, so the refusal is
  // due to the missing login and not to the length.
  EXPECT_EQ(test::dispatched_result(40, job, 18), -1);
  put_u32le(job, REQUEST_TYPE_PUSH_VEHICLE);
  EXPECT_EQ(test::dispatched_result(40, job, 32), -1);
}

// The schedule keeps one entry per driver and receiver, so six puts leave four entries. With this
// start, now + 5 lies before the wrap and now + 100 is tick 84, yet the former has to come out
// first.
TEST(VehicleSendSchedule, EqualDuesKeepTheOrderInWhichTheyWerePut) {
  vehicle_send_schedule schedule;
  const uint32_t now = 0xFFFFFFF0u;  // dues on both sides of the wrap
  auto send_to = [](uint32_t receiver) {
    vehicle_send s;
    s.driver = 7;
    s.receiver = receiver;
    return s;
  };
  schedule.put(send_to(1), now + 100);
  schedule.put(send_to(2), now + 100);
  schedule.put(send_to(3), now + 100);
  schedule.put(send_to(4), now + 5);
  schedule.put(send_to(2), now + 100);  // replaced, same due: keeps its place
  schedule.put(send_to(3), now + 5);    // earlier: after the entry already there
  std::vector<uint32_t> order;
  vehicle_send out;
  EXPECT_FALSE(schedule.take_due(now + 4, out));
  while (schedule.take_due(now + 100, out)) order.push_back(out.receiver);
  // At now + 5 receiver 4 was put before 3 moved there; at now + 100 receiver 1 precedes 2, whose
  // repeated put did not send it to the back.
  EXPECT_EQ(order, (std::vector<uint32_t>{4, 3, 1, 2}));
  EXPECT_EQ(schedule.size(), 0u);
}

}  // namespace
}  // namespace tavrin::test
