/*
 * Deletes objects with delete_object and checks what becomes of all that hung on them: pages,
 * table rows, container references, quota weight, seats, chess games and the parent's scripts. The
 * helpers build an object with every kind of attachment, and a second object id serves as the
 * control whose rows must survive. Each container reference is made through referenced, which
 * notes it in held_, so a test can check all the counts in one loop. SetUp swaps the script hooks
 * for functions that record into queued, and TearDown puts them back and clears the state that
 * lives outside the fixture.
 */
#include "server/world/object_destruction.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "foundation/bytes.h"
#include "script/machine/chess_games.h"
#include "server/core/server_hooks.h"
#include "server/core/tables/layout_blocking.h"
#include "server/core/tables/layout_cheatout.h"
#include "server/core/tables/layout_listeners2.h"
#include "server/core/tables/layout_oash.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/core/tables/layout_object_move.h"
#include "server/core/tables/layout_particle.h"
#include "server/core/tables/layout_sea_object.h"
#include "server/core/tables/layout_store_fetch.h"
#include "server/core/tables/layout_vehic.h"
#include "server/world/container_references.h"
#include "server/world/object_pages.h"
#include "server/world/vehicle_control.h"
#include "transport/job_types.h"
#include "world_fixture.h"

namespace tavrin {
namespace {

using test::WorldDatabaseTest;

constexpr uint16_t area = 0x0403;  // x 3, y 4
// 40 is the parent, 50 the object under test, and 51 the bystander that must come through
// untouched.
constexpr uint32_t parent_id = 40, object_id = 50, other_id = 51;
constexpr uint16_t weight = 100;

// Script events queued for script items, as (object id, event, data).
struct queued_event {
  uint32_t object;
  uint32_t event;
  std::vector<uint8_t> data;
};
// Global because record_event has no access to the fixture. SetUp empties it, so events of one
// test are not counted in the next.
std::vector<queued_event> queued;

// These two stand in for the item's own answers: it accepts any event and has none queued, so
// neither can hold back the event a test waits for.
bool handles_every_event(uint32_t, const uint8_t*) { return true; }
uint32_t no_last_event(const uint8_t*) { return 0; }
bool record_event(const uint8_t* item, uint32_t event, uint32_t length, const uint8_t* data, bool,
                  bool) {
  // Copies the data, so the entry stays valid after the sender's buffer is gone.
  queued.push_back({get_u32le(item + item_object_id), event, {data, data + length}});
  return true;
}

// Whether some row of the table is keyed by the object id at `id_offset`.
bool has_row_of(server_table_slot slot, uint32_t size, str_desc index, uint32_t id_offset,
                uint32_t id) {
  // Walks the whole index: the first search takes the first row, later ones the next greater one.
  // The row just read is also the key of the next search, so it must not be cleared inside the
  // loop.
  std::vector<uint8_t> row(size, 0);
  uint16_t mode = search_first;
  while (find_row(server_tables[slot], row.data(), size, mode, index)) {
    if (get_u32le(row.data() + id_offset) == id) return true;
    mode = search_greater;
  }
  return false;
}

// One row of each kind the deletion clears, keyed by an object id.
struct object_table {
  // What has_row_of needs to scan a table, and where put_rows_of writes the id into an otherwise
  // zero row.
  server_table_slot slot;
  uint32_t size;
  const char* index;
  uint32_t id_offset;
};
// Drives both the inserts in put_rows_of and the checks after a deletion. A table added here is
// covered by both, but may need more fields set in put_rows_of, for instance where a unique key
// would clash.
const object_table object_tables[] = {
    {table_object_item2, item_row_size, "key1", item_object_id},
    {table_object_move, object_move_row_size, "id", object_move_object},
    {table_sea_object, sea_object_row_size, "id", sea_object_id},
    {table_listeners2, listeners2_row_size, "pid", listener_object},
    {table_store_fetch, store_fetch_row_size, "PRIMARY", store_fetch_object},
    {table_blocking, blocking_row_size, "id", blocking_object},
    {table_cheatout, cheatout_row_size, "id", cheatout_object},
    {table_particle, particle_row_size, "id", particle_object},
    {table_oash, oash_row_size, "id", oash_object_id},
    {table_vehic, vehic_row_size, "PRIMARY", vehic_object},
};

class ObjectDestruction : public WorldDatabaseTest {
 protected:
  void SetUp() override {
    WorldDatabaseTest::SetUp();
    // Kept before the first hook is replaced, since the hooks are shared by the whole process.
    saved_ = core_hooks();
    core_hooks().queue_event_for_item = handles_every_event;
    core_hooks().count_queued_script_events = no_last_event;
    core_hooks().queue_script_event = record_event;
    queued.clear();
    // The 1000 is the weight already used in the area; the deletion test expects the object's
    // weight to come off it.
    put_area(3, 4, 1, 0, 1000, 8000);
  }
  void TearDown() override {
    core_hooks() = saved_;
    // Removes one game per call until neither object has any left. The empty body is intended: the
    // work is done in the condition.
    while (remove_chess_game(object_id) || remove_chess_game(other_id)) {
    }
    // Vehicle control is kept per session outside the fixture, so a driver seated by one test
    // would still be driving in the next.
    for (uint32_t s = 0; s < 64; ++s) release_vehicle_control(s);
    WorldDatabaseTest::TearDown();
  }

