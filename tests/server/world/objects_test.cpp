/*
 * Checks how object ids and per-area object numbers are handed out, and how an object's record and
 * mesh parts are spread over database pages. Ids come from a counter, go into a pool dated with
 * the day they are freed and return from there after thirty days. Reusing a tombstone's number
 * ties the two together, since it frees the tombstone's id into today's pool. The page tests write
 * parts through a record whose part count decides the pages, then read them back by id. The last
 * test covers ranks, blocked domains, object rights and the area quota. Time is faked in the id
 * and number tests, so days pass only when a test moves them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/calendar.h"
#include "server/core/tables/layout_id_interval2.h"
#include "server/world/object_ids.h"
#include "server/world/object_pages.h"
#include "server/world/object_records.h"
#include "tests/server/core/trace_capture.h"
#include "tests/server/world/world_fixture.h"

namespace tavrin::test {
namespace {

// Pool 0 is the counter, with the last id handed out in `a` and 0 in `b`. In the other rows `pool`
// is the day of freeing, and `a` to `b` is an interval of free ids with both ends included.
struct pool_row {
  uint32_t pool, a, b;
  bool operator==(const pool_row&) const = default;
};

class ObjectIdsTest : public WorldDatabaseTest {
 protected:
  void SetUp() override {
    WorldDatabaseTest::SetUp();
    use_fake_date();
    // Stays at the day the test began: pass_days does not change it, so pools can be written as
    // today plus the days passed.
    today = day_number();
  }
  // Moves the fake date by `days`.
  void pass_days(int64_t days) { fake_filetime += uint64_t(days * one_day); }
  // Every ID_INTERVAL2 row in key order, the counter included.
  static std::vector<pool_row> pools() {
    std::vector<pool_row> out;
    uint8_t row[id_interval_row_size] = {};
    uint16_t mode = search_first;
    // The row found is also the key for the next search, so the loop walks the table in key order.
    while (find_row(server_tables[table_id_interval2], row, sizeof row, mode, "PRIMARY")) {
      out.push_back({get_u32le(row + id_interval_pool), get_u32le(row + id_interval_a),
                     get_u32le(row + id_interval_b)});
      mode = search_greater;
    }
    return out;
  }
  static uint32_t take_id() {
    server_transaction t;
    uint32_t id = allocate_object_id();
    return id;
  }
  static void give_back(uint32_t id) {
    server_transaction t;
    free_object_id(id);
  }
  uint32_t today = 0;
};

TEST_F(ObjectIdsTest, DayNumbersFollowTheUtcDate) {
  // 130000000000000000 (100 ns since 1601) is 2012-12-14 23:06:40 UTC.
  EXPECT_EQ(today, calendar_day_number(2012, 12, 14));
  pass_days(400);
  EXPECT_EQ(object_day(), day_number() - calendar_day_number(2014, 1, 1));
  // 18 days lead from 2012-12-14 to the new year and 365 more to 2014-01-01, together 383. Day 400
  // is therefore object day 17.
  EXPECT_EQ(object_day(), 400 - 383);
}

TEST_F(ObjectIdsTest, CountedIdsThenPoolsAfterThirtyDays) {
  // Without freed ids, ids count up from 1.
  EXPECT_EQ(take_id(), 1u);
  EXPECT_EQ(take_id(), 2u);
  EXPECT_EQ(take_id(), 3u);
  for (uint32_t i = 4; i <= 12; ++i) take_id();
  // 7, 9, 8 on one day merge into [7, 9]; 3 stays alone below.
  give_back(7);
  give_back(9);
  give_back(8);
  give_back(3);
  EXPECT_EQ(pools(), (std::vector<pool_row>{{0, 12, 0}, {today, 3, 3}, {today, 7, 9}}));
  // Freeing below and above an interval grows it.
  give_back(6);
  give_back(10);
  EXPECT_EQ(pools(), (std::vector<pool_row>{{0, 12, 0}, {today, 3, 3}, {today, 6, 10}}));
  // An id inside today's interval is traced and nothing changes.
  trace_capture trace;
  // 8 lies inside [6, 10], so adding it again would offer the same id twice.
  give_back(8);
  EXPECT_NE(trace.text().find("error: free_object_id(8) : was already freed\r\n"),
            std::string::npos);
  EXPECT_EQ(pools(), (std::vector<pool_row>{{0, 12, 0}, {today, 3, 3}, {today, 6, 10}}));

  // A later pool: 12 freed 10 days later.
  pass_days(10);
  give_back(12);
  // Tomorrow and up to day 29 the counter goes on.
  pass_days(19);  // day 29 after the first pool
  EXPECT_EQ(take_id(), 13u);
  // On the 30th day the oldest pool is handed out, lowest first.
  pass_days(1);
  std::vector<uint32_t> got;
  for (int i = 0; i < 7; ++i) got.push_back(take_id());
  // The first pool holds six ids, 3 and 6 to 10. The seventh request finds it empty and falls back
  // to the counter, which goes from 13 to 14.
  EXPECT_EQ(got, (std::vector<uint32_t>{3, 6, 7, 8, 9, 10, 14}));
  // The younger pool (20 days old) waits.
  EXPECT_EQ(pools(), (std::vector<pool_row>{{0, 14, 0}, {today + 10, 12, 12}}));
  // Day 40: the pool of day 10 is now 30 days old. Its single id goes out first, then the counter
  // resumes at 15.
  pass_days(10);
  EXPECT_EQ(take_id(), 12u);
  EXPECT_EQ(take_id(), 15u);
}

TEST_F(ObjectIdsTest, ClockSetBackHandsOutThePoolDatedAfterToday) {
  for (int i = 0; i < 5; ++i) take_id();
  give_back(2);
  // The pool is now dated three days ahead. It counts as due at once instead of waiting until its
  // date plus thirty days.
  pass_days(-3);
  EXPECT_EQ(take_id(), 2u);
  EXPECT_EQ(take_id(), 6u);
}

TEST_F(ObjectIdsTest, FreeingMergesOnlyWithinTodaysPool) {
  for (int i = 0; i < 10; ++i) take_id();
  give_back(5);
  pass_days(1);
  give_back(4);
  give_back(6);
  EXPECT_EQ(pools(), (std::vector<pool_row>{{0, 10, 0}, {today, 5, 5}, {today + 1, 4, 4},
                                            {today + 1, 6, 6}}));
  give_back(5);  // an older pool holds 5: today's pool takes it all the same
  // 5 closes the gap between 4 and 6, so three intervals become one, while yesterday's row for 5
  // stays as it was.
  EXPECT_EQ(pools(), (std::vector<pool_row>{{0, 10, 0}, {today, 5, 5}, {today + 1, 4, 6}}));
}

class ObjectNumbersTest : public ObjectIdsTest {
 protected:
  // On refusal the function returns false and leaves `nr` as the caller set it.
  static bool number(uint16_t area, uint16_t& nr) {
    server_transaction t;
    bool ok = allocate_object_number(area, nr);
    return ok;
  }
};

TEST_F(ObjectNumbersTest, NumbersReuseTombstonesAndFreeTheirIds) {
  const uint16_t area = make_area(4, 9), other = make_area(5, 9);
  uint16_t nr = 99;
  ASSERT_TRUE(number(area, nr));
  EXPECT_EQ(nr, 0);  // an empty area
  put_object(object_record(area, 0, take_id(), true, 5));
  put_object(object_record(other, 7, take_id()));  // another area plays no part
  ASSERT_TRUE(number(area, nr));
  EXPECT_EQ(nr, 1);
  put_object(object_record(area, 1, take_id()));
  put_object(object_record(area, 4, take_id()));
  // Numbers 0, 1 and 4 are in use. The gaps at 2 and 3 are not filled, since they have no
  // tombstones.
  ASSERT_TRUE(number(area, nr));
  EXPECT_EQ(nr, 5);  // one past the highest

  // Tombstones at 3 and 2 of this area: the lowest is taken, its id freed.
  put_object(object_record(area, 3, 40, false));
  put_object(object_record(area, 2, 41, false));
  put_object(object_record(other, 0, 42, false));
  ASSERT_TRUE(number(area, nr));
  EXPECT_EQ(nr, 2);
  EXPECT_TRUE(object_pages_of(41).empty());
  // The counter stands at 4 from the four ids taken above; 41 was put in by hand and shows up as
  // freed today.
  EXPECT_EQ(pools(), (std::vector<pool_row>{{0, 4, 0}, {today, 41, 41}}));
  ASSERT_TRUE(number(area, nr));
  EXPECT_EQ(nr, 3);
  ASSERT_TRUE(number(area, nr));
  // Both tombstones are used up, so the number is again one past the highest, 4.
  EXPECT_EQ(nr, 5);
  EXPECT_EQ(object_pages_of(42), std::vector<uint8_t>{0});
}

TEST_F(ObjectNumbersTest, TheLastNumberIsRefusedWithoutChange) {
  const uint16_t area = make_area(200, 1);
  // 65535 is the largest 16-bit number, so one past it would wrap to 0.
  put_object(object_record(area, 65535, 8));
  uint16_t nr = 7;
  EXPECT_FALSE(number(area, nr));
  EXPECT_EQ(nr, 7);
  EXPECT_EQ(object_pages_of(8), std::vector<uint8_t>{0});
  // A tombstone is still reused.
  put_object(object_record(area, 12, 9, false));
  ASSERT_TRUE(number(area, nr));
  EXPECT_EQ(nr, 12);
}

// Parts whose every byte tells its part number.
std::vector<uint8_t> numbered_parts(uint32_t count) {
  // Parts from `count` on stay zero, as a read leaves them. At a given offset the parts differ by
  // 7 each, and 31 * 7 = 217 stays below 256, so no two of the 32 parts look alike.
  std::vector<uint8_t> parts(object_parts_size, 0);
  for (uint32_t k = 0; k < count; ++k)
    for (uint32_t i = 0; i < object_part_size; ++i)
      parts[k * object_part_size + i] = uint8_t(k * 7 + i + 1);
  return parts;
}

class ObjectPagesTest : public WorldDatabaseTest {};

TEST_F(ObjectPagesTest, PagesRoundTripAndShrink) {
  const uint16_t area = make_area(3, 4);
  std::vector<uint8_t> record = object_record(area, 2, 77, true, 0);
  std::memcpy(record.data() + object_name, "chair", 5);
  put_object(record);
  struct step {
    uint8_t count;
    std::vector<uint8_t> pages;
  };
  // Page 0 holds part 0 and each further page up to three parts. 8 parts need 7 / 3 rounded up, 3
  // more pages; 32 parts need 31 / 3 rounded up, 11 more. The counts go up and down so that
  // surplus pages have to be deleted.
  const step steps[] = {{8, {0, 1, 2, 3}}, {1, {0}}, {5, {0, 1, 2}}, {4, {0, 1}},
                        {2, {0, 1}},       {0, {0}}, {32, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}}};
  for (const step& s : steps) {
    SCOPED_TRACE(int(s.count));
    std::vector<uint8_t> parts = numbered_parts(s.count);
    record[object_mesh_part_count] = s.count;
    {
      server_transaction t;
      ASSERT_EQ(write_object_and_meshes(parts.data(), record.data()), 0);
    }
    EXPECT_EQ(object_pages_of(77), s.pages);
    // Filled with 0xEE to show that the read clears the parts the object does not have.
    std::vector<uint8_t> read_parts(object_parts_size, 0xEE), read_record(object_row_size);
    server_transaction t;
    ASSERT_EQ(read_object_by_id(read_parts.data(), read_record.data(), 77), 0);
    EXPECT_EQ(read_record, record);
    EXPECT_EQ(read_parts, parts);
    // Page 0 holds part 0, zero when there is none.
    EXPECT_EQ(std::memcmp(read_record.data() + object_first_mesh_part, parts.data(),
                          object_part_size), 0);
  }
}

TEST_F(ObjectPagesTest, WriteMeshesLeavesPageZeroToTheCaller) {
  std::vector<uint8_t> record = object_record(make_area(1, 1), 0, 5, true, 0);
  put_object(record);
  std::vector<uint8_t> parts = numbered_parts(4);
  record[object_mesh_part_count] = 4;
  server_transaction t;
  ASSERT_EQ(write_meshes(parts.data(), record.data()), 0);
  // Part 0 is copied into the caller's record in memory; storing page 0 is left to the caller.
  EXPECT_EQ(std::memcmp(record.data() + object_first_mesh_part, parts.data(), object_part_size), 0);
  std::vector<uint8_t> stored(object_parts_size), stored_record(object_row_size);
  ASSERT_EQ(read_object_by_id(stored.data(), stored_record.data(), 5), 0);
  EXPECT_EQ(stored_record[object_mesh_part_count], 0);  // page 0 not written yet
  EXPECT_EQ(object_pages_of(5), (std::vector<uint8_t>{0, 1}));
}

TEST_F(ObjectPagesTest, WriteMeshesStopsAtTheFirstDatabaseFailure) {
  // A stray page of another id holds the place of page 1: inserting page 1
  // fails on the "nr" key, and nothing after it is written.
  const uint16_t area = make_area(2, 2);
  std::vector<uint8_t> stray = object_record(area, 5, 81);
  stray[object_page_number] = 1;
  put_object(stray);
  std::vector<uint8_t> record = object_record(area, 5, 80);
  put_object(record);
  // Six parts need pages 1 and 2. Page 1 collides with the stray, so page 2 must not appear
  // either.
  std::vector<uint8_t> parts = numbered_parts(6);
  record[object_mesh_part_count] = 6;
  server_transaction t;
  t.cancel_at_exit();
  EXPECT_EQ(write_object_and_meshes(parts.data(), record.data()), db_error_duplicate_key);
  EXPECT_EQ(object_pages_of(80), std::vector<uint8_t>{0});
  std::vector<uint8_t> stored(object_parts_size), stored_record(object_row_size);
  ASSERT_EQ(read_object_by_id(stored.data(), stored_record.data(), 80), 0);
  EXPECT_EQ(stored_record[object_mesh_part_count], 0);  // page 0 left as it was
}

TEST_F(ObjectPagesTest, MissingObjectsAndTombstonesReadAsMinusOne) {
  put_object(object_record(make_area(1, 2), 0, 50, false));
  std::vector<uint8_t> parts(object_parts_size, 0xEE), record(object_row_size);
  server_transaction t;
  EXPECT_EQ(read_object_by_id(parts.data(), record.data(), 50), -1);
  // The buffer is cleared even though the read fails.
  EXPECT_EQ(parts, std::vector<uint8_t>(object_parts_size, 0));
  EXPECT_EQ(read_object_by_id(parts.data(), record.data(), 51), -1);
}

TEST_F(ObjectPagesTest, ALostPageIsAProgramError) {
  // Three parts need a page 1, but put_object stores page 0 alone.
  std::vector<uint8_t> record = object_record(make_area(1, 3), 0, 60, true, 3);
  put_object(record);
  std::vector<uint8_t> parts(object_parts_size);
  // The statement runs in a child process, so its transaction is opened inside and does not touch
  // the test's own process.
  EXPECT_DEATH(
      {
        server_transaction t;
        read_object_record(parts.data(), record.data());
      },
      "read_object_record");
}

TEST_F(ObjectPagesTest, LookupsOfRanksBlocksAndRights) {
  const uint16_t area = make_area(9, 9), free_area = make_area(9, 10);
  put_domain(30, u"Hall", [](uint8_t* row) { row[domain_blocked] = 1; });
  put_area(9, 9, 1, 30, 0, 9000);
  put_area(9, 10, 1, 0, 0, 9000);
  // User 0x44 has rights through rank 4 in domain 30, user 0x55 through owning the object, and
  // user 0x66, logged in later, has neither.
  put_member(30, 0x44, 4);
  log_in(1, 0x44);
  log_in(2, 0x55);
  std::vector<uint8_t> record = object_record(area, 0, 70);
  std::memset(record.data() + object_owner, 0x55, 16);
  put_u16le(record.data() + object_attribute_bits, 0x03F0);
  put_u16le(record.data() + object_weight, 12);
  server_transaction t;
  EXPECT_EQ(session_rank_in_area(area, 1), 4);
  EXPECT_EQ(session_rank_in_area(free_area, 1), 0);
  EXPECT_TRUE(is_area_domain_blocked(area));
  EXPECT_FALSE(is_area_domain_blocked(free_area));
  EXPECT_TRUE(may_modify_object(record.data(), 1));  // senior builder
  EXPECT_TRUE(may_delete_object(record.data(), 2));  // owner
  log_in(3, 0x66);
  EXPECT_FALSE(may_move_object(record.data(), 3));
  // `true` adds the record's weight of 12 to the area's used weight and `false` takes it off
  // again, back to the 0 it started from.
  EXPECT_EQ(adjust_area_quota(true, record.data()), 0);
  uint8_t row[area_quota_size];
  ASSERT_TRUE(area_row(9, 9, row));
  EXPECT_EQ(get_u32le(row + area_quota_weight_used), 12u);
  EXPECT_EQ(adjust_area_quota(false, record.data()), 0);
  ASSERT_TRUE(area_row(9, 9, row));
  EXPECT_EQ(get_u32le(row + area_quota_weight_used), 0u);
}

}  // namespace
}  // namespace tavrin::test
