// Scripts and users: avatar places for scripts (seats resolved on the cached
// carrier), 24.8 places, LISTEN events, dropped pictures, data from the
// inventory and the owner's login and leave, with the script machine's side
// recorded.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/dispatched_job.h"
#include "platform/sync.h"
#include "server/core/server_hooks.h"
#include "server/core/session_rows.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/core/tables/layout_olg2.h"
#include "server/world/dropped_images.h"
#include "server/world/object_pages.h"
#include "server/world/relay_records.h"
#include "server/world/script_events.h"
#include "server/world/script_positions.h"
#include "transport/job_types.h"
#include "world_fixture.h"

namespace tavrin::test {
namespace {

using bytes = std::vector<uint8_t>;

// One event handed to the script machine.
struct queued {
  uint32_t object, item, event;
  bytes data;
  bool operator==(const queued&) const = default;
};

// Shared by the stub hooks and the tests. SetUp empties it, and tests that loop over rows empty it
// again per row, so what it holds comes from the latest call alone.
std::vector<queued> events;
uint32_t counted = 0;
// The rank that user_rank reports whichever user and area are asked about. The tests use 0 for a
// user with a rank and -1 for one with none.
int8_t rank_of_user = 0;

// Event 5 plays the event that a script has no handler for.
bool handles_all_but_5(uint32_t event, const uint8_t*) { return event != 5; }
uint32_t no_queued_event(const uint8_t*) { return 0; }
// Changes only the row in memory. The new count reaches the database only if the code under test
// writes that row back, which counter_of then shows.
void count_in_row(uint8_t* row) {
  ++counted;
  put_u32le(row + item_event_counter_time, get_u32le(row + item_event_counter_time) + 1);
}
// Stands in for the script machine's queue and accepts whatever it is given. A request to queue at
// the front fails the test.
bool record_event(const uint8_t* item, uint32_t event, uint32_t length, const uint8_t* data, bool,
                  bool front) {
  EXPECT_FALSE(front);
  // The bytes are copied, so the record stays valid after the caller's buffer is gone.
  events.push_back({get_u32le(item + item_object_id), get_u32le(item + item_number), event,
                    bytes(data, data + length)});
  return true;
}
int8_t user_rank(const uint8_t*, uint16_t) { return rank_of_user; }

// Replaces the script machine's hooks with the stubs above on top of the world database, so the
// tests see what would be queued without running a script.
class ScriptEventsTest : public WorldDatabaseTest {
 protected:
  void SetUp() override {
    WorldDatabaseTest::SetUp();
    // Must come before the assignments below: the hooks are process-wide, and TearDown puts this
    // copy back for the tests that follow.
    saved_ = core_hooks();
    core_hooks().queue_event_for_item = handles_all_but_5;
    core_hooks().count_queued_script_events = no_queued_event;
    core_hooks().count_script_event = count_in_row;
    core_hooks().queue_script_event = record_event;
    core_hooks().find_domain_of_area = user_rank;
    events.clear();
    counted = 0;
    rank_of_user = 0;
  }
  void TearDown() override {
    core_hooks() = saved_;
    // Relay records outlive a test too. Without this a seat set up in one test would still be
    // there in the next.
    for (uint32_t s = 0; s < 64; ++s) relay_record(s) = session_relay_record{};
    WorldDatabaseTest::TearDown();
  }

  static void put_item(uint32_t object, uint32_t item, uint8_t state, uint8_t type = 4) {
    uint8_t row[item_row_size] = {};
    put_u32le(row + item_object_id, object);
    put_u32le(row + item_number, item);
    row[item_type] = type;
    row[item_state] = state;
    row[item_name] = uint8_t('a' + item);  // names are unique within an object
    ASSERT_EQ(db_insert(server_tables[table_object_item2], row, sizeof row), 0);
  }
  static uint32_t counter_of(uint32_t object, uint32_t item) {
    uint8_t row[item_row_size] = {};
    put_u32le(row + item_object_id, object);
    put_u32le(row + item_number, item);
    EXPECT_TRUE(find_row(server_tables[table_object_item2], row, sizeof row, search_equal, "key1"));
    return get_u32le(row + item_event_counter_time);
  }
  // Makes the user whose signature is 16 times the byte `owner` watched by an item. The flag
  // starts at 7, neither 1 for login nor 0 for leave, so an untouched row can be told from an
  // updated one.
  static void put_watch(uint8_t owner, uint32_t object, uint32_t item) {
    uint8_t row[presence_row_size] = {};
    std::memset(row + presence_signature, owner, 16);
    put_u32le(row + presence_object, object);
    put_u32le(row + presence_item, item);
    row[presence_flag] = 7;
    ASSERT_EQ(db_insert(server_tables[table_olg2], row, sizeof row), 0);
  }
  static uint8_t watch_flag(uint8_t owner, uint32_t object, uint32_t item) {
    uint8_t row[presence_row_size] = {};
    std::memset(row + presence_signature, owner, 16);
    put_u32le(row + presence_object, object);
    put_u32le(row + presence_item, item);
    EXPECT_TRUE(find_row(server_tables[table_olg2], row, sizeof row, search_equal, "ava"));
    return row[presence_flag];
  }