  // A signature stored as a container of `kind` with one reference.
  std::vector<uint8_t> referenced(uint8_t kind, uint8_t first) {
    std::vector<uint8_t> sig(16, 0);
    signature_of(sig.data(), first);
    const uint8_t content[3] = {1, 2, 3};
    store_container(kind, sig.data(), 0, sizeof content, content);
    // Adds one reference, so each container starts with a count of 1: a released one reads 0 and
    // an untouched one still 1.
    update_server_container_references(kind, sig.data(), true);
    // Kind and signature together name a container. Callers use a different first byte within a
    // kind; a repeated one would make two holders share a count and spoil the checks on it.
    held_.push_back({kind, sig});
    return sig;
  }

  // The object with its pages: 5 mesh parts each holding a mesh, a
  // particle and a texture, a move and a sound, animations, the vehicle
  // flag and a parent.
  std::vector<uint8_t> put_full_object(uint32_t id, uint16_t nr, uint32_t parent) {
    server_transaction transaction;
    std::vector<uint8_t> record = object_record(area, nr, id, true, 5);
    put_u16le(record.data() + object_weight, weight);
    put_u32le(record.data() + object_parent_id, parent);
    // An old stamp, which the deletion has to replace with the current time.
    put_i64le(record.data() + object_fixed_stamp, 7);
    record[object_has_animations] = 1;
    record[object_vehicle] = 1;
    // The returned vector lives until the end of the statement, long enough for the copy.
    std::memcpy(record.data() + object_move_signature, referenced(8, 0x80).data(), 16);
    std::memcpy(record.data() + object_sound_signature, referenced(12, 0x81).data(), 16);
    std::vector<uint8_t> parts(object_parts_size, 0);
    // Five parts with three signatures each make 15 references. They also spread the object over
    // pages 0, 1 and 2, so there are further pages to remove.
    for (uint8_t i = 0; i < 5; ++i) {
      uint8_t* part = parts.data() + i * object_part_size;
      std::memcpy(part + part_mesh_signature, referenced(0, uint8_t(0x10 + i)).data(), 16);
      std::memcpy(part + part_particle_signature, referenced(10, uint8_t(0x20 + i)).data(), 16);
      std::memcpy(part + part_texture_signature, referenced(1, uint8_t(0x30 + i)).data(), 16);
    }
    EXPECT_EQ(write_meshes(parts.data(), record.data()), 0);
    put_object(record);
    return record;
  }

  // One row in every table the deletion clears, plus a running script on
  // the parent.
  void put_rows_of(uint32_t id, bool holding) {
    for (const object_table& t : object_tables) {
      std::vector<uint8_t> row(t.size, 0);
      put_u32le(row.data() + t.id_offset, id);
      if (t.slot == table_object_item2) {
        row[item_type] = 1;
        // With holding set, the rows take four more references: one from the item, one from the
        // move and two from the animation slots.
        if (holding) std::memcpy(row.data() + item_content, referenced(1, 0x40).data(), 16);
      }
      if (t.slot == table_object_move) {
        put_i64le(row.data() + object_move_due, 5);
        put_u32le(row.data() + object_move_kind, 2);
        if (holding) std::memcpy(row.data() + object_move_container, referenced(8, 0x41).data(), 16);
      }
      if (t.slot == table_oash && holding) {
        // Slots 0 and 2 in use; slot 1 names a container but is not in use.
        uint8_t* slots = row.data() + oash_animation_slots;
        slots[0] = 1;
        std::memcpy(slots + 16, referenced(7, 0x42).data(), 16);
        // This signature is neither stored nor noted in held_; it is there so that the deletion
        // meets a slot it has to skip.
        signature_of(slots + oash_slot_size + 16, 0x99);
        slots[2 * oash_slot_size] = 1;
        std::memcpy(slots + 2 * oash_slot_size + 16, referenced(7, 0x43).data(), 16);
      }
      if (t.slot == table_store_fetch) put_u16le(row.data() + store_fetch_key, 'k');
      if (t.slot == table_cheatout) put_i64le(row.data() + cheatout_stamp, id);  // unique "dtf"
      ASSERT_EQ(db_insert(server_tables[t.slot], row.data(), t.size), 0) << t.index;
    }
  }
  // The item that can hear about a child's death. It is number 1, so it does not collide with the
  // item 0 that put_rows_of inserts.
  void put_running_script(uint32_t id) {
    uint8_t row[item_row_size] = {};
    put_u32le(row + item_object_id, id);
    put_u32le(row + item_number, 1);
    row[item_type] = item_type_script;
    row[item_state] = item_state_running;
    ASSERT_EQ(db_insert(server_tables[table_object_item2], row, sizeof row), 0);
  }
  // Being seated is recorded twice, in the session and in the vehicle control, and both must name
  // the object for the deletion to find a consistent state.
  void seat(uint32_t session, uint32_t object, bool driving) {
    log_in(session, uint8_t(session));
    session_of(session).set_u8(session_sitting, 1);
    session_of(session).set_u32(session_seat_object, object);
    vehicle_control_of(session).vehicle_id = object;
    vehicle_control_of(session).driving = driving;
  }
  std::vector<uint8_t> page_0(uint32_t id) {
    // The zeroed row leaves the page number in the key at 0, so the search finds page 0.
    std::vector<uint8_t> row(object_row_size, 0);
    put_u32le(row.data() + object_row_id, id);
    EXPECT_TRUE(find_row(server_tables[table_object4], row.data(), row.size(), search_equal, "id"));
    return row;
  }
  std::vector<test::sent_job> sent_to(uint32_t session) const {
    std::vector<test::sent_job> out;
    for (const test::sent_job& j : io.sent)
      if (j.session == session) out.push_back(j);
    return out;
  }

