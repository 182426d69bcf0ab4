/*
 * Drives sea_object_pass over objects listed with a counter and checks what a pass does to the
 * counter, the list and the object. At sea without a listener a new object counts down from 60 by
 * 10 per pass and is deleted on the pass after 0; a listener sets it back to 60, and on land the
 * object leaves the list alive. A call handles at most ten rows and goes on where the previous one
 * stopped, so the cursor outlives a test and SetUp has to rewind it.
 */
#include "server/world/sea_objects.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "foundation/bytes.h"
#include "server/core/tables/layout_sea_object.h"
#include "world_fixture.h"

namespace tavrin {
namespace {

using test::WorldDatabaseTest;

constexpr uint8_t sea = 0, land = 1;

class SeaObjects : public WorldDatabaseTest {
 protected:
  void SetUp() override {
    WorldDatabaseTest::SetUp();
    // The cursor is the process's: start every test at the beginning.
    server_transaction transaction;
    // true means that the call reached the end of the table; the call after it begins at the first
    // row.
    while (!sea_object_pass()) {
    }
  }
  // A live object of weight 0 in area (x, 1), listed with `counter`.
  static void put_sea_object(uint32_t id, uint8_t x, int32_t counter = sea_object_new_counter) {
    put_object(object_record(make_area(x, 1), uint16_t(id), id));
    uint8_t row[sea_object_row_size] = {};
    put_u32le(row + sea_object_id, id);
    put_i32le(row + sea_object_counter, counter);
    ASSERT_EQ(db_insert(server_tables[table_sea_object], row, sizeof row), 0);
  }
  // nullopt means that the object is off the list, which differs from a counter of 0: at 0 it is
  // still listed.
  static std::optional<int32_t> counter_of(uint32_t id) {
    uint8_t row[sea_object_row_size] = {};
    put_u32le(row + sea_object_id, id);
    if (!find_row(server_tables[table_sea_object], row, sizeof row, search_equal, "id"))
      return std::nullopt;
    return get_i32le(row + sea_object_counter);
  }
  static bool is_live(uint32_t id) {
    std::vector<uint8_t> row(object_row_size, 0);
    put_u32le(row.data() + object_row_id, id);
    return find_row(server_tables[table_object4], row.data(), row.size(), search_equal, "id") &&
           row[object_exists] != 0;
  }
  static bool pass() {
    server_transaction transaction;
    return sea_object_pass();
  }
};

TEST_F(SeaObjects, CountersOverPassesBySeaLandAndListeners) {
  struct area_case {
    uint8_t kind;
    bool listened;
    std::vector<std::optional<int32_t>> counters;  // after each pass; nullopt: unlisted
    bool deleted;
  };
  const std::optional<int32_t> gone;
  const area_case cases[] = {
      {sea, false, {50, 40, 30, 20, 10, 0, gone, gone}, true},
      {sea, true, {60, 60, 60, 60, 60, 60, 60, 60}, false},
      {land, false, {gone, gone, gone, gone, gone, gone, gone, gone}, false},
      {land, true, {gone, gone, gone, gone, gone, gone, gone, gone}, false},
  };
  for (uint8_t i = 0; i < 4; ++i) {
    put_area(uint8_t(10 + i), 1, cases[i].kind);
    put_sea_object(100 + i, uint8_t(10 + i));
    if (cases[i].listened) put_listener(3, make_area(uint8_t(10 + i), 1));
  }
  for (size_t p = 0; p < 8; ++p) {
    // The four rows fit into one call of ten, so each call covers the whole table and returns
    // true.
    EXPECT_TRUE(pass());
    for (uint8_t i = 0; i < 4; ++i)
      EXPECT_EQ(counter_of(100 + i), cases[i].counters[p]) << "case " << int(i) << " pass " << p;
  }
  for (uint8_t i = 0; i < 4; ++i) EXPECT_EQ(is_live(100 + i), !cases[i].deleted) << int(i);
  // The deleted object leaves its tombstone.
  EXPECT_EQ(object_pages_of(100), std::vector<uint8_t>{0});
}

TEST_F(SeaObjects, AVisitResetsTheCountAndAnObjectOnLandLeavesTheList) {
  put_area(10, 1, sea);
  put_area(11, 1, land);
  put_sea_object(1, 10, 10);
  put_sea_object(2, 11, 60);
  // Land without listener: 60 + 10 reaches 70.
  EXPECT_TRUE(pass());
  EXPECT_EQ(counter_of(1), 0);
  EXPECT_EQ(counter_of(2), std::nullopt);
  EXPECT_TRUE(is_live(2));
  // The object stands at 0 and another pass without a listener would delete it; the listener makes
  // it 60 instead.
  put_listener(4, make_area(10, 1));
  EXPECT_TRUE(pass());
  EXPECT_EQ(counter_of(1), 60);
}

TEST_F(SeaObjects, TenRowsPerCallThenTheEndOfTheTable) {
  put_area(10, 1, sea);
  for (uint32_t id = 1; id <= 25; ++id) put_sea_object(id, 10);
  // 25 rows take three calls: ids 1 to 10, 11 to 20, then 21 to 25, where the end is reached. The
  // ids on either side of each cut show where a call stopped.
  EXPECT_FALSE(pass());
  EXPECT_EQ(counter_of(10), 50);
  EXPECT_EQ(counter_of(11), 60);
  EXPECT_FALSE(pass());
  EXPECT_EQ(counter_of(20), 50);
  EXPECT_EQ(counter_of(21), 60);
  EXPECT_TRUE(pass());
  for (uint32_t id = 1; id <= 25; ++id) EXPECT_EQ(counter_of(id), 50) << id;
  // The next call starts again from the first row.
  EXPECT_FALSE(pass());
  EXPECT_EQ(counter_of(10), 40);
  EXPECT_EQ(counter_of(11), 50);
}

TEST_F(SeaObjects, AddingListsANewObjectAndKeepsAListedOne) {
  {
    server_transaction transaction;
    add_sea_object(7);
    add_sea_object(8);
  }
  put_area(10, 1, sea);
  put_sea_object(9, 10, 30);
  {
    server_transaction transaction;
    // The counter 30 tells the outcomes apart: listing object 9 afresh would show 60.
    add_sea_object(9);
    add_sea_object(7);
  }
  EXPECT_EQ(counter_of(7), 60);
  EXPECT_EQ(counter_of(8), 60);
  EXPECT_EQ(counter_of(9), 30);
}

}  // namespace
}  // namespace tavrin
