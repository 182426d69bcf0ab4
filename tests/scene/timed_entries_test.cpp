/*
 * Feeds packed avatar moves into the table of timed entries and checks what comes out: the stored
 * move, the avatar's collider, the people notes and the client events. Records are either queued
 * and then applied by update_timed_entries(), or passed straight to apply_avatar_move() when the
 * test needs its result. The hooks write to and read from variables of this namespace, which SetUp
 * puts back to their start. The table, the collision world, the areas and the domains are shared
 * by the whole program, so TearDown empties them. Taking the client events also removes them, so a
 * count covers just the time since the last take.
 */
#include "scene/timed_entries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "client/core/area_info_table.h"
#include "client/core/chat_hooks.h"
#include "client/core/client_events.h"
#include "client/core/client_login.h"
#include "client/core/domain_table.h"
#include "client/core/scene_queues.h"
#include "foundation/bytes.h"
#include "scene/collision/collision_areas.h"
#include "scene/collision/collision_world.h"
#include "tests/client/core/fake_client_io.h"

namespace tavrin {
namespace {

// The session the fixture makes the user's own. Moves under this key go through the area and
// domain checks and get a flagged collider; the other keys used here stand for other avatars.
constexpr uint16_t own_key = 1;

struct people_note {
  int32_t kind = 0;
  std::vector<uint8_t> data;
};
std::vector<people_note> people;

// Switches the seat hook: while false, object 77 is not found either, as if the seat had gone from
// the scene.
bool seat_found = false;
seat_part_frame seat_part;

// A move at whole millimetres of an area (level 0), heading 0.
avatar_move_record move_at(uint8_t area_x, uint8_t area_y, uint32_t east_mm, uint32_t north_mm, int32_t up_mm = 0) {
  avatar_move_record move{};
  move_pose pose;
  // A world coordinate holds the area number in its top 8 bits and millimetres times 256 below
  // them. Area 3 with 1000 mm is (3 << 24) + 256000. An area is 65536 mm wide, so a larger
  // millimetre value would carry into the next area's number.
  pose.world = {(uint32_t(area_x) << 24) + east_mm * 256, (uint32_t(area_y) << 24) + north_mm * 256,
                uint32_t(up_mm * 256)};
  write_move_pose(pose, move.data());
  return move;
}

// The area's first millimetre on one axis, counted from area 0: area 10 starts at 655360.
int32_t area_origin(uint8_t area) { return int32_t(area) << 16; }

class TimedEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    scope_ = std::make_unique<fake_io_scope>(io_);
    // The current hooks are kept and copied, so that just the people event is replaced here and
    // TearDown can restore the rest unchanged.
    saved_chat_ = client_chat();
    client_chat_hooks chat = saved_chat_;
    chat.people_event = [](int32_t kind, const std::vector<uint8_t>& data) { people.push_back({kind, data}); };
    set_client_chat_hooks(chat);
    timed_entry_hooks hooks;
    hooks.part_transform_by_id = [](uint32_t object_id, uint8_t, seat_part_frame& out) {
      if (!seat_found || object_id != 77) return false;
      out = seat_part;
      return true;
    };
    set_timed_entry_hooks(hooks);
    own_session_id = own_key;
    people.clear();
    seat_found = false;
    reset_timed_entry_table();
    // Throws away events left from before the test, which would otherwise spoil the first count.
    take_client_events();
  }
  void TearDown() override {
    reset_timed_entry_table();
    scene_collision_world().reset();
    collision_areas().clear();
    clear_area_short_info();
    clear_domain_table();
    take_client_events();
    set_timed_entry_hooks({});
    set_client_chat_hooks(saved_chat_);
    own_session_id = 0;
    scope_.reset();
  }

