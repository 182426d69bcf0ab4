// Relayed vehicle moves made durable by the world tick: one table of
// records applied to a vehicle object (same place, a move inside the area,
// a turned part, crossings into a foreign domain, a member's land and the
// sea, scripted moves that follow), and the tick rhythm of the flush.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "server/core/server_hooks.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/core/tables/layout_object_move.h"
#include "server/core/tables/layout_sea_object.h"
#include "server/world/object_records.h"
#include "server/world/vehicle_storage.h"
#include "transport/job_types.h"
#include "world_fixture.h"

namespace tavrin::test {
namespace {

using bytes = std::vector<uint8_t>;

// The object id that all the records, rows and events below refer to.
constexpr uint32_t id = 100;
constexpr uint8_t owner = 0x11;
constexpr uint16_t weight = 10;
// An area packs its x in the low byte and its y in the high byte, so 10 | 10 << 8 is area (10,
// 10).
constexpr uint16_t home = 10 | 10 << 8;          // domain 5, the owner is a member
constexpr uint16_t member_land = 12 | 10 << 8;   // domain 5
constexpr uint16_t foreign_land = 11 | 10 << 8;  // domain 6
// SetUp plants no area row here, which is what makes a crossing to it a crossing into the sea.
constexpr uint16_t sea = 20 | 20 << 8;           // no row
constexpr uint16_t x_mm = 500, y_mm = 700, z_mm = 300;
constexpr uint8_t rotation_seed = 0x40;

// The defaults repeat what put_vehicle stores, so place{} means "has not moved" and a case names
// just what differs. Change the two together, or the case that expects no write will see a move.
struct place {
  uint16_t area = home;
  uint16_t x = x_mm, y = y_mm, z = z_mm;
  uint8_t level = 0;
  uint8_t rotation = rotation_seed;
  uint8_t n = 1;
  uint8_t part_seed = 0;  // orientations 1..n-1: part_seed + k + i
  uint8_t state = 0;
};

// The 270-byte record that places the vehicle there.
bytes relayed(const place& p) {
  bytes r(vehicle_record_size, 0);
  // The top byte is the area coordinate, the middle 16 bits are millimetres and the low byte is a
  // fraction of 1/256 mm. At home x 500 gives 0x0A01F47F. The nonzero fraction here and in the y
  // word shows that it alone does not count as a move, as the table stores whole millimetres.
  put_u32le(r.data(), uint32_t(area_x(p.area)) << 24 | uint32_t(p.x) << 8 | 0x7F);
  put_u32le(r.data() + 4, uint32_t(area_y(p.area)) << 24 | uint32_t(p.y) << 8 | 0x11);
  put_u32le(r.data() + 8, uint32_t(p.level) << 24 | uint32_t(p.z) << 8);
  r[vehicle_record_state] = p.state;
  r[vehicle_record_count] = p.n;
  // Orientation k takes 8 bytes from 14 + 8 * k, number 0 being the vehicle's own. The 270 bytes
  // hold 32 of them, so n must not exceed 32.
  for (uint32_t i = 0; i < 8; ++i) r[14 + i] = uint8_t(p.rotation + i);
  // With n 2 and part_seed 0x30, part 1 gets 0x31 to 0x38 at bytes 22 to 29.
  for (uint32_t k = 1; k < p.n; ++k)
    for (uint32_t i = 0; i < 8; ++i) r[14 + 8 * k + i] = uint8_t(p.part_seed + k + i);
  return r;
}

struct changed_event {
  uint32_t object, event;
  bytes data;
  bool operator==(const changed_event&) const = default;
};
// Kept outside the fixture because record_event is a free function; SetUp empties it for each
// test.
std::vector<changed_event> queued;
// The hooks accept each event and report none waiting, so nothing on the script side holds an
// event back from record_event.
bool takes_every_event(uint32_t, const uint8_t*) { return true; }
uint32_t no_queued_event(const uint8_t*) { return 0; }
void count_nothing(uint8_t*) {}
// Copies the data, so a test can compare it long after the call has returned, and takes the object
// id from the item row it is handed.
bool record_event(const uint8_t* item, uint32_t event, uint32_t length, const uint8_t* data, bool,
                  bool) {
  queued.push_back({get_u32le(item + item_object_id), event, bytes(data, data + length)});
  return true;
}

class VehicleStorageTest : public WorldDatabaseTest {
 protected:
  void SetUp() override {
    WorldDatabaseTest::SetUp();
    // Waiting moves and the tick count outlive a test, so they are reset here and again in
    // TearDown; the rhythm test counts from a fresh start.
    reset_vehicle_storage();
    // Saved before the first hook is replaced, so that TearDown puts back what was there.
    saved_ = core_hooks();
    core_hooks().queue_event_for_item = takes_every_event;
    core_hooks().count_queued_script_events = no_queued_event;
    core_hooks().count_script_event = count_nothing;
    core_hooks().queue_script_event = record_event;
    queued.clear();
    put_domain(5, u"Five");
    put_domain(6, u"Six");
    // The owner joins domain 5 and not 6, which is what makes area (11, 10) foreign.
    put_member(5, owner, 1);
    // The used weight at home equals the vehicle's own, so it must fall to exactly 0 when the
    // vehicle leaves.
    put_area(10, 10, 1, 5, weight, 5000);
    put_area(12, 10, 1, 5, 0, 5000);
    put_area(11, 10, 1, 6, 0, 5000);
  }
  void TearDown() override {
    core_hooks() = saved_;
    reset_vehicle_storage();
    WorldDatabaseTest::TearDown();
  }