  // One counted reference, by kind and signature.
  struct held {
    uint8_t kind;
    std::vector<uint8_t> sig;
  };
  std::vector<held> held_;
  server_hooks saved_;
};

TEST_F(ObjectDestruction, ReleasesEverythingAndLeavesATombstone) {
  std::vector<uint8_t> record = put_full_object(object_id, 7, parent_id);
  put_rows_of(object_id, true);
  // The same rows for the bystander, without references, so that held_ lists just what the deleted
  // object holds.
  put_rows_of(other_id, false);
  // No record is stored for the parent here; its running script item is enough to receive the
  // event.
  put_running_script(parent_id);
  seat(5, object_id, true);
  seat(6, other_id, false);
  put_listener(8, area);
  // The second listener's area is x 3, y 5. It differs in y alone and must hear nothing.
  put_listener(9, 0x0503);
  add_chess_game(std::make_shared<chess_game>(chess_game{object_id}));
  add_chess_game(std::make_shared<chess_game>(chess_game{other_id}));
  const uint32_t games = chess_game_count();
  ASSERT_EQ(held_.size(), 21u);  // 15 part references, move, sound, item, move row, 2 animations
  // Moves the clock on and reads it before the deletion, so the tombstone's stamp can be compared
  // exactly and cannot be the old 7.
  test::fake_filetime += 1000000;
  const time_stamp stamp = time_stamp(test::fake_filetime);

  {
    server_transaction transaction;
    delete_object(record.data(), true);
  }
  // With true, delete_object leaves a job batch open for its caller to end, which this test does
  // in its last line.
  EXPECT_EQ(io.batch_depth, 1);

  // Page 0 is exactly the tombstone; the pages of parts 1..4 are gone.
  std::vector<uint8_t> tombstone(object_row_size, 0);
  tombstone[object_x] = 3;
  tombstone[object_y] = 4;
  put_u16le(tombstone.data() + object_nr, 7);
  put_u32le(tombstone.data() + object_row_id, object_id);
  put_i64le(tombstone.data() + object_fixed_stamp, stamp);
  EXPECT_EQ(page_0(object_id), tombstone);
  // Five parts took pages 0, 1 and 2, and just page 0 remains to hold the tombstone.
  EXPECT_EQ(object_pages_of(object_id), std::vector<uint8_t>{0});
  // Every reference the object held is released, and nothing else.
  for (const held& h : held_)
    EXPECT_EQ(head_of(h.kind, h.sig.data()).count, 0u) << int(h.kind) << " " << int(h.sig[0]);
  // Its rows are gone from every table, another object's rows stay.
  for (const object_table& t : object_tables) {
    // The two checks go together: the first finds rows left behind, the second a deletion that
    // took more than its own.
    EXPECT_FALSE(has_row_of(t.slot, t.size, t.index, t.id_offset, object_id)) << t.index;
    EXPECT_TRUE(has_row_of(t.slot, t.size, t.index, t.id_offset, other_id)) << t.index;
  }
  EXPECT_EQ(chess_game_count(), games - 1);
  // The quota gives the weight back.
  uint8_t quota[area_quota_size];
  ASSERT_TRUE(area_row(3, 4, quota));
  // 1000 used less the object's 100 leaves 900.
  EXPECT_EQ(get_u32le(quota + area_quota_weight_used), 1000u - weight);
  // The driver seated on it gets up; the other seated avatar stays.
  EXPECT_EQ(session_of(5).u8(session_sitting), 0);
  EXPECT_EQ(session_of(5).u32(session_seat_object), 0u);
  EXPECT_FALSE(vehicle_control_of(5).driving);
  EXPECT_EQ(session_of(6).u8(session_sitting), 1);
  EXPECT_EQ(session_of(6).u32(session_seat_object), other_id);
  uint8_t unsit[4];
  put_u32le(unsit, EVENT_TYPE_UNSIT);
  // Exactly one job: the driver is told to get up and, not being a listener of the area, gets no
  // delete event.
  ASSERT_EQ(sent_to(5).size(), 1u);
  EXPECT_EQ(sent_to(5)[0].channel, 2);
  EXPECT_EQ(sent_to(5)[0].job, std::vector<uint8_t>(unsit, unsit + 4));
  EXPECT_TRUE(sent_to(6).empty());
  // The area's listener learns that number 7 is gone; another area's does not.
  uint8_t deleted[10] = {};
  put_u32le(deleted, EVENT_TYPE_DELETE_OBJECTS);
  deleted[4] = 3;
  deleted[5] = 4;
  put_u16le(deleted + 6, 7);
  put_u16le(deleted + 8, 1);
  ASSERT_EQ(sent_to(8).size(), 1u);
  EXPECT_EQ(sent_to(8)[0].channel, 6);
  EXPECT_EQ(sent_to(8)[0].job, std::vector<uint8_t>(deleted, deleted + 10));
  EXPECT_TRUE(sent_to(9).empty());
  // The parent's script hears of its child's death.
  std::vector<uint8_t> data(20, 0);
  // The event data is 20 bytes, with the child's id in the last four and zeros before it.
  put_u32le(data.data() + 16, object_id);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].object, parent_id);
  EXPECT_EQ(queued[0].event, script_event_child_died);
  EXPECT_EQ(queued[0].data, data);
  io.end_job_batch(channel_number{6});
}