  // An area ready for walking, in a domain with the user's standing.
  static void ready_area(uint8_t x, uint8_t y, uint32_t domain, int8_t standing, uint8_t restricted = 0) {
    // The area key has x in the low byte and y in the high byte: (10, 20) becomes 10 + 20 * 256 =
    // 5130.
    const uint16_t area = uint16_t(x | (y << 8));
    collision_areas().add(area).ready = 1;
    uint8_t info[9] = {};
    put_u32le(info, domain);
    add_area_short_info(area, info);
    // Domain 0 means that the area has no domain, so there is no entry to open or fill.
    if (domain == 0) return;
    open_domain(domain);
    // The domain entry is looked up and written under the domain lock, and the reference must not
    // be used after the lock is released.
    std::lock_guard<std::mutex> hold(domain_lock());
    domain_entry& entry = domain_at(find_domain_index(domain));
    entry.has_info = 1;
    // The standing is a signed number kept in one byte, so -1 is stored as 255. The tests treat 0
    // as allowed and -1 as forbidden.
    entry.info[4] = uint8_t(standing);
    entry.info[12] = restricted;
  }

  fake_client_io io_;
  std::unique_ptr<fake_io_scope> scope_;
  client_chat_hooks saved_chat_;
};

TEST_F(TimedEntries, MovesMakeEntriesCollidersAndReportsOnlyWhenMoved) {
  const avatar_move_record first = move_at(3, 4, 1000, 2000);
  queue_avatar_move(9, first.data());
  update_timed_entries(0);
  ASSERT_TRUE(find_timed_entry(9));
  EXPECT_TRUE(find_timed_entry(9)->collider_present);
  EXPECT_TRUE(scene_collision_world().has_avatar_collider(9));
  ASSERT_EQ(people.size(), 1u) << "a new entry's first move is always reported";
  EXPECT_EQ(people[0].kind, 0);
  // A people note starts with the session, low byte first, followed by the first 14 bytes of the
  // move record.
  EXPECT_EQ(get_u16le(people[0].data.data()), 9);
  EXPECT_EQ(std::vector<uint8_t>(people[0].data.begin() + 2, people[0].data.end()),
            std::vector<uint8_t>(first.begin(), first.begin() + 14));
  std::vector<client_event> events = take_client_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, client_event_avatar_moved);
  EXPECT_EQ(events[0].session, 9);
  EXPECT_EQ(events[0].data, std::vector<uint8_t>(first.begin(), first.end()));

  struct step {
    const char* what;
    avatar_move_record move;
    size_t reports;
  };
  for (const step& s : {step{"the same move again", first, 1}, step{"less than half a millimetre", move_at(3, 4, 1000, 2000), 1},
                        step{"one millimetre", move_at(3, 4, 1001, 2000), 2}}) {
    queue_avatar_move(9, s.move.data());
    update_timed_entries(0);
    // The reports are counted from the start of the test, while the events are taken anew in each
    // step. An unchanged move therefore leaves the report count at 1 but still brings one event.
    EXPECT_EQ(people.size(), s.reports) << s.what;
    EXPECT_EQ(take_client_events().size(), 1u) << s.what << ": every move reaches the avatars' display";
  }
  const collider* body = scene_collision_world().avatar_collider(9);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->flagged, 0) << "another avatar's collider is not flagged";
}

TEST_F(TimedEntries, AGoneAvatarKeepsItsPlaceWithoutACollider) {
  const avatar_move_record move = move_at(3, 4, 1000, 2000);
  queue_avatar_move(9, move.data());
  queue_avatar_gone(9);
  // Both records are applied in this one update in the order they were queued: the move makes the
  // entry and its collider, then the gone record takes the collider away.
  update_timed_entries(0);
  EXPECT_FALSE(scene_collision_world().has_avatar_collider(9));
  ASSERT_EQ(people.size(), 2u);
  EXPECT_EQ(people[1].kind, 1);
  EXPECT_EQ(people[1].data, (std::vector<uint8_t>{9, 0}));
  std::vector<client_event> events = take_client_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].kind, client_event_avatar_gone);

  // Every later record only sets the lifetime back to 60; the entry goes
  // 60 countdown steps after the last one.
  uint32_t now = 0;
  // Thirty seconds of countdown go by first, so a lifetime of 60 after the next record can only
  // come from setting it back.
  for (int step = 0; step < 30; ++step) update_timed_entries(now += 1000);
  queue_avatar_move(9, move_at(3, 4, 5000, 2000).data());
  update_timed_entries(now += 500);
  EXPECT_EQ(find_timed_entry(9)->lifetime, 60);
  EXPECT_EQ(find_timed_entry(9)->move, move) << "a dying entry applies no move";
  EXPECT_FALSE(scene_collision_world().has_avatar_collider(9));
  for (int step = 0; step < 59; ++step) {
    update_timed_entries(now += 1000);
    // An update 999 ms after the last countdown step must take nothing. With 59 full seconds in
    // the loop the lifetime ends at 60 - 59 = 1, and one more second removes the entry.
    update_timed_entries(now + 999);
  }
  ASSERT_TRUE(find_timed_entry(9));
  EXPECT_EQ(find_timed_entry(9)->lifetime, 1);
  update_timed_entries(now += 1000);
  EXPECT_FALSE(find_timed_entry(9));
}

