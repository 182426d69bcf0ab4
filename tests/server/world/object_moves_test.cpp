// Scheduled object moves and particle stops run by the world tick under a
// fake FILETIME: one table of cases, each on a fresh database.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "server/core/tables/layout_object_move.h"
#include "server/core/tables/layout_particle.h"
#include "server/core/tables/layout_sea_object.h"
#include "server/world/container_references.h"
#include "server/world/object_moves.h"
#include "server/world/object_pages.h"
#include "server/world/object_records.h"
#include "transport/job_types.h"
#include "world_fixture.h"

namespace tavrin::test {
namespace {

using bytes = std::vector<uint8_t>;

// Runs scheduled object moves and particle stops against a small world and checks all that a tick
// leaves behind: rows, area weights, container references and the jobs sent to listeners. A case
// first arranges rows, tick() then runs the due ones inside a transaction, and the check reads the
// tables and the recorded jobs. Due times are stated relative to start, the fake time at SetUp, so
// the wall clock plays no part. A row put into either timed table must be followed by lowering
// that table's cached next due time, because the tick consults the cache before it reads the
// table.
constexpr int64_t ms = 10000;  // FILETIME units
constexpr uint32_t id = 100;
constexpr uint8_t owner = 0x11;
constexpr uint16_t weight = 10;
// Home: land of domain 5, where the owner is a member; member_land:
// another land of domain 5; foreign_land: land of domain 6 without him;
// two sea areas without rows.
constexpr uint16_t home = 10 | 10 << 8;
// An area packs x into the low byte and y into the high byte: 12 | 10 << 8 is 0x0A0C, that is x 12
// and y 10.
constexpr uint16_t member_land = 12 | 10 << 8;
constexpr uint16_t foreign_land = 11 | 10 << 8;
constexpr uint16_t sea = 20 | 20 << 8;
constexpr uint16_t other_sea = 21 | 20 << 8;

// Holds one live object, number 0 in home, for the cases to move. The helpers are public because
// the functions in the case table are not members and work through a reference to the fixture.
class ObjectMovesTest : public WorldDatabaseTest {
 protected:
  void SetUp() override {
    WorldDatabaseTest::SetUp();
    use_fake_date();
    start = int64_t(fake_filetime);
    put_domain(5, u"Five");
    put_domain(6, u"Six");
    put_member(5, owner, 1);
    // The used weight of home starts at the object's own 10, so a move out must bring it to
    // exactly 0 and the target area from 0 to 10.
    put_area(10, 10, 1, 5, weight, 5000);
    put_area(12, 10, 1, 5, 0, 5000);
    put_area(11, 10, 1, 6, 0, 5000);
    bytes record = object_record(home, 0, id, true, 0);
    std::memset(record.data() + object_owner, owner, 16);
    put_u16le(record.data() + object_weight, weight);
    put_u16le(record.data() + object_x_mm, 500);
    put_object(record);
  }