 public:
  // The vehicle at home with `parts` mesh parts (part 1 on page 1).
  void put_vehicle(uint8_t parts) {
    bytes record = object_record(home, 0, id, true, parts);
    std::memset(record.data() + object_owner, owner, 16);
    put_u16le(record.data() + object_weight, weight);
    put_u16le(record.data() + object_x_mm, x_mm);
    put_u16le(record.data() + object_y_mm, y_mm);
    put_u16le(record.data() + object_z_mm, z_mm);
    for (uint32_t i = 0; i < 8; ++i) record[object_rotation + i] = uint8_t(rotation_seed + i);
    // A stamp far in the past, so a rewritten position can be told by a greater one.
    put_i64le(record.data() + object_position_stamp, 1);
    put_object(record);
    if (parts < 2) return;
    bytes page(object_row_size, 0);
    // Page 1 takes over just the bytes before the page number. The rest stays zero, so part 1
    // starts with no orientation and stamp 0, and a stored turn is visible.
    std::memcpy(page.data(), record.data(), object_page_number);
    page[object_page_number] = 1;
    put_u32le(page.data() + object_row_id, id);
    put_object(page);
  }
  // The id and the page number are the key. If the page is missing the test fails, but the
  // half-empty row is still returned.
  bytes page(uint8_t number) {
    bytes r(object_row_size, 0);
    put_u32le(r.data() + object_row_id, id);
    r[object_page_number] = number;
    EXPECT_TRUE(find_row(server_tables[table_object4], r.data(), r.size(), search_equal, "id"));
    return r;
  }
  // The transaction ends with this call, before the checks read the tables.
  void apply(const place& p) {
    server_transaction t;
    const bytes r = relayed(p);
    apply_vehicle_record(id, r.data());
  }
  // Job types on channel 6 in the order they were sent, which lets a case check that a delete
  // comes first.
  std::vector<uint32_t> types_to(uint32_t session) {
    std::vector<uint32_t> out;
    for (const sent_job& j : io.sent)
      if (j.session == session && j.channel == 6) out.push_back(get_u32le(j.job.data()));
    return out;
  }
  // An area without a row also yields 0.
  static uint32_t area_weight(uint16_t area) {
    uint8_t row[area_quota_size];
    return area_row(area_x(area), area_y(area), row) ? get_u32le(row + area_quota_weight_used) : 0;
  }
  // Walks the table from the first row. The row just read is the key for the next search, so it
  // must not be cleared between steps.
  static uint32_t sea_rows() {
    uint8_t row[sea_object_row_size] = {};
    uint16_t mode = search_first;
    uint32_t rows = 0;
    while (find_row(server_tables[table_sea_object], row, sizeof row, mode, "id")) {
      EXPECT_EQ(get_u32le(row + sea_object_id), id);
      ++rows;
      mode = search_greater;
    }
    return rows;
  }
  // A move row whose own mask animates the properties of `animated`.
  void put_move(uint32_t kind, int64_t due, uint16_t animated) {
    bytes row(object_move_row_size, 0);
    put_i64le(row.data() + object_move_due, due);
    put_u32le(row.data() + object_move_object, id);
    put_u32le(row.data() + object_move_kind, kind);
    // A set bit marks a property the move leaves alone: animated 0 stores 0xFFFF. The placement
    // stays zero, so a value that appears there later was written by the code under test.
    put_u16le(row.data() + object_move_property_masks, uint16_t(~animated));
    ASSERT_EQ(db_insert(server_tables[table_object_move], row.data(), row.size()), 0);
  }
  std::vector<bytes> moves() {
    std::vector<bytes> out;
    bytes row(object_move_row_size, 0);
    uint16_t mode = search_first;
    while (find_row(server_tables[table_object_move], row.data(), row.size(), mode, "dtf")) {
      out.push_back(row);
      mode = search_greater;
    }
    return out;
  }