TEST_F(TimedEntries, TheTableHoldsAtMost2048Avatars) {
  const avatar_move_record move = move_at(3, 4, 1000, 2000);
  // The keys run from 100 up to 99 plus the capacity, which stays below 5000, so the later key
  // 5000 is new to the full table.
  for (uint32_t key = 100; key < 100 + timed_entry_capacity; ++key) queue_avatar_move(uint16_t(key), move.data());
  update_timed_entries(0);
  EXPECT_EQ(timed_entry_count(), timed_entry_capacity);
  people.clear();
  queue_avatar_move(5000, move.data());
  update_timed_entries(0);
  EXPECT_FALSE(find_timed_entry(5000));
  EXPECT_TRUE(people.empty());
  EXPECT_EQ(get_timed_entry(5000), -1);
  // A full table does not count as a refusal: the result is still move_admitted although no entry
  // and no collider are made. A caller must not take the result as proof that the entry exists.
  EXPECT_EQ(apply_avatar_move(vec3{}, move, 5000), move_admitted);
  EXPECT_FALSE(scene_collision_world().has_avatar_collider(5000));
}

TEST_F(TimedEntries, AShapeOfScaleFiveHundredthsTakesTheColliderForGood) {
  queue_avatar_move(9, move_at(3, 4, 1000, 2000).data());
  queue_avatar_collider_off(9);
  // This move comes after the collider was switched off and must not bring it back, unlike a first
  // move, which makes one.
  queue_avatar_move(9, move_at(3, 4, 2000, 2000).data());
  update_timed_entries(0);
  ASSERT_TRUE(find_timed_entry(9));
  EXPECT_TRUE(find_timed_entry(9)->collider_off);
  EXPECT_FALSE(scene_collision_world().has_avatar_collider(9));
  EXPECT_EQ(read_move_pose(find_timed_entry(9)->move.data()).world[0], (3u << 24) + 2000 * 256)
      << "the moves still apply";
}

TEST_F(TimedEntries, TheBoxGrowsOnTheSideOfTheOffset) {
  struct box_case {
    const char* what;
    vec3 offset;
    std::array<int32_t, 6> box;  // relative to area 10's origin on east, area 20's on north
  };
  const int32_t e = area_origin(10), n = area_origin(20);
  // The box is listed as east, north and up, low end before high end. It reaches 303 mm to the
  // sides and 903 mm up and down: 1000 - 303 = 697 and 1000 + 303 = 1303. The offset, in the order
  // east, up, north, is cut to whole millimetres and stretches one side: 250.4 gives 1303 + 250 =
  // 1553, -250.4 gives 697 - 250 = 447, and -0.5 gives nothing.
  for (const box_case& c : {
           box_case{"no offset", {0, 0, 0}, {e + 697, e + 1303, n + 1697, n + 2303, 5000 - 903, 5000 + 903}},
           box_case{"east +250.4", {250.4f, 0, 0}, {e + 697, e + 1553, n + 1697, n + 2303, 4097, 5903}},
           box_case{"east -250.4", {-250.4f, 0, 0}, {e + 447, e + 1303, n + 1697, n + 2303, 4097, 5903}},
           box_case{"north -0.5 and up 10.9", {0, 10.9f, -0.5f}, {e + 697, e + 1303, n + 1697, n + 2303, 4097, 5913}},
       }) {
    EXPECT_EQ(avatar_box(move_at(10, 20, 1000, 2000, 5000), c.offset), c.box) << c.what;
  }
  avatar_move_record below = move_at(10, 20, 1000, 2000);
  put_u32le(&below[8], uint32_t(-1 * 65536 * 256 + 100 * 256));  // level -1, 100 mm
  EXPECT_EQ(avatar_box(below, {})[4], -65536 + 100 - 903) << "up is signed";
}

