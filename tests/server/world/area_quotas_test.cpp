/*
 * Checks the weight accounting of land and sea areas, the lookups by area and the local time of a
 * column. The allocation cases change weights through allocate_quota_in_area inside a
 * server_transaction and read the stored rows back. Their steps run in sequence on the same rows,
 * so an expected weight depends on the steps before it.
 */
#include "server/world/area_quotas.h"

#include <gtest/gtest.h>

#include "world_fixture.h"

namespace tavrin {
namespace {

class AreaQuotaTest : public test::WorldDatabaseTest {
 protected:
  // A missing row gives 0xFFFFFFFF, which keeps a deleted row apart from one kept at weight 0.
  static uint32_t weight_of(uint8_t x, uint8_t y) {
    uint8_t row[area_quota_size];
    if (!area_row(x, y, row)) return 0xFFFFFFFFu;
    return get_u32le(row + area_quota_weight_used);
  }
};

TEST_F(AreaQuotaTest, WeightRuleFollowsTheCeilingAndTheRowLifetime) {
  put_area(3, 4, 1);  // fresh land: limit 0, ceiling 1000
  put_area(9, 9, 1, 0, 30);
  struct step {
    uint8_t x, y;
    int32_t change;
    int32_t result;
    uint32_t weight_after;  // 0xFFFFFFFF: no row
  };
  // The ceiling lies 1000 above the limit: land with limit 0 takes 600 + 400 and refuses 1 more,
  // sea with limit 8000 takes 9000. A refused change leaves the weight alone and creates no row,
  // as 9001 on 21,21 shows.
  const step steps[] = {
      {3, 4, 600, 0, 600},   {3, 4, 400, 0, 1000},     {3, 4, 1, -1, 1000},
      {3, 4, -1000, 0, 0},   // land row kept at weight 0
      {3, 4, 65536, 0, 0},   // only the low 16 bits of a change count
      {3, 4, 65536 + 7, 0, 7},
      {20, 20, 9000, 0, 9000},  // sea: row created with limit 8000
      {20, 20, 1, -1, 9000},  {20, 20, -9000, 0, 0xFFFFFFFFu},  // deleted again
      {21, 21, 9001, -1, 0xFFFFFFFFu},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(testing::Message() << int(s.x) << "," << int(s.y) << " " << s.change);
    server_transaction transaction;
    EXPECT_EQ(allocate_quota_in_area(make_area(s.x, s.y), s.change), s.result);
    EXPECT_EQ(weight_of(s.x, s.y), s.weight_after);
  }
  uint8_t row[area_quota_size];
  ASSERT_TRUE(area_row(3, 4, row));
  EXPECT_EQ(row[area_quota_kind], 1);
  EXPECT_EQ(get_u32le(row + area_quota_weight_limit), 0u);

  test::trace_capture trace;
  {
    server_transaction transaction;
    // 30 - 50 would be -20: the call still succeeds, the weight is stored as 0 and the warning is
    // traced.
    EXPECT_EQ(allocate_quota_in_area(make_area(9, 9), -50), 0);
  }
  EXPECT_EQ(weight_of(9, 9), 0u);
  EXPECT_NE(trace.text().find("warning: area 9,9 has negative quota\r\n"), std::string::npos);
}

TEST_F(AreaQuotaTest, SeaRowIsWrittenWithTheSeaLimit) {
  {
    server_transaction transaction;
    ASSERT_EQ(allocate_quota_in_area(make_area(5, 200), 10), 0);
  }
  uint8_t row[area_quota_size];
  ASSERT_TRUE(area_row(5, 200, row));
  EXPECT_EQ(get_u32le(row + area_quota_weight_limit), sea_weight_limit);
  EXPECT_EQ(row[area_quota_kind], 0);
}

TEST_F(AreaQuotaTest, LookupsGiveDomainAndKind) {
  put_area(1, 2, 1, 77);
  put_area(2, 2, 1);
  server_transaction transaction;
  EXPECT_EQ(find_area_quota(make_area(1, 2)), 77u);
  EXPECT_EQ(find_area_quota(make_area(2, 2)), 0u);
  EXPECT_EQ(find_area_quota(make_area(3, 2)), 0u);
  area_record r = get_area_record(make_area(1, 2));
  EXPECT_EQ(r.domain_id, 77u);
  EXPECT_EQ(r.kind, 1);
  r = get_area_record(make_area(200, 2));
  EXPECT_EQ(r.domain_id, 0u);
  EXPECT_EQ(r.kind, 0);
}

TEST(AreaLocalTime, ColumnsSpanOneDay) {
  // A column is 86400 / 256 = 337.5 seconds wide and column 246 is at 0. Column 118 gives -128 *
  // 337.5 = -43200; column 117 wraps round to 127 * 337.5 = 42862.5, cut to 42862.
  const std::pair<uint8_t, int32_t> cases[] = {{0, 3375}, {246, 0}, {118, -43200}, {117, 42862}};
  for (auto [x, t] : cases) EXPECT_EQ(area_local_time(x), t) << int(x);
  for (uint32_t x = 0; x < 256; ++x) {
    EXPECT_GE(area_local_time(uint8_t(x)), -43200);
    EXPECT_LE(area_local_time(uint8_t(x)), 43199);
  }
}

}  // namespace
}  // namespace tavrin