 private:
  server_hooks saved_;
};

// An object whose part 0 stands at (1000, 0, 0) mm, unrotated, and the
// tombstone of a deleted one.
class SeatedPlacesTest : public ScriptEventsTest {
 protected:
  static constexpr uint32_t carrier = 40, deleted_carrier = 41;
  static constexpr uint32_t slot = 3;
  // In 24.8 mm with the area number in the top byte: x is area 10 and 0x1234 = 4660 mm, y is area
  // 11 and 86 mm, z is 4096 mm. This agrees with the area given to the carrier in put_carrier.
  static constexpr uint32_t cached[3] = {0x0A123400, 0x0B005600, 0x00100000};

  void put_carrier() {
    bytes record = object_record(make_area(10, 11), 1, carrier, true, 0);
    put_object(record);
    server_transaction t;
    // One part means that only part 0 exists, so a seat on part 1 cannot be resolved.
    record[object_mesh_part_count] = 1;
    bytes parts(object_parts_size, 0);
    put_i16le(parts.data() + part_position, 1000);
    ASSERT_EQ(write_object_and_meshes(parts.data(), record.data()), 0);
    put_object(object_record(make_area(10, 11), 2, deleted_carrier, false));
  }
  // The avatar sits on part `part` of `sits_on`; the relay's cached carrier is `cached_id`.
  static void seat(uint32_t sits_on, uint8_t part, uint32_t cached_id, uint64_t head,
                   int16_t seat_height) {
    session_relay_record& r = relay_record(slot);
    // The avatar's own last place, chosen far from the cached carrier's so that the result shows
    // which of the two was used.
    put_u32le(r.move + move_x, 0x01000000);
    put_u32le(r.move + move_y, 0x02000000);
    put_u32le(r.move + move_z, 0x00000100);
    put_u16le(r.move + move_heading, 0x4321);
    put_i16le(r.move + move_seat_z, seat_height);
    put_u32le(r.move + move_carrier_id, sits_on);
    r.move[move_carrier_part] = part;
    r.vehicle_id = cached_id;
    std::memcpy(r.vehicle_position, cached, sizeof cached);
    put_u64le(r.vehicle_head, head);
  }
};

TEST_F(SeatedPlacesTest, SeatsFollowTheCachedCarrierOrKeepTheLastPlace) {
  constexpr uint64_t unrotated = 0, half_turn_about_up = 2;
  struct row {
    const char* what;
    uint32_t sits_on, cached_id;
    uint8_t part;
    uint64_t head;
    int16_t seat_height;
    uint32_t x, y, z;  // the place read afterwards
  };
  // Part 0 lies 1000 mm along x, which is 1000 * 256 = 256000 in 24.8, so x becomes 0x0A123400 +
  // 0x3E800 = 0x0A161C00, or 5660 mm in area 10. The half turn makes the offset negative, and the
  // seat height of 50 mm adds 50 << 8 = 12800 to z. The four rows after these spoil one condition
  // each and expect the avatar's own place.
  const row rows[] = {
      {"the part 1000 mm along x", carrier, carrier, 0, unrotated, 0, cached[0] + 256000,
       cached[1], cached[2]},
      {"the carrier turned half about the height", carrier, carrier, 0, half_turn_about_up, 50,
       cached[0] - 256000, cached[1], cached[2] + (50 << 8)},
      {"sitting on nothing", 0, carrier, 0, unrotated, 0, 0x01000000, 0x02000000, 0x100},
      {"another carrier cached", carrier, carrier + 2, 0, unrotated, 0, 0x01000000, 0x02000000,
       0x100},
      {"a part the carrier does not have", carrier, carrier, 1, unrotated, 0, 0x01000000,
       0x02000000, 0x100},
      {"the carrier deleted: the last place stays", deleted_carrier, deleted_carrier, 0,
       unrotated, 0, 0x01000000, 0x02000000, 0x100},
  };
  put_carrier();
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    seat(r.sits_on, r.part, r.cached_id, r.head, r.seat_height);
    // Three 32-bit coordinates and then the 16-bit heading, 14 bytes in all.
    uint8_t place[14];
    get_avatar_position_for_scripts(place, slot);
    EXPECT_EQ(get_u32le(place + 0), r.x);
    EXPECT_EQ(get_u32le(place + 4), r.y);
    EXPECT_EQ(get_u32le(place + 8), r.z);
    // The heading is the avatar's own in all rows, even where the carrier is turned.
    EXPECT_EQ(get_u16le(place + 12), 0x4321);
  }
}

TEST_F(ScriptEventsTest, PlacesIn24_8) {
  const uint16_t millimetres[3] = {1234, 500, 65535};  // x, z, y
  // The input order is x, z, y but the result is x, y, z. For x, area 7 and 1234 mm give
  // 0x0704D200. The largest y, 65535, fills its 16 bits without spilling into area 200, and height
  // layer -2 becomes the top byte 0xFE.
  EXPECT_EQ(position_24_8(millimetres, -2, make_area(7, 200)),
            (place_24_8{(7u << 24) | (1234u << 8), (200u << 24) | (65535u << 8),
                        (0xFEu << 24) | (500u << 8)}));
}

TEST_F(ScriptEventsTest, ListenEventsReachOnlyRunningScriptsThatHandleThem) {
  put_item(70, 1, item_state_running);
  put_item(70, 2, item_state_not_running);
  put_item(70, 3, item_state_running, 1);  // a texture
  const bytes line(2066, 0x5A);
  struct row {
    uint32_t item, event;
    bool queued;
  } rows[] = {{1, script_event_listen, true}, {1, 5, false}, {2, script_event_listen, false},
              {3, script_event_listen, false}, {9, script_event_listen, false}};
  // The first row is the only one to pass. The others change one thing: an unhandled event, a
  // stopped script, an item that is no script, and an item number that does not exist.
  for (const row& r : rows) {
    SCOPED_TRACE(r.item * 100 + r.event);
    events.clear();
    server_transaction t;
    queue_listen_event({70, r.item}, r.event, uint32_t(line.size()), line.data());
    EXPECT_EQ(events.size(), r.queued ? 1u : 0u);
  }
  // Item 1 was addressed twice, but the event it does not handle must leave the counter alone.
  EXPECT_EQ(counter_of(70, 1), 1u);  // counted once and written back
}

TEST_F(ScriptEventsTest, OwnerLoginAndLeaveReachTheRunningWatchers) {
  constexpr uint8_t owner = 0x42, other = 0x43;
  put_item(100, 1, item_state_running);
  put_item(100, 2, item_state_not_running);
  put_item(101, 1, item_state_running);
  put_item(102, 1, item_state_running);
  put_watch(owner, 100, 1);
  // A watcher that is not running: its flag must follow the user's state, yet it gets no event and
  // no count.
  put_watch(owner, 100, 2);
  put_watch(owner, 101, 1);
  put_watch(other, 102, 1);
  uint8_t signature[16];
  std::memset(signature, owner, 16);
  for (uint8_t state : {1, 0}) {
    SCOPED_TRACE(int(state));
    events.clear();
    {
      // The inner block ends the transaction before the results are read back.
      server_transaction t;
      set_avatar_presence_for_scripts(signature, state);
    }
    bytes data(signature, signature + 16);
    // Login and leave share one event number; only this last byte, after the 16 of the signature,
    // tells them apart.
    data.push_back(state);
    // Comparing whole vectors also fixes the order, object 100 before 101, and shows that the
    // other user's watcher got nothing.
    EXPECT_EQ(events, (std::vector<queued>{{100, 1, script_event_owner_login, data},
                                          {101, 1, script_event_owner_login, data}}));
    for (uint32_t item : {1u, 2u}) EXPECT_EQ(watch_flag(owner, 100, item), state);
    EXPECT_EQ(watch_flag(owner, 101, 1), state);
    EXPECT_EQ(watch_flag(other, 102, 1), 7);
  }
  // Two running watchers times two changes of state.
  EXPECT_EQ(counted, 4u);
  EXPECT_EQ(counter_of(100, 1), 2u);
  EXPECT_EQ(counter_of(100, 2), 0u);
}

TEST_F(ScriptEventsTest, DataFromTheInventoryCarriesTheIndexName) {
  log_in(5, 0x31);
  put_object(object_record(make_area(3, 3), 1, 80));
  put_item(80, 4, item_state_running);
  struct row {
    const char* what;
    std::u16string name;
    int8_t rank;
    uint16_t length;  // 0xFFFF: nothing queued
  } rows[] = {{"a name of 50 units", std::u16string(50, u'n'), 0, 50},
              {"a short name", u"abc", 0, 3},
              {"no rank in the object's domain", u"abc", -1, 0xFFFF}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    events.clear();
    rank_of_user = r.rank;
    // 2164 bytes: type, object and item take 12, the name 100 (50 units), two 16-bit values 4, and
    // the data 2048.
    bytes job(2164, 0);
    put_u32le(job.data(), REQUEST_TYPE_DATA_FROM_INVENTORY);
    put_u32le(job.data() + 4, 80);
    put_u32le(job.data() + 8, 4);
    // A name of 50 units fills its field and leaves no terminating zero, so the length has to stop
    // at the field's end. "abc" ends at the first zero unit, giving 3.
    for (size_t i = 0; i < r.name.size(); ++i) put_u16le(job.data() + 12 + 2 * i, r.name[i]);
    put_u16le(job.data() + 112, 0xBEEF);
    put_u16le(job.data() + 114, 0xDEAD);  // not passed on
    for (uint32_t i = 0; i < 2048; ++i) job[116 + i] = uint8_t(i * 13);
    // The result is 0 for the refused user as well; the refusal shows only in the empty queue.
    EXPECT_EQ(treat_request_data_from_inventory(6, 5, job.data()), 0);
    if (r.length == 0xFFFF) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    const queued& e = events[0];
    EXPECT_EQ(e.object, 80u);
    EXPECT_EQ(e.item, 4u);
    EXPECT_EQ(e.event, script_event_inventory_data_arrived);
    // 16 bytes of signature, 2 of name length, 100 of name, 2 for the value 0xBEEF and 2048 of
    // data.
    ASSERT_EQ(e.data.size(), 2168u);
    EXPECT_EQ(bytes(e.data.begin(), e.data.begin() + 16), bytes(16, 0x31));
    EXPECT_EQ(get_u16le(e.data.data() + 16), r.length);
    EXPECT_EQ(bytes(e.data.begin() + 18, e.data.begin() + 118),
              bytes(job.begin() + 12, job.begin() + 112));
    EXPECT_EQ(get_u16le(e.data.data() + 118), 0xBEEF);
    EXPECT_EQ(bytes(e.data.begin() + 120, e.data.end()), bytes(job.begin() + 116, job.end()));
  }
  // A session that is not logged in is dropped.
  bytes job(2164, 0);
  put_u32le(job.data(), REQUEST_TYPE_DATA_FROM_INVENTORY);
  // Session 9 has not logged in. This job goes through the dispatcher, not straight to the handler
  // as above.
  EXPECT_EQ(test::dispatched_result(9, job), -1);
}

TEST_F(ScriptEventsTest, DroppedPicturesReachTheObjectsScriptsUnlessFromAnObserver) {
  log_in(6, 0x61);
  put_object(object_record(make_area(4, 4), 1, 90));
  put_item(90, 1, item_state_running);
  put_item(90, 2, item_state_running);
  bytes job(49, 0);
  put_u32le(job.data(), REQUEST_TYPE_EVENT_DROP_IMAGE);
  for (int i = 0; i < 16; ++i) job[4 + i] = uint8_t(0xA0 + i);
  put_u32le(job.data() + 20, 90);
  // A signed byte in the request but four bytes in the event, so -3 must be sign-extended: 0xFD
  // becomes FD FF FF FF.
  job[24] = uint8_t(int8_t(-3));
  for (int i = 0; i < 24; ++i) job[25 + i] = uint8_t(i + 1);
  // The expected event, 60 bytes: the user's signature, the 16 bytes from offset 4, the widened
  // number and the last 24 bytes of the request.
  bytes data(16, 0x61);
  data.insert(data.end(), job.begin() + 4, job.begin() + 20);
  data.insert(data.end(), {0xFD, 0xFF, 0xFF, 0xFF});
  data.insert(data.end(), job.begin() + 25, job.end());
  struct row {
    const char* what;
    bool observer;
    int8_t rank;
    size_t queued;
  } rows[] = {{"a member", false, 0, 2}, {"an observer", true, 0, 0}, {"no rank", false, -1, 0}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    events.clear();
    rank_of_user = r.rank;
    session_of(6).set_u8(session_admin_flags + admin_flag_hidden, r.observer);
    // Set back for every row, so that bit 0x8000 found afterwards was set by this call.
    session_of(6).set_u32(session_activity_mask, 0x1);
    EXPECT_EQ(treat_request_event_drop_image(6, 6, job.data()), 0);
    ASSERT_EQ(events.size(), r.queued);
    for (const queued& e : events) EXPECT_EQ(e, (queued{90, e.item, script_event_drop_image, data}));
    // A member without a rank still counts as active although nothing is queued; only the observer
    // leaves the mask unchanged.
    EXPECT_EQ(session_of(6).u32(session_activity_mask), r.observer ? 0x1u : 0x8001u);
  }
  EXPECT_EQ(test::dispatched_result(9, job), -1);
}

}  // namespace
}  // namespace tavrin::test