TEST_F(TimedEntries, TheOwnAvatarIsAdmittedOnlyIntoReadyAreasItMayEnter) {
  // A 3 x 3 block of ready areas around (10, 20), all in domain 5 where the
  // user stands at 0; (11, 20) belongs to domain 6.
  for (uint8_t y = 19; y <= 21; ++y)
    for (uint8_t x = 9; x <= 11; ++x)
      if (x != 11 || y != 20) ready_area(x, y, 5, 0);
  struct admission_case {
    const char* what;
    int8_t standing_6;
    uint8_t restricted_6;
    uint32_t east, north;
    vec3 offset;
    int32_t result;
  };
  // The reach east decides the row. 30000 + 303 + 1000 = 31303 stays inside area 10. 65000 and
  // 65400 come to 66303 and 66703, past the border at 65536, so domain 6 is asked. Moved 500 mm
  // back, 65400 becomes 64900, whose box ends at 65203, again in area 10; from 20000 in area 11
  // the same step back is still in domain 6.
  for (const admission_case& c : {
           admission_case{"inside the own domain", -1, 0, 30000, 30000, {1000, 0, 0}, 0},
           admission_case{"into an allowed domain", 0, 0, 65000, 30000, {1000, 0, 0}, 0},
           admission_case{"into a forbidden domain, 500 mm back allowed", -1, 0, 65400, 30000, {1000, 0, 0}, -2},
           admission_case{"into a restricted domain, 500 mm back allowed", 0, 1, 65400, 30000, {1000, 0, 0}, -2},
           admission_case{"standing deep in a forbidden domain", -1, 0, 20000, 30000, {0, 0, 0}, -3},
       }) {
    // Everything is rebuilt for each row, because the standing and the restriction of domain 6
    // change from row to row.
    clear_domain_table();
    clear_area_short_info();
    collision_areas().clear();
    for (uint8_t y = 19; y <= 21; ++y)
      for (uint8_t x = 9; x <= 11; ++x)
        if (x != 11 || y != 20) ready_area(x, y, 5, 0);
    ready_area(11, 20, 6, c.standing_6, c.restricted_6);
    const uint8_t area_x = c.result == -3 ? 11 : 10;
    const avatar_move_record move = move_at(area_x, 20, c.east, c.north);
    // From 20000 mm in area 11 the 64000 mm reach ends at 20000 + 303 + 64000 = 84303, past 65536,
    // so column 12 must be ready as well or the move would be refused for that reason. The
    // farthest reach of the other rows, 65400 + 1000 + 303 + 64000 = 130703, stays below 131072
    // and so within column 11.
    if (c.result == -3) {
      // The whole neighbourhood is ready; only domain 6 is forbidden.
      for (uint8_t y = 19; y <= 21; ++y) ready_area(12, y, 6, c.standing_6);
    }
    EXPECT_EQ(apply_avatar_move(c.offset, move, own_key), c.result) << c.what;
    EXPECT_EQ(scene_collision_world().has_avatar_collider(own_key), c.result == 0) << c.what;
    if (c.result == 0) {
      EXPECT_EQ(scene_collision_world().avatar_collider(own_key)->flagged, 1) << c.what;
      // The admitted row's collider and entry are removed, since a later refused row checks that
      // neither exists.
      scene_collision_world().remove_avatar_collider(own_key);
      reset_timed_entry_table();
    } else {
      EXPECT_FALSE(find_timed_entry(own_key)) << c.what << ": a refusal changes nothing";
    }
  }

  // An area within 64000 mm of the box that is not ready refuses the move.
  collision_areas().remove(find_collision_area(uint16_t(9 | (21 << 8))));
  // The removed area (9, 21) is touched at its corner: 30000 - 303 - 64000 is below 0, which is
  // column 9, and 30000 + 303 + 64000 = 94303 is past 65536, which is row 21.
  EXPECT_EQ(apply_avatar_move({}, move_at(10, 20, 30000, 30000), own_key), move_area_not_ready);
  EXPECT_FALSE(find_timed_entry(own_key));
  // Another avatar is never refused.
  EXPECT_EQ(apply_avatar_move({}, move_at(10, 20, 30000, 30000), 9), move_admitted);
}