 public:
  // A row of `kind` for the object, due `late` before now; the cache is
  // lowered as the scripts do when they insert.
  bytes move_row(uint32_t kind, int64_t due) {
    bytes row(object_move_row_size, 0);
    put_i64le(row.data() + object_move_due, due);
    put_u32le(row.data() + object_move_object, id);
    put_u32le(row.data() + object_move_kind, kind);
    return row;
  }
  // The cache is lowered only after the insert succeeded. A failed ASSERT returns from this helper
  // alone, so the calling case still goes on.
  void insert_move(const bytes& row) {
    ASSERT_EQ(db_insert(server_tables[table_object_move], row.data(), row.size()), 0);
    lower_next_object_move_due(get_i64le(row.data() + object_move_due));
  }
  // The target is stored as an absolute position, three consecutive 32-bit values computed from
  // the area and its offsets. The offsets stand in the order x, z, y, so the fixed 300 ends up in
  // the object's z and 700 in its y. By default the row runs once.
  void insert_step(int64_t due, uint16_t area, uint16_t x_mm, bool repeat = false,
                   uint32_t period_ms = 0) {
    bytes row = move_row(move_kind_step, due);
    const uint16_t offsets[3] = {x_mm, 300, 700};
    const absolute_object_position p = absolute_position(area, 0, offsets);
    for (int i = 0; i < 3; ++i) put_u32le(row.data() + object_move_step_position + 4 * i, p[i]);
    // Both flags are written together because a row repeats only when both are set; the case with
    // one flag clears the second one afterwards.
    row[object_move_repeat_a] = row[object_move_repeat_b] = repeat ? 1 : 0;
    put_u32le(row.data() + object_move_period_ms, period_ms);
    insert_move(row);
  }
  // Moves run before particle stops, in one transaction that ends with the function, so a check
  // that follows looks at the finished state.
  void tick() {
    server_transaction t;
    run_due_object_moves();
    run_due_particle_stops();
  }
  // Searches by id alone, so the object is found in whatever area the tick has put it. A miss is
  // recorded as a non-fatal failure and the caller carries on with the buffer.
  bytes page0() {
    bytes r(object_row_size, 0);
    put_u32le(r.data() + object_row_id, id);
    EXPECT_TRUE(find_row(server_tables[table_object4], r.data(), r.size(), search_equal, "id"));
    return r;
  }
  // Walks the index "dtf" from its first row, each time asking for the next greater key than the
  // row just read. The buffer must therefore stay untouched between two rounds, as it carries the
  // position of the walk. An empty table gives an empty vector.
  std::vector<int64_t> move_dues() {
    std::vector<int64_t> out;
    bytes row(object_move_row_size, 0);
    uint16_t mode = search_first;
    while (find_row(server_tables[table_object_move], row.data(), row.size(), mode, "dtf")) {
      out.push_back(get_i64le(row.data()));
      mode = search_greater;
    }
    return out;
  }
  // The job types that reached a session on channel 6, in order.
  std::vector<uint32_t> types_to(uint32_t session) {
    std::vector<uint32_t> out;
    // The first four bytes of a job hold its type, little-endian; jobs on other channels are left
    // out.
    for (const sent_job& j : io.sent)
      if (j.session == session && j.channel == 6) out.push_back(get_u32le(j.job.data()));
    return out;
  }
  // An area without a row gives 0 as well, so 0 does not tell an unused land area from a sea area.
  static uint32_t area_weight(uint16_t area) {
    uint8_t row[area_quota_size];
    return area_row(area_x(area), area_y(area), row) ? get_u32le(row + area_quota_weight_used) : 0;
  }
  // Signature and content both follow from `first`, so one byte names a container throughout a
  // case. Storing does not count as a reference: the caller asks for as many as there are objects
  // and rows that will hold the container. It opens its own transaction, so the cases call it
  // before they open theirs.
  void store(uint8_t kind, uint8_t first, uint32_t references, uint32_t length = 40) {
    uint8_t sig[16];
    signature_of(sig, first);
    server_transaction t;
    bytes content = bytes_of(length, first);
    store_container(kind, sig, 0, length, content.data());
    for (uint32_t i = 0; i < references; ++i) update_server_container_references(kind, sig, true);
  }
  static uint32_t references(uint8_t kind, uint8_t first) {
    uint8_t sig[16];
    WorldDatabaseTest::signature_of(sig, first);
    return head_of(kind, sig).count;
  }

