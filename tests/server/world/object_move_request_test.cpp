// The editor's move request: a table of (stored state, request) to (rows
// written or not, events per session, refusal code), the move into another
// area row by row, scripted moves overriding the editor, and a commit that
// fails after the events were queued.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/dispatched_job.h"
#include "foundation/object_rights.h"
#include "server/world/object_ids.h"
#include "server/world/object_move_request.h"
#include "server/world/object_requests.h"
#include "object_request_fixture.h"
#include "tests/server/core/trace_capture.h"

namespace tavrin::test {
namespace {

// Runs move requests against the world that ObjectRequestWorld sets up and compares the stored
// rows, the events and the activity afterwards. The builders write one place in two layouts, the
// request's packed words and the row's byte run, so a result can be compared byte for byte with
// what was asked. The table sends its jobs through dispatched_result; the later tests mostly call
// treat_request_move_object directly and then look into rows, stamps and event bytes. Scenario
// changes have to be made before the snapshot or time stamp they are measured against.
constexpr uint32_t static_move = EVENT_TYPE_MOVE_OBJECTS_STATIC,
                   new_area = EVENT_TYPE_MOVE_OBJECT_TO_NEW_AREA,
                   fixed_part = EVENT_TYPE_LOAD_OBJECTS_FIXED_PART,
                   mesh_parts = EVENT_TYPE_CREATE_MESH_PARTS, error = EVENT_TYPE_OBJECT_ERROR;

// Where a move request puts an object.
struct place {
  // Both grid coordinates in one value, taken apart by area_x and area_y: area_b gives 11 and 10.
  uint16_t area;
  uint16_t x_mm, z_mm, y_mm;
  int8_t level;
  uint8_t rotation;  // first byte of eight rising ones
};
// The stored place of objects 100 and 101.
constexpr place stored_place{area_a, 1000, 2000, 3000, 0, 0x30};

// Builds the 28-byte job: at 8 and 12 a word each for x and y, with the area coordinate in the
// high half and millimetres in the low half, at 16 the level over z_mm, and from 20 the eight
// rotation bytes.
std::vector<uint8_t> move_request(uint32_t id, const place& p) {
  std::vector<uint8_t> job = id_request(REQUEST_TYPE_MOVE_OBJECT, id, 28);
  put_u32le(job.data() + 8, uint32_t(area_x(p.area)) << 16 | p.x_mm);
  put_u32le(job.data() + 12, uint32_t(area_y(p.area)) << 16 | p.y_mm);
  // Shifting left by 24 and back by 8 as a signed number puts the level in the high half with its
  // sign extended. Level -2 with z 2500 gives 0xFFFE0000 | 0x09C4 = 0xFFFE09C4.
  put_i32le(job.data() + 16, int32_t(uint32_t(uint8_t(p.level)) << 24) >> 8 | p.z_mm);
  for (int i = 0; i < 8; ++i) job[20 + i] = uint8_t(p.rotation + i);
  return job;
}
// Every value besides the area differs from stored_place, so a field the move failed to write
// shows up in the comparison, even for a move inside area_a.
std::vector<uint8_t> move_to(uint32_t id, uint16_t area) {
  return move_request(id, {area, 1500, 2500, 3500, -2, 0x60});
}
std::vector<uint8_t> move_within(uint32_t id) { return move_to(id, area_a); }

// The place stored on page 0: x, y and the 15 bytes from x_mm on.
std::vector<uint8_t> stored_place_of(const std::vector<uint8_t>& row) {
  // The copy relies on the row keeping x_mm, z_mm, y_mm, the rotation and the level next to each
  // other, with the level last: 6 + 8 + 1 = 15 bytes.
  std::vector<uint8_t> out = {row[object_x], row[object_y]};
  out.insert(out.end(), row.begin() + object_x_mm, row.begin() + object_z_level + 1);
  return out;
}
// Gives the 17 bytes stored_place_of should return for `p`. The row order is x, z, y, unlike the
// request, which sends y before z. Callers that need the position without the area skip the first
// two bytes.
std::vector<uint8_t> bytes_of_place(const place& p) {
  std::vector<uint8_t> out = {area_x(p.area), area_y(p.area), 0, 0, 0, 0, 0, 0};
  put_u16le(out.data() + 2, p.x_mm);
  put_u16le(out.data() + 4, p.z_mm);
  put_u16le(out.data() + 6, p.y_mm);
  for (int i = 0; i < 8; ++i) out.push_back(uint8_t(p.rotation + i));
  out.push_back(uint8_t(p.level));
  return out;
}

// An OBJECT_MOVE row of the object: kind, the object properties it
// animates (its own mask holds their bits clear), due time; a placement
// (kind 2) or a step (kind 1) to `p`.
void put_move(uint32_t id, uint32_t kind, uint16_t animated, int64_t due, const place& p) {
  // Zero-filled, so an attach row (kind 0), for which neither branch below runs, carries no place
  // at all.
  std::vector<uint8_t> row(object_move_row_size, 0);
  uint8_t* r = row.data();
  put_i64le(r + object_move_due, due);
  put_u32le(r + object_move_object, id);
  put_u32le(r + object_move_kind, kind);
  // The complement is taken as int and cut back to 16 bits: animated 3 is stored as 0xFFFC, and
  // animated 0 as 0xFFFF, a row that sets neither property.
  put_u16le(r + object_move_property_masks, uint16_t(~animated));
  const std::vector<uint8_t> b = bytes_of_place(p);
  if (kind == 2) {
    std::memcpy(r + object_move_area, b.data(), 2);
    std::memcpy(r + object_move_placement, b.data() + 2, 15);
  } else if (kind == 1) {
    // A step has room for the position but not for the rotation, so `p.rotation` is ignored here.
    // The level is not sign-extended as in a request: -1 with z 8200 becomes 0x00FF2008.
    put_u32le(r + object_move_step_position, uint32_t(area_x(p.area)) << 16 | p.x_mm);
    put_u32le(r + object_move_step_position + 4, uint32_t(area_y(p.area)) << 16 | p.y_mm);
    put_u32le(r + object_move_step_position + 8, uint32_t(uint8_t(p.level)) << 16 | p.z_mm);
  }
  ASSERT_EQ(db_insert(server_tables[table_object_move], r, row.size()), 0);
}

struct move_case {
  const char* name;
  // Prepares the world after the fixture's SetUp; null when the standard world will do. A plain
  // function pointer takes only lambdas without captures, so these reach the world through static
  // members of ObjectRequestWorld.
  void (*given)();
  uint32_t session;
  std::vector<uint8_t> job;
  // What the dispatcher returns, not whether the move was allowed: refused and dropped moves also
  // return 0.
  int32_t rc;
  std::vector<seen_event> events;
  bool writes;
  const char* trace = nullptr;
};
// Lets gtest print a failing case by its name instead of dumping the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const move_case& c) { return out << c.name; }

class MoveRequestTable : public ObjectRequestWorld,
                         public testing::WithParamInterface<move_case> {};

TEST_P(MoveRequestTable, WritesAnswersAndPublishes) {
  const move_case& c = GetParam();
  if (c.given) c.given();
  // Taken after `given`, so that the scenario's own changes are not mistaken for rows written by
  // the request.
  const auto before = snapshot();
  trace_capture trace;
  EXPECT_EQ(test::dispatched_result(c.session, c.job), c.rc);
  expect_events_published_after_commit(c.writes);
  EXPECT_EQ(take_events(), c.events);
  EXPECT_EQ(snapshot() != before, c.writes);
  // Left out for the rejected session, which has no activity to look up. For the others a refusal
  // or a drop must leave the activity at 0.
  if (c.rc == 0) {
    EXPECT_EQ(activity(c.session), c.writes ? activity_object_moved_or_deleted : 0);
  }
  if (c.trace) {
    EXPECT_NE(trace.text().find(c.trace), std::string::npos) << c.trace;
  }
}

// The sessions listening to area A, the mover included. Session 5 does not listen there and so is
// absent.
const std::vector<seen_event> static_to_area_a = {
    {1, static_move}, {2, static_move}, {3, static_move}, {4, static_move}};

// A request ends in one of three ways: rows written and the area told, an error event to the
// requester alone, or a silent drop with neither. Code 2 stands for a missing right or a lock, 4
// for an unknown object, 5 for a deleted one. ScriptedWithoutMaskDropped is a drop because its
// latest move sets neither property, so the stored place stands and nothing changes.
const move_case move_cases[] = {
    {"OwnerMovesInsideTheArea", nullptr, 1, move_within(100), 0, static_to_area_a, true},
    {"VisitorMovesAnyoneMoveInside", nullptr, 3, move_within(101), 0, static_to_area_a, true},
    {"SamePlaceDropped", nullptr, 1, move_request(100, stored_place), 0, {}, false},
    {"VisitorMayNotCarryAnyoneMoveOut", nullptr, 3, move_to(101, area_b), 0, {{3, error, 2}},
     false},
    {"NotTheOwner", nullptr, 4, move_within(100), 0, {{4, error, 2}}, false},
    {"Locked",
     [] {
       // Sets the lowest attribute bit, which stops even the owner, who may otherwise make this
       // very move.
       ObjectRequestWorld::change_object(100, [](uint8_t* r) { r[object_attribute_bits] |= 1; });
     },
     1, move_within(100), 0, {{1, error, 2}}, false},
    {"OwnerIntoAForeignDomain", nullptr, 1, move_to(100, area_c), 0, {{1, error, 2}}, false},
    {"OwnerIntoTheSea", nullptr, 1, move_to(100, area_e), 0, {{1, error, 2}}, false},
    {"Missing", nullptr, 1, move_within(999), 0, {{1, error, 4}}, false,
     "warning: treat_request_move_object() : object 999 was not found\r\n"},
    {"Deleted", nullptr, 1, move_within(102), 0, {{1, error, 5}}, false,
     "warning: treat_request_move_object() : object 102 was deleted\r\n"},
    {"AreaNotEnteredDropped", nullptr, 5, move_within(100), 0, {}, false},
    {"TargetAreaFullDropped", [] { ObjectRequestWorld::put_area(11, 10, 1, 7, 9999, 9000); }, 1,
     move_to(100, area_b), 0, {}, false},
    {"TargetNumbersUsedUpDropped",
     [] {
       // Occupies number 65535 in the target area, the largest a 16-bit object number can hold, so
       // no higher number is left for the arriving object.
       ObjectRequestWorld::put_object(ObjectRequestWorld::live_object(
           area_b, 65535, 150, resident, resident, new_object_attributes, 1));
     },
     1, move_to(100, area_b), 0, {}, false},
    {"ScriptedWithoutMaskDropped", [] { put_move(100, 1, 0, 900, {area_b, 1, 2, 3, 0, 0}); }, 1,
     move_to(100, area_b), 0, {}, false},
    {"ObserverIgnored", [] { session_of(1).set_u8(session_admin_flags + 3, 1); }, 1,
     move_within(100), 0, {}, false},
    {"InvalidSession", nullptr, 9, move_within(100), -1, {}, false},
};
INSTANTIATE_TEST_SUITE_P(Move, MoveRequestTable, testing::ValuesIn(move_cases),
                         [](const testing::TestParamInfo<move_case>& param_info) {
                           // gtest accepts only letters, digits and underscores here and wants
                           // each name once, so a new case needs a unique name without spaces.
                           return std::string(param_info.param.name);
                         });

using MoveRequest = ObjectRequestWorld;

TEST_F(MoveRequest, InsideTheAreaOnlyThePositionTravels) {
  // The stamp check below is strict: a position stamp equal to this one would mean the move did
  // not renew it.
  const time_stamp before = new_time_stamp();
  ASSERT_EQ(treat_request_move_object(6, 1, move_within(100).data()), 0);
  const std::vector<uint8_t> row = page_zero(100);
  EXPECT_EQ(stored_place_of(row), bytes_of_place({area_a, 1500, 2500, 3500, -2, 0x60}));
  EXPECT_GT(get_i64le(row.data() + object_position_stamp), before);
  // The fixed stamp and the number must survive, since the object stays in its area and only its
  // position changed.
  EXPECT_EQ(get_i64le(row.data() + object_fixed_stamp), 500);
  EXPECT_EQ(get_u16le(row.data() + object_nr), 0);
  std::vector<uint8_t> event = {0, 0, 0, 0, 10, 10, 0, 0};
  put_u32le(event.data(), static_move);
  const std::vector<uint8_t> moved = bytes_of_place({area_a, 1500, 2500, 3500, -2, 0x60});
  // The area already stands in the event's header next to the number, so its two bytes are
  // skipped: 8 + 15 = 23 bytes. The object is named by area and number, not by id.
  event.insert(event.end(), moved.begin() + 2, moved.end());
  EXPECT_EQ(*sent_to(2, static_move), event);
}

// Object 100 with four mesh parts (page 1 holds parts 1..3), two script
// listener rows, moved by its owner from A into B.
class MoveIntoAnotherArea : public ObjectRequestWorld {
 protected:
  // The base SetUp must come first, because change_object needs object 100 to exist. Only some
  // stamps are set (800, 810, 820); the rest stay 0, so the test can tell renewed stamps from ones
  // that were never set.
  void SetUp() override {
    ObjectRequestWorld::SetUp();
    change_object(100, [](uint8_t* r) {
      r[object_mesh_part_count] = 4;
      put_i64le(r + object_mesh_parts_stamp, 800);
      put_i64le(r + object_first_mesh_part + part_texture_stamp, 810);
    });
    std::vector<uint8_t> page = object_record(area_a, 0, 100);
    page[object_page_number] = 1;
    put_i64le(page.data() + object_page_part_2 + part_mesh_stamp, 820);
    put_object(page);
    put_script_listener(100, 1, area_a);
    put_script_listener(100, 2, area_a);
    // A control row: object 101 stays behind, so its listener must keep area A.
    put_script_listener(101, 1, area_a);
  }
  void move() {
    // Drawn right before the request, so any stamp above it was given by the move.
    before = new_time_stamp();
    ASSERT_EQ(treat_request_move_object(6, 1, move_to(100, area_b).data()), 0);
  }
  time_stamp before = 0;
};

TEST_F(MoveIntoAnotherArea, LeavesATombstoneAndCarriesQuotaPagesAndListeners) {
  move();
  // Page 0 and page 1 under the new place, every set stamp renewed.
  const std::vector<uint8_t> row = page_zero(100);
  // The row found by area, live state and number must be the one found by id: object 100 keeps its
  // id and takes number 0 in B.
  EXPECT_EQ(row_at(area_b, 1, 0), row);
  EXPECT_EQ(stored_place_of(row), bytes_of_place({area_b, 1500, 2500, 3500, -2, 0x60}));
  const int64_t stamp = get_i64le(row.data() + object_fixed_stamp);
  EXPECT_GT(stamp, before);
  // All renewed parts share one stamp, while the sound stamp, which was 0, must stay 0 rather than
  // appear as a change.
  for (uint32_t at : {uint32_t(object_position_stamp), uint32_t(object_attributes_stamp),
                      uint32_t(object_mesh_parts_stamp),
                      uint32_t(object_first_mesh_part + part_texture_stamp)})
    EXPECT_EQ(get_i64le(row.data() + at), stamp) << at;
  EXPECT_EQ(get_i64le(row.data() + object_sound_stamp), 0);
  std::vector<uint8_t> page(object_row_size, 0);
  // The buffer is key and result at once: id and page number select the row, and find_row then
  // overwrites it with the row found.
  put_u32le(page.data() + object_row_id, 100);
  page[object_page_number] = 1;
  ASSERT_TRUE(find_row(server_tables[table_object4], page.data(), page.size(), search_equal, "id"));
  EXPECT_EQ(make_area(page[object_x], page[object_y]), area_b);
  EXPECT_EQ(get_i64le(page.data() + object_page_part_2 + part_mesh_stamp), stamp);
  EXPECT_EQ(get_i64le(page.data() + object_page_part_1 + part_mesh_stamp), 0);

  // The old place holds a tombstone with a new id.
  const std::vector<uint8_t> tombstone = row_at(area_a, 0, 0);
  ASSERT_FALSE(tombstone.empty());
  EXPECT_EQ(get_u32le(tombstone.data() + object_row_id), 201u);
  EXPECT_GT(get_i64le(tombstone.data() + object_fixed_stamp), before);
  // Object 100 accounts for a weight of 3, taken off area A, which keeps 1, and added to B.
  EXPECT_EQ(weight_used(area_a), 1u);
  EXPECT_EQ(weight_used(area_b), 3u);
  EXPECT_EQ(script_listener_area(100, 1), area_b);
  EXPECT_EQ(script_listener_area(100, 2), area_b);
  EXPECT_EQ(script_listener_area(101, 1), area_a);

  // The old area's listeners learn the new place; B's listeners get the
  // whole object, since session 5 does not listen to A.
  std::vector<uint8_t> told(31, 0);
  // Layout of the 31 bytes: type and id at 0 and 4, old area and number at 8, new area and number
  // at 12, then the 15 place bytes from 16.
  put_u32le(told.data(), new_area);
  put_u32le(told.data() + 4, 100);
  told[8] = 10, told[9] = 10;   // old place, nr 0
  told[12] = 11, told[13] = 10;  // new place, nr 0
  const std::vector<uint8_t> moved = bytes_of_place({area_b, 1500, 2500, 3500, -2, 0x60});
  std::copy(moved.begin() + 2, moved.end(), told.begin() + 16);
  EXPECT_EQ(*sent_to(3, new_area), told);
  const std::vector<seen_event> told_a = {{1, new_area}, {2, new_area}, {3, new_area},
                                          {4, new_area}};
  std::vector<seen_event> events = take_events();
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(std::vector<seen_event>(events.begin(), events.begin() + 4), told_a);
  // Sessions 1 and 2 listen to both areas and get the burst as well as the move event: one
  // listener of B that does not hear A is enough to send the object to all of B's listeners.
  std::vector<seen_event> burst(events.begin() + 4, events.end());
  EXPECT_EQ(std::vector<seen_event>(burst.begin(), burst.begin() + 3),
            (std::vector<seen_event>{{1, fixed_part}, {2, fixed_part}, {5, fixed_part}}));
  EXPECT_NE(std::find(burst.begin(), burst.end(), seen_event{5, mesh_parts}), burst.end());
  EXPECT_EQ(activity(1), activity_object_moved_or_deleted);

  // A new object in A takes the old number and frees the tombstone's id.
  std::vector<uint8_t> create(21, 0);
  put_u32le(create.data(), REQUEST_TYPE_CREATE_OBJECT);
  create[4] = 10;
  create[5] = 10;
  ASSERT_EQ(treat_request_create_object(6, 1, create.data()), 0);
  EXPECT_EQ(get_u32le(row_at(area_a, 1, 0).data() + object_row_id), 202u);
  // The id given up by the tombstone must turn up in the interval table under today's pool, here
  // with 201 as the interval's b value.
  uint8_t pool[id_interval_row_size] = {};
  put_u32le(pool + id_interval_pool, day_number());
  put_u32le(pool + id_interval_b, 201);
  EXPECT_TRUE(find_row(server_tables[table_id_interval2], pool, sizeof pool, search_equal,
                       "PRIMARY"));
}

// Area F is heard by sessions 1 and 4 only, and both also listen to A, so the move event tells
// them everything and no fixed part or mesh parts follow.
TEST_F(MoveIntoAnotherArea, NoBurstWhenEveryNewListenerHearsTheOldArea) {
  put_area(15, 10, 1, 7, 0, 9000);
  const uint16_t area_f = make_area(15, 10);
  put_listener(1, area_f);
  put_listener(4, area_f);
  ASSERT_EQ(treat_request_move_object(6, 1, move_to(100, area_f).data()), 0);
  EXPECT_EQ(take_events(), (std::vector<seen_event>{
                               {1, new_area}, {2, new_area}, {3, new_area}, {4, new_area}}));
  EXPECT_EQ(row_at(area_f, 1, 0), page_zero(100));
}

TEST_F(MoveIntoAnotherArea, AFailedCommitPublishesNothing) {
  class telling_io : public recording_io {
   public:
    void put_job(channel_number c, connection_number n, const uint8_t* job,
                 uint32_t size) override {
      recording_io::put_job(c, n, job, size);
      // EXPECT_DEATH matches what the child process writes to stderr, so each queued job is
      // reported there; the recorded jobs themselves are lost with the child.
      std::fprintf(stderr, "queued %u\n", get_u32le(job));
    }
    // Reaching this means the batch was published despite the failed commit. Exit code 0 does not
    // count as a death, so the test then fails.
    void end_job_batch(channel_number) override { _exit(0); }  // survival
  };
  EXPECT_DEATH(
      {
        telling_io teller;
        for (uint32_t i = 0; i < session_count; ++i) teller.active[i] = rio.active[i];
        set_db_fault_hook([](void*, const char* step, int64_t) {
          // Fails only the "write" step; the others get 0 and go on, so the request gets as far as
          // queuing its events before the commit breaks.
          return std::strcmp(step, "write") == 0 ? -5 : 0;
        }, nullptr);
        treat_request_move_object(6, 1, move_to(100, area_b).data());
      },
      "queued 6000320.*queued 6000200.*db_end_transaction failed");
}

// While an object has OBJECT_MOVE rows, the latest one decides where the
// position and the rotation come from: that move, or the stored ones; the
// editor's values {B, 1500, 2500, 3500, -2, 0x60} never count.
TEST_F(MoveRequest, TheLatestScriptedMoveOverridesTheEditor) {
  // The two targets and the editor's place differ in position and level, so the stored result
  // shows which source won. In the masks below bit 0 stands for the position and bit 1 for the
  // rotation: mask 1 takes 7000, 7100, 7200 and level 3 from `placed` but keeps the stored
  // rotation 0x30.
  const place placed{area_a, 7000, 7100, 7200, 3, 0x90};
  const place stepped{area_b, 8000, 8100, 8200, -1, 0};
  const place editor{area_b, 1500, 2500, 3500, -2, 0x60};
  struct row {
    const char* what;
    uint32_t kind;
    uint16_t mask;
    place target;
    place expected;
  };
  const row rows[] = {
      {"placement sets both", 2, 3, placed, placed},
      {"placement sets the position", 2, 1, placed, {area_a, 7000, 7100, 7200, 3, 0x30}},
      {"placement sets the rotation", 2, 2, placed, {area_a, 1000, 2000, 3000, 0, 0x90}},
      {"a step sets the position into B", 1, 3, stepped, {area_b, 8000, 8100, 8200, -1, 0x30}},
      {"an attach row holds no position", 0, 3, placed, stored_place},
      {"other bits of the mask do not count", 2, 0x0100, placed, stored_place},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    put_object(live_object(area_a, 7, 300, resident, resident, new_object_attributes, 1));
    // Due at 100, before the row under test at 200. Were this one taken as the latest, both
    // latest_move_sets checks would give false.
    put_move(300, 2, 0, 100, stepped);  // an older row with neither bit
    put_move(300, r.kind, r.mask, 200, r.target);
    EXPECT_TRUE(object_has_moves(300));
    EXPECT_EQ(latest_move_sets(300, 0), (r.mask & 1) != 0);
    EXPECT_EQ(latest_move_sets(300, 1), (r.mask & 2) != 0);
    // Returns 0 also for the rows whose expected place is the stored one.
    ASSERT_EQ(treat_request_move_object(6, 1, move_request(300, editor).data()), 0);
    EXPECT_EQ(stored_place_of(page_zero(300)), bytes_of_place(r.expected));
    // Clear the object, its rows and whatever it left.
    uint8_t key[object_move_row_size] = {};
    put_u32le(key + object_move_object, 300);
    // find_row overwrites the key with the row it found, so the id check is what ends the loop at
    // another object's row, and delete_row gets the full key of the row to remove.
    while (find_row(server_tables[table_object_move], key, sizeof key, search_greater_or_equal,
                    "id") &&
           get_u32le(key + object_move_object) == 300)
      delete_row(server_tables[table_object_move], key, sizeof key, "id");
    std::vector<uint8_t> gone = page_zero(300);
    delete_row(server_tables[table_object4], gone.data(), gone.size(), "id");
    // Only the step into B leaves a tombstone under number 7 in A. It has to go, because the next
    // round puts object 300 at that number again.
    std::vector<uint8_t> left = row_at(area_a, 0, 7);
    if (!left.empty()) delete_row(server_tables[table_object4], left.data(), left.size(), "nr");
    // Puts the used weights of A and B back to 4 and 0, since a move into B shifts weight between
    // them.
    put_area(10, 10, 1, 7, 4, 9000);
    put_area(11, 10, 1, 7, 0, 9000);
    EXPECT_FALSE(object_has_moves(300));
  }
}

TEST_F(MoveRequest, TheRightToCarryAnObjectOutNeedsBothAreas) {
  const std::vector<uint8_t> own = page_zero(100), shared = page_zero(101);
  std::vector<uint8_t> own_in_b = own, own_in_c = own, shared_in_b = shared;
  // The rows are copies in memory that differ from the stored ones in the area's x alone; C is set
  // to 11 here and corrected to 12 on the next line.
  own_in_b[object_x] = own_in_c[object_x] = shared_in_b[object_x] = 11;
  own_in_c[object_x] = 12;
  // The rights check is called directly instead of through a request, so the test opens the
  // transaction itself.
  server_transaction t;
  EXPECT_TRUE(may_move_object_to_area(1, own.data(), own_in_b.data()));
  EXPECT_FALSE(may_move_object_to_area(1, own.data(), own_in_c.data()));  // no rank in C
  EXPECT_TRUE(may_move_object_to_area(2, own.data(), own_in_b.data()));   // senior builder
  // This call and the next differ only in the target row. The one passed here belongs to object
  // 100, so the answer depends on more of that row than its area.
  EXPECT_FALSE(may_move_object_to_area(4, shared.data(), own_in_b.data())) << "not the owner";
  EXPECT_TRUE(may_move_object_to_area(4, shared.data(), shared_in_b.data()));
  EXPECT_FALSE(may_move_object_to_area(3, shared.data(), shared_in_b.data())) << "visitor";
}

}  // namespace
}  // namespace tavrin::test