  // The table's lambdas are not members of the fixture, so they reach the sent jobs through this.
  fake_server_io& sent_io() { return io; }

 private:
  server_hooks saved_;
};

// One row of the table: arrange may be null, and check receives page 0 as it was just before the
// record was applied.
struct apply_case {
  const char* name;
  uint8_t parts;
  std::function<void(VehicleStorageTest&)> arrange;
  place to;
  std::function<void(VehicleStorageTest&, const bytes& before)> check;
};

void PrintTo(const apply_case& c, std::ostream* os) { *os << c.name; }

class ApplyTable : public VehicleStorageTest, public testing::WithParamInterface<apply_case> {};

const apply_case apply_cases[] = {
    {"TheStoredPlaceWritesNothing", 0, [](VehicleStorageTest& t) { t.put_listener(2, home); },
     place{},
     [](VehicleStorageTest& t, const bytes& before) {
       // The comparison covers the whole row, so even a fresh stamp on an unmoved vehicle would
       // fail.
       EXPECT_EQ(t.page(0), before);
       EXPECT_TRUE(t.sent_io().sent.empty());
     }},
    {"AMoveInsideTheAreaWritesPageZeroAndTellsItsListeners", 0,
     [](VehicleStorageTest& t) { t.put_listener(2, home); },
     place{home, 900, 800, 100, 2, 0x60},
     [](VehicleStorageTest& t, const bytes& before) {
       const bytes r = t.page(0);
       EXPECT_EQ(object_area(r.data()), home);
       EXPECT_EQ(get_u16le(r.data() + object_x_mm), 900);
       EXPECT_EQ(get_u16le(r.data() + object_y_mm), 800);
       EXPECT_EQ(get_u16le(r.data() + object_z_mm), 100);
       EXPECT_EQ(r[object_z_level], 2);
       EXPECT_EQ(r[object_rotation], 0x60);
       EXPECT_GT(get_i64le(r.data() + object_position_stamp),
                 get_i64le(before.data() + object_position_stamp));
       EXPECT_FALSE(t.types_to(2).empty());
     }},
    {"ATurnedPartIsStoredWithItsStamp", 2, [](VehicleStorageTest& t) { t.put_listener(2, home); },
     place{home, x_mm, y_mm, z_mm, 0, rotation_seed, 2, 0x30},
     [](VehicleStorageTest& t, const bytes& before) {
       const bytes r = t.page(0);
       // The vehicle itself did not move, so its own stamp must stay; the part carries a separate
       // one on page 1.
       EXPECT_EQ(get_i64le(r.data() + object_position_stamp),
                 get_i64le(before.data() + object_position_stamp));
       const bytes p1 = t.page(1);
       const uint8_t* part = p1.data() + object_page_part_1;
       // The orientation starts 6 bytes into the part's position, and its first byte is part_seed
       // + 1.
       EXPECT_EQ(part[part_position + 6], 0x30 + 1);
       EXPECT_NE(get_i64le(part + part_position_stamp), 0);
       EXPECT_FALSE(t.types_to(2).empty());
     }},
    {"ACrossingIntoAForeignDomainStaysInTheOldArea", 0,
     [](VehicleStorageTest& t) { t.put_listener(2, home); }, place{foreign_land, 900},
     [](VehicleStorageTest& t, const bytes& before) {
       // The crossing is dropped whole: x 900 is not stored at home either, and neither area's
       // weight changes.
       EXPECT_EQ(t.page(0), before);
       EXPECT_EQ(t.area_weight(home), weight);
       EXPECT_EQ(t.area_weight(foreign_land), 0u);
       EXPECT_TRUE(t.sent_io().sent.empty());
     }},
    {"ACrossingIntoMemberLandMovesTheVehicleAndTellsBothAreas", 0,
     [](VehicleStorageTest& t) {
       // Session 1 hears the old area alone, session 3 the new one alone and session 2 both, so
       // each side of the crossing can be checked by itself.
       t.put_listener(1, home);
       t.put_listener(2, home);
       t.put_listener(2, member_land);
       t.put_listener(3, member_land);
     },
     place{member_land, 900},
     [](VehicleStorageTest& t, const bytes&) {
       const bytes r = t.page(0);
       EXPECT_EQ(object_area(r.data()), member_land);
       EXPECT_EQ(get_u16le(r.data() + object_x_mm), 900);
       EXPECT_EQ(t.area_weight(home), 0u);
       EXPECT_EQ(t.area_weight(member_land), weight);
       // The vehicle was number 0 at home. Its row there is kept under that number and marked as
       // not existing.
       bytes old = t.object_record(home, 0, 0, false);
       ASSERT_TRUE(find_row(server_tables[table_object4], old.data(), old.size(), search_equal,
                            "nr"));
       EXPECT_EQ(old[object_exists], 0);
       EXPECT_EQ(t.sea_rows(), 0u);
       const uint32_t del = EVENT_TYPE_DELETE_OBJECTS;
       EXPECT_EQ(t.types_to(1), std::vector<uint32_t>{del});
       ASSERT_GE(t.types_to(2).size(), 2u);
       // For a listener of both areas the delete has to precede the news from the new area.
       EXPECT_EQ(t.types_to(2)[0], del);
       ASSERT_FALSE(t.types_to(3).empty());
       // Session 3 never had the vehicle in its area, so its first job is no delete.
       EXPECT_NE(t.types_to(3)[0], del);
     }},
    {"ACrossingIntoTheSeaMakesASeaObject", 0, nullptr, place{sea, 900},
     [](VehicleStorageTest& t, const bytes&) {
       EXPECT_EQ(object_area(t.page(0).data()), sea);
       EXPECT_EQ(t.sea_rows(), 1u);
     }},
    {"FinalPlacementsFollowWhatTheLatestMoveTies", 0,
     [](VehicleStorageTest& t) {
       // Neither of the first two moves animates anything itself; the last, due at 30, ties the
       // position but not the rotation. Its choice also governs the placement row due at 10, while
       // the step row is left as it was.
       t.put_move(move_kind_placement, 10, 0);
       t.put_move(move_kind_step, 20, 0);
       t.put_move(move_kind_end, 30, object_move_position_bit);  // the latest
     },
     place{home, 900, 800, 100, 2, 0x60},
     [](VehicleStorageTest& t, const bytes&) {
       const std::vector<bytes> rows = t.moves();
       ASSERT_EQ(rows.size(), 3u);
       for (const bytes& row : rows) {
         const bool follows = get_u32le(row.data() + object_move_kind) != move_kind_step;
         const uint8_t* place = row.data() + object_move_placement;
         // The first byte of the area is its x, 10 for home; 0 is what put_move left.
         EXPECT_EQ(row[object_move_area], follows ? 10 : 0);
         EXPECT_EQ(get_u16le(place), follows ? 900 : 0);
         EXPECT_EQ(get_u16le(place + 4), follows ? 800 : 0);
         EXPECT_EQ(place[14], follows ? 2 : 0);
         EXPECT_EQ(place[6], 0);  // the rotation is not tied
       }
     }},
};

TEST_P(ApplyTable, Case) {
  const apply_case& c = GetParam();
  put_vehicle(c.parts);
  if (c.arrange) c.arrange(*this);
  // Taken after arrange, so check sees just the effect of the record. Jobs sent while arranging
  // are dropped for the same reason.
  const bytes before = page(0);
  io.sent.clear();
  // The clock has to advance, or a new stamp might not be greater than an earlier one.
  fake_filetime += 1000;
  apply(c.to);
  c.check(*this, before);
}

INSTANTIATE_TEST_SUITE_P(VehicleStorage, ApplyTable, testing::ValuesIn(apply_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(VehicleStorageTest, PositionsAreWrittenOnEvery17thTickAndChangesReachScriptsAtOnce) {
  put_vehicle(0);
  uint8_t item[item_row_size] = {};
  put_u32le(item + item_object_id, id);
  item[item_type] = item_type_script;
  // A running script on the vehicle gives the change event an item to go to.
  item[item_state] = item_state_running;
  ASSERT_EQ(db_insert(server_tables[table_object_item2], item, sizeof item), 0);

  place moved{home, 900};
  moved.state = 0x0A;  // bits 1 and 3
  const bytes record = relayed(moved);
  // The record waits in two places: the position for the 17th tick, the change for the next one.
  hand_over_vehicle_move(id, 0x0401, record.data(), true, true);
  auto tick = [] {
    server_transaction t;
    flush_vehicle_moves();
  };
  for (int i = 1; i <= 16; ++i) {
    tick();
    EXPECT_EQ(get_u16le(page(0).data() + object_x_mm), x_mm) << i;
    EXPECT_EQ(queued.size(), 1u) << i;  // the first tick only
  }
  ASSERT_EQ(queued.size(), 1u);
  // State bit k becomes byte 16 + k: 0x0A has bits 1 and 3, which set bytes 17 and 19.
  const bytes changed_data = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              0, 1, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(queued[0], (changed_event{id, script_event_vehicle_changed, changed_data}));
  // The change is used up while the position still waits, so the two are emptied separately.
  EXPECT_FALSE(changed_vehicles_have_data());
  EXPECT_TRUE(moving_vehicles_have_data());
  tick();
  EXPECT_EQ(get_u16le(page(0).data() + object_x_mm), 900);
  EXPECT_FALSE(moving_vehicles_have_data());
  EXPECT_TRUE(moving_vehicle_entries().empty());

  // A newer report replaces the waiting one; the next write is 17 ticks on.
  hand_over_vehicle_move(id, 0x0401, relayed(place{home, 950}).data(), true, false);
  hand_over_vehicle_move(id, 0x0401, relayed(place{home, 960}).data(), true, false);
  EXPECT_EQ(moving_vehicle_entries().size(), 1u);
  // Ticks 18 to 33 write nothing; tick 34 stores 960, and 950 never reaches the table.
  for (int i = 1; i <= 16; ++i) tick();
  EXPECT_EQ(get_u16le(page(0).data() + object_x_mm), 900);
  tick();
  EXPECT_EQ(get_u16le(page(0).data() + object_x_mm), 960);
  // The later reports passed false as the last argument, and no second event was queued.
  EXPECT_EQ(queued.size(), 1u);
}

}  // namespace
}  // namespace tavrin::test