  // Stays at the time of SetUp even when a test advances fake_filetime.
  int64_t start = 0;
  fake_server_io& sent_io() { return io; }
};

// `arrange` runs before the single tick and `check` after it. The name becomes part of the test's
// name, so it has to be unique in the table and made of letters, digits or underscores.
struct move_case {
  const char* name;
  std::function<void(ObjectMovesTest&)> arrange;
  std::function<void(ObjectMovesTest&)> check;
};

// googletest finds this by argument-dependent lookup; without it a failing case would be printed
// as raw bytes.
void PrintTo(const move_case& c, std::ostream* os) { *os << c.name; }

// Adds the case parameter in a class of its own, so that ObjectMovesTest stays usable for tests
// without one.
class MovesTable : public ObjectMovesTest, public testing::WithParamInterface<move_case> {};

const move_case cases[] = {
    {"RepeatOnePeriodAfterTheOldDueTime",
     [](ObjectMovesTest& t) { t.insert_step(t.start - 50 * ms, home, 500, true, 100); },
     [](ObjectMovesTest& t) {
       // The period is added to the old due time, not to the present: -50 + 100 gives +50, where
       // counting from now would give +100.
       EXPECT_EQ(t.move_dues(), std::vector<int64_t>{t.start + 50 * ms});
     }},
    {"RepeatFarBehindJumpsToTheLastPeriodBoundaryAndRunsNextTick",
     [](ObjectMovesTest& t) { t.insert_step(t.start - 350 * ms, home, 500, true, 100); },
     [](ObjectMovesTest& t) {
       // A row 350 ms late has missed three whole periods, so its new due time is -350 + 3 * 100 =
       // -50. That is still in the past, yet the first tick leaves it alone; the second, with the
       // clock unmoved, runs it and arrives at -50 + 100 = +50.
       EXPECT_EQ(t.move_dues(), std::vector<int64_t>{t.start - 50 * ms});
       t.tick();
       EXPECT_EQ(t.move_dues(), std::vector<int64_t>{t.start + 50 * ms});
     }},
    {"NoRepeatWithOneFlagOnly",
     [](ObjectMovesTest& t) {
       t.insert_step(t.start - 50 * ms, home, 500, true, 100);
       bytes row(object_move_row_size, 0);
       // Due time and object are the parts of the key that must be filled in to find the row by
       // "dtf".
       put_i64le(row.data(), t.start - 50 * ms);
       put_u32le(row.data() + object_move_object, id);
       ASSERT_TRUE(find_row(server_tables[table_object_move], row.data(), row.size(),
                            search_equal, "dtf"));
       // One flag and the period of 100 ms remain, and still the row must be used up instead of
       // scheduled again.
       row[object_move_repeat_b] = 0;
       update_row(server_tables[table_object_move], row.data(), row.size(), "dtf");
     },
     [](ObjectMovesTest& t) { EXPECT_TRUE(t.move_dues().empty()); }},
    {"StepIntoAForeignDomainLeavesTheObject",
     [](ObjectMovesTest& t) { t.insert_step(t.start, foreign_land, 900); },
     [](ObjectMovesTest& t) {
       // The owner belongs to domain 5 only, so the step is refused as a whole: not even the new x
       // of 900 is taken over, and home keeps its weight.
       bytes r = t.page0();
       EXPECT_EQ(object_area(r.data()), home);
       EXPECT_EQ(get_u16le(r.data() + object_x_mm), 500);
       EXPECT_EQ(t.area_weight(home), weight);
       EXPECT_TRUE(t.move_dues().empty());  // consumed all the same
       EXPECT_TRUE(t.sent_io().sent.empty());
     }},
    {"StepIntoAMemberAreaMovesTheObjectAndTellsBothAreas",
     [](ObjectMovesTest& t) {
       // Session 1 hears only the old area, session 3 only the new one and session 2 both, which
       // separates the three groups of receivers.
       t.put_listener(1, home);
       t.put_listener(2, home);
       t.put_listener(2, member_land);
       t.put_listener(3, member_land);
       t.insert_step(t.start, member_land, 900);
     },
     [](ObjectMovesTest& t) {
       bytes r = t.page0();
       EXPECT_EQ(object_area(r.data()), member_land);
       EXPECT_EQ(get_u16le(r.data() + object_x_mm), 900);
       EXPECT_EQ(get_u16le(r.data() + object_z_mm), 300);
       EXPECT_EQ(get_u16le(r.data() + object_y_mm), 700);
       EXPECT_EQ(t.area_weight(home), 0u);
       EXPECT_EQ(t.area_weight(member_land), weight);
       // A tombstone with another id holds number 0 of the old area.
       bytes old = t.object_record(home, 0, 0, false);
       // The search goes by place, not by id: home, number 0, exists 0.
       ASSERT_TRUE(find_row(server_tables[table_object4], old.data(), old.size(), search_equal,
                            "nr"));
       EXPECT_EQ(old[object_exists], 0);
       EXPECT_NE(get_u32le(old.data() + object_row_id), id);
       const uint32_t del = EVENT_TYPE_DELETE_OBJECTS, fixed = EVENT_TYPE_LOAD_OBJECTS_FIXED_PART;
       EXPECT_EQ(t.types_to(1), std::vector<uint32_t>{del});
       // A listener to both areas must get the deletion before the load, or it would drop the
       // object it has just been given.
       EXPECT_EQ(t.types_to(2), (std::vector<uint32_t>{del, fixed}));
       EXPECT_EQ(t.types_to(3), std::vector<uint32_t>{fixed});
       const bytes expected_delete = {0xE4, 0x8D, 0x5B, 0x00, 10, 10, 0, 0, 1, 0};
       // The job is compared byte for byte to pin its layout: after the four bytes of the type
       // come x and y of the area that was left.
       EXPECT_EQ(t.sent_io().sent[0].job, expected_delete);
     }},
    {"StepIntoSeaWritesOneSeaObjectRow",
     [](ObjectMovesTest& t) {
       // Both steps are overdue and run in the same tick in order of due time, so the object ends
       // in other_sea. Neither area has a row, and the steps are taken all the same.
       t.insert_step(t.start - 2 * ms, sea, 900);
       t.insert_step(t.start - 1 * ms, other_sea, 800);
     },
     [](ObjectMovesTest& t) {
       EXPECT_EQ(object_area(t.page0().data()), other_sea);
       uint8_t row[sea_object_row_size] = {};
       uint16_t mode = search_first;
       int rows = 0;
       while (find_row(server_tables[table_sea_object], row, sizeof row, mode, "id")) {
         ++rows;
         EXPECT_EQ(get_u32le(row + sea_object_id), id);
         EXPECT_EQ(get_i32le(row + sea_object_counter), 60);
         mode = search_greater;
       }
       // The second step must reuse the row that the first one wrote.
       EXPECT_EQ(rows, 1);
     }},
    {"PlacementSetsPositionPartsAndTextureReferences",
     [](ObjectMovesTest& t) {
       // Two parts; part 1 shows texture 0x31; move container 0x81 is held
       // by the object and by the row.
       t.store(texture_container_kind, 0x31, 1);
       // Stored without a reference, so the count of 1 found afterwards can only come from the
       // placement.
       t.store(texture_container_kind, 0x32, 0);
       t.store(8, 0x81, 2);
       {
         // The block closes this transaction before the tick opens its own.
         server_transaction tr;
         bytes r = t.page0();
         r[object_mesh_part_count] = 2;
         WorldDatabaseTest::signature_of(r.data() + object_move_signature, 0x81);
         bytes parts(object_parts_size, 0);
         // Parts lie one after another, so an offset of one object_part_size reaches part 1.
         WorldDatabaseTest::signature_of(parts.data() + object_part_size + part_texture_signature, 0x31);
         ASSERT_EQ(write_object_and_meshes(parts.data(), r.data()), 0);
       }
       t.put_listener(4, home);
       bytes row = t.move_row(move_kind_placement, t.start);
       // The row names home, 10 and 10, so the object changes its place within the area and no
       // deletion is sent.
       row[object_move_area] = 10;
       row[object_move_area + 1] = 10;
       uint8_t* place = row.data() + object_move_placement;
       // The placement starts with x, z and y as 16-bit values, and the rotation follows at byte
       // 6.
       put_u16le(place, 1234);
       put_u16le(place + 2, 56);
       put_u16le(place + 4, 789);
       place[6] = 0x42;  // rotation byte
       row[object_move_part_count] = 2;
       // The same container the object already holds. After the tick the object's signature is
       // zero and the count has gone from 2 to 0.
       WorldDatabaseTest::signature_of(row.data() + object_move_container, 0x81);
       uint8_t* entry1 = row.data() + object_move_parts + object_move_part_size;
       std::memset(entry1 + object_move_part_position, 0x07, 14);
       std::memset(entry1 + object_move_part_options, 0x09, 32);
       WorldDatabaseTest::signature_of(entry1 + object_move_part_texture, 0x32);
       // Entry 0 repeats part 0 as it is (zeros): nothing of it changes.
       t.insert_move(row);
     },
     [](ObjectMovesTest& t) {
       bytes r = t.page0();
       EXPECT_EQ(get_u16le(r.data() + object_x_mm), 1234);
       EXPECT_EQ(get_u16le(r.data() + object_z_mm), 56);
       EXPECT_EQ(get_u16le(r.data() + object_y_mm), 789);
       EXPECT_EQ(r[object_rotation], 0x42);
       uint8_t none[16] = {};
       EXPECT_EQ(std::memcmp(r.data() + object_move_signature, none, 16), 0);
       bytes parts(object_parts_size, 0);
       read_object_record(parts.data(), r.data());
       const uint8_t* part1 = parts.data() + object_part_size;
       EXPECT_EQ(part1[part_position], 0x07);
       // The last of the 32 option bytes, which shows that the whole field was copied.
       EXPECT_EQ(part1[part_options + 31], 0x09);
       EXPECT_EQ(part1[part_texture_signature], 0x32);
       EXPECT_NE(get_i64le(part1 + part_texture_stamp), 0);
       // An entry equal to what is stored must not give the part a new stamp.
       EXPECT_EQ(get_i64le(parts.data() + part_position_stamp), 0);  // part 0 unchanged
       EXPECT_EQ(t.references(texture_container_kind, 0x31), 0u);
       EXPECT_EQ(t.references(texture_container_kind, 0x32), 1u);
       EXPECT_EQ(t.references(8, 0x81), 0u);
       // One event for each kind of change, since only part 1 differs; the static placement comes
       // first and the dynamic state last.
       EXPECT_EQ(t.types_to(4),
                 (std::vector<uint32_t>{EVENT_TYPE_MOVE_OBJECTS_STATIC,
                                        EVENT_TYPE_UPDATE_MESH_POSITION_STATIC,
                                        EVENT_TYPE_UPDATE_MESH_OPTION,
                                        EVENT_TYPE_UPDATE_MESH_TEXTURE_SIGNATURE,
                                        EVENT_TYPE_MOVE_OBJECTS_DYNAMIC}));
     }},
    {"AttachSwapsTheMoveContainerAndPushesIt",
     [](ObjectMovesTest& t) {
       t.store(8, 0x80, 1);  // held by the object
       t.store(8, 0x81, 1);  // held by the row
       {
         server_transaction tr;
         bytes r = t.page0();
         WorldDatabaseTest::signature_of(r.data() + object_move_signature, 0x80);
         update_row(server_tables[table_object4], r.data(), r.size(), "id");
       }
       t.put_listener(4, home);
       bytes row = t.move_row(move_kind_attach, t.start - ms);
       WorldDatabaseTest::signature_of(row.data() + object_move_container, 0x81);
       t.insert_move(row);
       // Due a second ahead, so this row outlives the tick and its counter can be read afterwards.
       bytes last = t.move_row(move_kind_end, t.start + 1000 * ms);
       put_u32le(last.data() + object_move_queued, 1);
       t.insert_move(last);
     },
     [](ObjectMovesTest& t) {
       bytes r = t.page0();
       EXPECT_EQ(r[object_move_signature], 0x81);
       EXPECT_EQ(t.references(8, 0x80), 0u);
       // The count rises from 1 to 2: the object adds a reference, and the attach does not give
       // back the one counted for the row.
       EXPECT_EQ(t.references(8, 0x81), 2u);
       // The container goes out ahead of the event that makes the object use it. This is an ASSERT
       // because the first job is indexed right below.
       ASSERT_EQ(t.types_to(4), (std::vector<uint32_t>{REPLY_TYPE_CONTAINERS,
                                                       EVENT_TYPE_MOVE_OBJECTS_DYNAMIC}));
       const bytes& push = t.sent_io().sent[0].job;
       // Four bytes of type and the tag make 5; kind, level, a 16-byte signature and a 32-bit
       // length make 22; the content is 40. So the length lies at 5 + 2 + 16 = 23 and the content
       // at 27.
       ASSERT_EQ(push.size(), 5u + 22 + 40);
       EXPECT_EQ(push[4], 7);   // request tag
       EXPECT_EQ(push[5], 8);   // kind
       EXPECT_EQ(push[6], 0);   // level
       EXPECT_EQ(push[7], 0x81);
       EXPECT_EQ(get_u32le(push.data() + 23), 40u);
       EXPECT_EQ(bytes(push.begin() + 27, push.end()), t.bytes_of(40, 0x81));
       // The end row of the run counts one waiting attach less.
       bytes end(object_move_row_size, 0);
       put_i64le(end.data(), t.start + 1000 * ms);
       put_u32le(end.data() + object_move_object, id);
       ASSERT_TRUE(find_row(server_tables[table_object_move], end.data(), end.size(),
                            search_equal, "dtf"));
       EXPECT_EQ(get_u32le(end.data() + object_move_queued), 0u);
     }},
    {"ParticleStopClearsTheSignature",
     [](ObjectMovesTest& t) {
       t.store(particle_container_kind, 0x61, 1);
       {
         server_transaction tr;
         bytes r = t.page0();
         r[object_mesh_part_count] = 1;
         bytes parts(object_parts_size, 0);
         WorldDatabaseTest::signature_of(parts.data() + part_particle_signature, 0x61);
         ASSERT_EQ(write_object_and_meshes(parts.data(), r.data()), 0);
       }
       t.put_listener(4, home);
       uint8_t row[particle_row_size] = {};
       put_i64le(row + particle_due, t.start - ms);
       put_u32le(row + particle_object, id);
       ASSERT_EQ(db_insert(server_tables[table_particle], row, sizeof row), 0);
       // Particle stops have a cached due time of their own, apart from that of the moves.
       lower_next_particle_stop_due(t.start - ms);
     },
     [](ObjectMovesTest& t) {
       bytes r = t.page0();
       // The first mesh part lies within page 0, so the row alone is enough here.
       EXPECT_EQ(r[object_first_mesh_part + part_particle_signature], 0);
       EXPECT_EQ(t.references(particle_container_kind, 0x61), 0u);
       EXPECT_EQ(t.types_to(4),
                 std::vector<uint32_t>{EVENT_TYPE_UPDATE_MESH_PARTICLE_SIGNATURE});
       uint8_t row[particle_row_size] = {};
       EXPECT_FALSE(find_row(server_tables[table_particle], row, sizeof row, search_first, "dtf"));
     }},
};

// A fatal failure inside `arrange` leaves only that function, so the tick and the check run even
// then.
TEST_P(MovesTable, TickExecutesTheDueRows) {
  GetParam().arrange(*this);
  tick();
  GetParam().check(*this);
}

INSTANTIATE_TEST_SUITE_P(Moves, MovesTable, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<move_case>& param_info) {
                           return std::string(param_info.param.name);
                         });

// Traces the cached due times with a step at +500 ms and a particle stop at +700 ms. At +400
// neither table may be read; at +600 only the moves are, twice.
TEST_F(ObjectMovesTest, NothingDueReadsNeitherTable) {
  insert_step(start + 500 * ms, home, 500);
  uint8_t row[particle_row_size] = {};
  put_i64le(row + particle_due, start + 700 * ms);
  put_u32le(row + particle_object, id);
  ASSERT_EQ(db_insert(server_tables[table_particle], row, sizeof row), 0);
  lower_next_particle_stop_due(start + 700 * ms);

  tick();  // learns the next due times
  // The counter is a running total, so the baseline is taken after the tick that had to read the
  // tables.
  const uint32_t reads = timed_table_reads();
  fake_filetime += 400 * ms;
  tick();
  EXPECT_EQ(timed_table_reads(), reads);
  fake_filetime += 200 * ms;  // the step is due, the particle stop is not
  tick();
  EXPECT_EQ(timed_table_reads(), reads + 2);  // the due row, then an empty table
  EXPECT_TRUE(move_dues().empty());
  // An earlier row lowers the cache: the next tick reads again.
  insert_step(start + 100 * ms, home, 500);
  // The clock stands at +600 and the new row is due at +100, so it runs at once and again costs
  // two reads, four in all since the baseline.
  tick();
  EXPECT_TRUE(move_dues().empty());
  EXPECT_EQ(timed_table_reads(), reads + 4);
}

}  // namespace
}  // namespace tavrin::test
