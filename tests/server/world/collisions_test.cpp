// Collision reports of drivers: one table of reporter, drivers and hidden
// flags to the script events queued.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/dispatched_job.h"
#include "server/core/server_hooks.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/world/collisions.h"
#include "server/world/vehicle_control.h"
#include "transport/job_types.h"
#include "world_fixture.h"

namespace tavrin::test {
namespace {

constexpr uint32_t vehicle_a = 50, vehicle_b = 51, thing = 60;
constexpr uint32_t value = 0x3F800000;  // 1.0f, passed on as it came
// Stands for the other id when an event's data is not 24 bytes long, so an expected row can state
// that no second party was sent.
constexpr uint32_t no_other = 0xFFFFFFFF;

// One queued event: the object, the event, the first byte of the user's
// signature, the first byte of the signature in the data, the other id.
struct queued {
  uint32_t object, event;
  uint8_t user, data_signature;
  uint32_t other;
  bool operator==(const queued&) const = default;
};

// Shared between the hooks and the test body. The event hook appends here, and the table test
// clears it before each row so that a row is compared with its own events.
std::vector<queued> events;
uint8_t last_user = 0;

// Keeps the first signature byte of the user whose domain is looked up. The event hook pairs it
// with the next event, so the collision code has to do this lookup before queuing; otherwise the
// event would show the user of an earlier one.
int8_t note_user(const uint8_t signature[16], uint16_t) {
  last_user = signature[0];
  return 0;
}
bool takes_every_event(uint32_t, const uint8_t*) { return true; }
uint32_t no_queued_event(const uint8_t*) { return 0; }
void count_nothing(uint8_t*) {}
// Reads the event data as a 16-byte signature, the reported value at 16 and, when the length is
// 24, the other object's id at 20. The value is checked here, for each event, so the expected rows
// need not carry it.
bool record_event(const uint8_t* item, uint32_t event, uint32_t length, const uint8_t* data, bool,
                  bool) {
  EXPECT_EQ(get_u32le(data + 16), value);
  events.push_back({get_u32le(item + item_object_id), event, last_user, data[0],
                    length == 24 ? get_u32le(data + 20) : no_other});
  return true;
}

enum kind { avatar_hit, vehicle_hit, object_hit };

struct report {
  const char* name;
  kind what;
  uint32_t reporter;
  int32_t driver_a, driver_b;  // slots driving vehicles 50 and 51, -1 none
  uint32_t hidden_mask;        // bit n: slot n is hidden
  uint32_t avatar;             // the slot hit (avatar reports)
  bool granted = true;
  std::vector<queued> expected;
};

// Replaces the server hooks that queue script events with the recorders above and puts two
// vehicles and one object into area (5, 5).
class CollisionsTest : public WorldDatabaseTest {
 protected:
  void SetUp() override {
    WorldDatabaseTest::SetUp();
    // The copy has to be taken before the assignments below, since TearDown writes it back for the
    // tests that follow.
    saved_ = core_hooks();
    core_hooks().find_domain_of_area = note_user;
    core_hooks().queue_event_for_item = takes_every_event;
    core_hooks().count_queued_script_events = no_queued_event;
    core_hooks().count_script_event = count_nothing;
    core_hooks().queue_script_event = record_event;
    events.clear();
    // Slot s gets a signature starting with 0x10 + s, so a byte such as 0x13 in an expected event
    // points to slot 3.
    for (uint32_t s = 1; s <= 4; ++s) log_in(s, uint8_t(0x10 + s));
    // Each object also gets an item row of type script in the running state, under the same id, so
    // there is a script to receive its events.
    for (uint32_t id : {vehicle_a, vehicle_b, thing}) {
      put_object(object_record(make_area(5, 5), uint16_t(id), id));
      uint8_t item[item_row_size] = {};
      put_u32le(item + item_object_id, id);
      item[item_type] = item_type_script;
      item[item_state] = item_state_running;
      ASSERT_EQ(db_insert(server_tables[table_object_item2], item, sizeof item), 0);
    }
  }
  void TearDown() override {
    core_hooks() = saved_;
    // Vehicle control is kept per session slot, so it is released for the whole range and not just
    // for the slots that logged in.
    for (uint32_t s = 0; s < session_count; ++s) release_vehicle_control(s);
    WorldDatabaseTest::TearDown();
  }
  // Writes the control record of a slot directly, without a request. A negative slot means that
  // the vehicle has no driver, and nothing is written.
  static void drive(int32_t slot, uint32_t vehicle, bool granted) {
    if (slot < 0) return;
    vehicle_control& c = vehicle_control_of(uint32_t(slot));
    c.driving = true;
    c.control_granted = granted;
    c.vehicle_id = vehicle;
  }