TEST_F(ObjectDestruction, DeletingTheParentFirstLeavesTheChildAlone) {
  // This time the parent has a record of its own, so it can be deleted while the child still names
  // it.
  std::vector<uint8_t> parent = object_record(area, 1, parent_id);
  put_object(parent);
  put_running_script(parent_id);
  std::vector<uint8_t> child = put_full_object(object_id, 2, parent_id);
  put_rows_of(object_id, true);
  {
    server_transaction transaction;
    // With false no job batch is opened, as the next check shows.
    delete_object(parent.data(), false);
  }
  EXPECT_EQ(io.batches, 0);
  // The child's page is unchanged, parent id included, so it now names a parent that is a
  // tombstone.
  EXPECT_EQ(page_0(object_id), child);
  EXPECT_EQ(object_pages_of(object_id), (std::vector<uint8_t>{0, 1, 2}));
  for (const object_table& t : object_tables)
    EXPECT_TRUE(has_row_of(t.slot, t.size, t.index, t.id_offset, object_id)) << t.index;
  for (const held& h : held_) EXPECT_EQ(head_of(h.kind, h.sig.data()).count, 1u);
  // The parent had a running script, but none of its children died, so there is nothing to report.
  EXPECT_TRUE(queued.empty());
  // The child deleted later finds its parent's scripts gone.
  {
    server_transaction transaction;
    // The record read before the parent's deletion can still be used, because the child's page was
    // shown above to be the same.
    delete_object(child.data(), false);
  }
  EXPECT_TRUE(queued.empty());
  EXPECT_EQ(page_0(object_id)[object_exists], 0);
}

using ObjectDestructionDeathTest = ObjectDestruction;

// GoogleTest runs suites whose names end in DeathTest before the others; the alias gives this test
// such a name while keeping the fixture.
TEST_F(ObjectDestructionDeathTest, ARecordOtherThanALivePageZeroIsAProgramError) {
  // Each record breaks one half of the condition: the first is page 0 but not live, the second is
  // live but is page 1.
  std::vector<uint8_t> tombstone = object_record(area, 1, parent_id, false);
  std::vector<uint8_t> page = object_record(area, 1, parent_id);
  page[object_page_number] = 1;
  // The call runs in a child process, so its abort does not end the test program, and the message
  // must match the text given.
  EXPECT_DEATH(destroy_object_contents(1, tombstone.data()), "not a live page 0");
  EXPECT_DEATH(destroy_object_contents(1, page.data()), "not a live page 0");
}

}  // namespace
}  // namespace tavrin