TEST_F(TimedEntries, ASeatedAvatarIsPlacedThroughItsSeatPart) {
  // The seat part: turned a quarter about up, moved to (5000, 300, 7000) in
  // area (2, 3), level 0.
  quat turn;
  quat_from_heading(M_PI / 2, turn);
  mat4 matrix;
  quat_to_mat4(turn, matrix);
  // The matrix is applied to row vectors, so the translation sits in elements 12 to 14, in the
  // order east, up, north.
  matrix.m[12] = 5000, matrix.m[13] = 300, matrix.m[14] = 7000;
  seat_part = {2, 3, 0, matrix, turn};
  seat_found = true;

  // The record's own position lies in area (9, 9), far from the seat in area (2, 3), so the result
  // shows which of the two was used.
  avatar_move_record move = move_at(9, 9, 1, 1);
  put_u16le(&move[move_record::relative_pose], uint16_t(1000));      // east
  put_u16le(&move[move_record::relative_pose + 2], uint16_t(0));     // north
  put_u16le(&move[move_record::relative_pose + 4], uint16_t(500));   // up
  uint64_t identity = 0;
  // The avatar is not turned relative to the seat, so its final heading must be the seat's own.
  pack_rotation(quat{0, 0, 0, 1}, identity);
  put_u64le(&move[move_record::relative_rotation], identity);
  put_u32le(&move[move_record::object_id], 77);
  move[move_record::flags] = move_flag_seated;
  queue_avatar_move(9, move.data());
  update_timed_entries(0);

  vec4 seat;
  // The relative pose is stored as east, north, up, but vectors have up in the middle, which is
  // why 500 moves to second place here.
  vec4_mul_mat4(vec4{1000, 500, 0, 1}, matrix, seat);
  const move_pose placed = read_move_pose(find_timed_entry(9)->move.data());
  EXPECT_EQ(placed.world[0], uint32_t(int32_t(seat.x)) * 256 + (2u << 24));
  EXPECT_EQ(placed.world[1], uint32_t(int32_t(seat.z)) * 256 + (3u << 24));
  EXPECT_EQ(placed.world[2], uint32_t(int32_t(seat.y)) * 256);
  EXPECT_EQ(placed.heading, heading_units(quat_to_heading(turn)));
  // Guards the check above, which would also pass if both headings were 0.
  EXPECT_NE(placed.heading, 0);

  // The seat moves: the avatar follows on the next frame without a record.
  seat_part.matrix.m[12] = 6000;
  update_timed_entries(0);
  EXPECT_EQ(read_move_pose(find_timed_entry(9)->move.data()).world[0], uint32_t(int32_t(seat.x) + 1000) * 256 + (2u << 24));
  // A seat object not found leaves the received position in force.
  seat_found = false;
  queue_avatar_move(9, move.data());
  update_timed_entries(0);
  EXPECT_EQ(find_timed_entry(9)->move, move);
}

TEST_F(TimedEntries, HeadingsPackTruncatedAndPiWrapsToTheNegativeEnd) {
  struct heading_case {
    double radians;
    int16_t units;
  };
  // Half a turn is 32768 units. 1e-4 radians is about 1.04 units and is cut to 1, and its negative
  // to -1. Pi itself comes to 32768, one more than 16 bits can hold, and wraps to -32768; the
  // float value lies slightly above pi and must end there too. NaN gives 0.
  for (const heading_case& c : {heading_case{0, 0}, heading_case{M_PI, -32768}, heading_case{double(float(M_PI)), -32768},
                                heading_case{-M_PI / 2, -16384}, heading_case{1e-4, 1}, heading_case{-1e-4, -1},
                                heading_case{NAN, 0}}) {
    EXPECT_EQ(heading_units(c.radians), c.units) << c.radians;
  }
}

}  // namespace
}  // namespace tavrin