 private:
  server_hooks saved_;
};

// The signature in an event belongs to the other party where that party is a user: when slot 1 in
// vehicle 50 meets slot 2 in vehicle 51, vehicle 50 hears 0x12 and vehicle 51 hears 0x11. A thing
// has no user, so both events of an object hit carry the driver's 0x11.
TEST_F(CollisionsTest, OnlyVisibleDriversReportAndEveryPartyHearsOfIt) {
  const report reports[] = {
      {"driver hits an avatar", avatar_hit, 1, 1, -1, 0, 3, true,
       {{vehicle_a, 18, 0x13, 0x13, no_other}}},
      {"a passenger reports it", avatar_hit, 2, 1, -1, 0, 3, true, {}},
      {"the avatar hit is hidden", avatar_hit, 1, 1, -1, 1u << 3, 3, true, {}},
      {"the driver is hidden", avatar_hit, 1, 1, -1, 1u << 1, 3, true, {}},
      {"the avatar hit is not logged in", avatar_hit, 1, 1, -1, 0, 9, true, {}},
      {"nobody drives", avatar_hit, 1, -1, -1, 0, 3, true, {}},
      {"control not granted", avatar_hit, 1, 1, -1, 0, 3, false, {}},
      {"driver of A reports two vehicles", vehicle_hit, 1, 1, 2, 0, 0, true,
       {{vehicle_a, 19, 0x12, 0x12, vehicle_b}, {vehicle_b, 19, 0x11, 0x11, vehicle_a}}},
      {"driver of B reports two vehicles", vehicle_hit, 2, 1, 2, 0, 0, true,
       {{vehicle_a, 19, 0x12, 0x12, vehicle_b}, {vehicle_b, 19, 0x11, 0x11, vehicle_a}}},
      {"a third session reports two vehicles", vehicle_hit, 3, 1, 2, 0, 0, true, {}},
      {"B has no driver", vehicle_hit, 1, 1, -1, 0, 0, true, {}},
      {"the driver of B is hidden", vehicle_hit, 1, 1, 2, 1u << 2, 0, true, {}},
      {"driver hits an object", object_hit, 1, 1, -1, 0, 0, true,
       {{vehicle_a, 22, 0x11, 0x11, thing}, {thing, 22, 0x11, 0x11, vehicle_a}}},
      {"another session reports the object", object_hit, 2, 1, 2, 0, 0, true, {}},
      {"hidden driver hits an object", object_hit, 1, 1, -1, 1u << 1, 0, true, {}},
  };
  for (const report& r : reports) {
    SCOPED_TRACE(r.name);
    events.clear();
    // Drivers of the previous row would otherwise still hold their vehicles, and a row with -1
    // would not be free of drivers.
    for (uint32_t s = 0; s < session_count; ++s) release_vehicle_control(s);
    drive(r.driver_a, vehicle_a, r.granted);
    drive(r.driver_b, vehicle_b, r.granted);
    // Writes the flag for set and clear bits alike, which also undoes the previous row. With a
    // mask of 1u << 3, slot 3 gets 1 and slots 1, 2 and 4 get 0.
    for (uint32_t s = 1; s <= 4; ++s)
      session_of(s).set_u8(session_admin_flags + admin_flag_hidden, (r.hidden_mask >> s) & 1);
    // The three requests share one layout: type at 0, the reporter's vehicle at 4, what was hit at
    // 8 (a slot for avatars, an object id otherwise) and the value at 12.
    uint8_t job[16] = {};
    put_u32le(job + 12, value);
    int32_t rc = 0;
    switch (r.what) {
      case avatar_hit:
        put_u32le(job, REQUEST_TYPE_VEHICLE_AVATAR_COLLISION);
        put_u32le(job + 4, vehicle_a);
        put_u32le(job + 8, r.avatar);
        rc = treat_request_vehicle_avatar_collision(6, r.reporter, job);
        break;
      case vehicle_hit:
        put_u32le(job, REQUEST_TYPE_VEHICLE_VEHICLE_COLLISION);
        put_u32le(job + 4, vehicle_a);
        put_u32le(job + 8, vehicle_b);
        rc = treat_request_vehicle_vehicle_collision(6, r.reporter, job);
        break;
      case object_hit:
        put_u32le(job, REQUEST_TYPE_VEHICLE_OBJECT_COLLISION);
        put_u32le(job + 4, vehicle_a);
        put_u32le(job + 8, thing);
        rc = treat_request_vehicle_object_collision(6, r.reporter, job);
        break;
    }
    // An ignored report also returns 0; it differs from an accepted one just by the empty event
    // list.
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(events, r.expected);
  }
}

// Goes through the dispatcher instead of calling the handlers. Slot 9 is outside the 1 to 4 logged
// in by SetUp, so the result is -1 for the three types.
TEST_F(CollisionsTest, ReportsOfSessionsNotLoggedInDisconnect) {
  uint8_t job[16] = {};
  for (uint32_t type : {REQUEST_TYPE_VEHICLE_AVATAR_COLLISION, REQUEST_TYPE_VEHICLE_VEHICLE_COLLISION,
                        REQUEST_TYPE_VEHICLE_OBJECT_COLLISION}) {
    put_u32le(job, type);
    EXPECT_EQ(test::dispatched_result(9, job, sizeof job), -1) << type;
  }
}

TEST_F(CollisionsTest, TheDriverIsTheFirstValidSessionWithControl) {
  drive(3, vehicle_a, false);  // driving without control
  drive(9, vehicle_a, true);   // not logged in
  drive(4, vehicle_a, true);
  // Control is given to slot 2 last, yet slot 2 is the one found: the choice follows slot numbers,
  // not the order in which control was given.
  drive(2, vehicle_a, true);
  vehicle_driver d = find_vehicle_driver(vehicle_a);
  ASSERT_TRUE(d.found);
  EXPECT_EQ(d.slot, 2u);
  EXPECT_EQ(d.signature[0], 0x12);
  EXPECT_FALSE(find_vehicle_driver(vehicle_b).found);
}

}  // namespace
}  // namespace tavrin::test
