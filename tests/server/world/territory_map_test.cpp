/*
 * Checks the map that gives each area of a 256 by 256 torus the domain with the strongest claim on
 * it. A rented area claims its surroundings with strength 17 minus the distance in steps, down to
 * 1 at distance 16, and equal claims of different domains make a cell contested. The tests change
 * owners one at a time and compare the map with cells worked out by hand or with a map built from
 * the rented areas alone. The last tests follow an area into the notification a session gets,
 * where rank settles a contested cell.
 */
#include "server/world/territory_map.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <vector>

#include "tests/support/dispatched_job.h"
#include "server/world/area_notification.h"
#include "transport/job_types.h"
#include "world_fixture.h"

namespace tavrin {
namespace {

using cell = territory_cell;
constexpr uint32_t C = contested_domain;

class TerritoryTest : public test::WorldDatabaseTest {
 protected:
  // Sets the owner and returns the listed (x, y) pairs.
  static std::vector<std::pair<int, int>> change(uint8_t x, uint8_t y, uint32_t domain_id) {
    uint8_t pairs[2 * max_territory_changes];
    uint32_t n = territory_changes(make_area(x, y), domain_id, pairs);
    EXPECT_LE(n, max_territory_changes);
    std::vector<std::pair<int, int>> out;
    for (uint32_t i = 0; i < n; ++i) out.push_back({pairs[2 * i], pairs[2 * i + 1]});
    return out;
  }
};

// The shorter way around the ring: 250 and 10 are 240 apart one way and 16 the other, so the
// distance is 16.
int torus_distance(int a, int b) {
  int d = std::abs(a - b) % 256;
  return std::min(d, 256 - d);
}

// The map that the invariants ask for, computed from the rented areas alone.
territory_grid reference_map(const std::map<std::pair<int, int>, uint32_t>& rented) {
  territory_grid map{};
  for (const auto& [area, domain_id] : rented) {
    auto [ax, ay] = area;
    // Walks the diamond |dx| + |dy| <= 16. Adding 256 before the remainder keeps it from going
    // negative: 4 - 16 + 256 = 244.
    for (int dx = -16; dx <= 16; ++dx)
      for (int dy = -(16 - std::abs(dx)); dy <= 16 - std::abs(dx); ++dy) {
        int x = (ax + dx + 256) % 256, y = (ay + dy + 256) % 256;
        uint32_t s = 17 - uint32_t(torus_distance(ax, x) + torus_distance(ay, y));
        cell& c = map[x * 256 + y];
        // A stronger claim takes the cell even when it was contested. An equal one from another
        // domain makes it contested at the same strength, and further equal claims leave it so;
        // the order of the rented areas therefore does not matter.
        if (s > c.strength)
          c = {domain_id, s};
        else if (s == c.strength && c.domain_id != domain_id)
          c.domain_id = C;
      }
  }
  return map;
}

TEST_F(TerritoryTest, CasesOfOneAndTwoDomains) {
  struct probe {
    uint8_t x, y;
    cell expected;
  };
  struct scenario {
    const char* name;
    std::vector<std::tuple<uint8_t, uint8_t, uint32_t>> owners;
    std::vector<probe> probes;
  };
  // With owners at (0, 0) and (4, 0), the cell (2, 0) gets 17 - 2 = 15 from both and is contested,
  // while (1, 0) gets 16 against 14. Once (4, 0) is freed, it falls to domain 1 with 17 - 4 = 13.
  const scenario scenarios[] = {
      {"single area", {{10, 10, 7}},
       {{10, 10, {7, 17}}, {26, 10, {7, 1}}, {27, 10, {0, 0}}, {18, 18, {7, 1}}, {10, 9, {7, 16}}}},
      {"two domains", {{0, 0, 1}, {4, 0, 2}}, {{2, 0, {C, 15}}, {1, 0, {1, 16}}, {3, 0, {2, 16}}}},
      {"one freed", {{0, 0, 1}, {4, 0, 2}, {4, 0, 0}}, {{2, 0, {1, 15}}, {4, 0, {1, 13}}}},
      {"across the edge", {{250, 0, 3}}, {{10, 0, {3, 1}}, {11, 0, {0, 0}}, {250, 240, {3, 1}}}},
      {"reassigned", {{0, 0, 1}, {4, 0, 2}, {4, 0, 1}}, {{2, 0, {1, 15}}, {4, 0, {1, 17}}}},
      {"same domain twice", {{0, 0, 1}, {4, 0, 1}}, {{2, 0, {1, 15}}}},
  };
  for (const scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    // The map outlives a scenario, so the claims of the previous one have to go first.
    clear_territory_map();
    for (auto [x, y, d] : s.owners) set_area_territory(make_area(x, y), d);
    for (const probe& p : s.probes) EXPECT_EQ(territory_at(p.x, p.y), p.expected) << int(p.x) << "," << int(p.y);
  }
}

TEST_F(TerritoryTest, FreeingListsEveryChangedCellAndTheAreaItself) {
  set_area_territory(make_area(0, 0), 1);
  set_area_territory(make_area(4, 0), 2);
  // A cell is listed when its domain changes: (4, 0) goes from 2 to 1 and (2, 0) from contested to
  // 1, while (1, 0) belongs to 1 before and after.
  auto listed = change(4, 0, 0);
  EXPECT_NE(std::find(listed.begin(), listed.end(), std::pair{4, 0}), listed.end());
  EXPECT_NE(std::find(listed.begin(), listed.end(), std::pair{2, 0}), listed.end());
  EXPECT_EQ(std::find(listed.begin(), listed.end(), std::pair{1, 0}), listed.end());
}

TEST_F(TerritoryTest, RandomSequencesKeepTheInvariants) {
  std::mt19937 random(20261212);
  for (int sequence = 0; sequence < 200; ++sequence) {
    clear_territory_map();
    std::map<std::pair<int, int>, uint32_t> rented;
    territory_grid before{};
    for (int step = 0; step < 8; ++step) {
      // A 40 x 40 window across the map's corner, so that areas meet and wrap.
      int x = (236 + int(random() % 40)) % 256, y = (240 + int(random() % 40)) % 256;
      uint32_t domain_id = random() % 4;
      // Steps 2 and 5 pick an area already rented, so that freeing and reassigning are exercised;
      // a random pick among 1600 areas would seldom hit one.
      if (step % 3 == 2 && !rented.empty()) {  // touch an area that is rented
        auto it = rented.begin();
        std::advance(it, random() % rented.size());
        std::tie(x, y) = it->first;
      }
      if (domain_id) rented[{x, y}] = domain_id; else rented.erase({x, y});
      auto listed = change(uint8_t(x), uint8_t(y), domain_id);
      territory_grid expected = reference_map(rented);
      ASSERT_TRUE(territory_map() == expected) << "sequence " << sequence << " step " << step;
      // Built in the order of dx, then dy, and compared as a vector, so territory_changes has to
      // list its areas in that order too. A change of strength alone is left out.
      std::vector<std::pair<int, int>> changed;
      for (int dx = -16; dx <= 16; ++dx)
        for (int dy = -(16 - std::abs(dx)); dy <= 16 - std::abs(dx); ++dy) {
          int cx = (x + dx + 256) % 256, cy = (y + dy + 256) % 256;
          if (before[cx * 256 + cy].domain_id != expected[cx * 256 + cy].domain_id)
            changed.push_back({cx, cy});
        }
      ASSERT_EQ(listed, changed) << "sequence " << sequence << " step " << step;
      before = expected;
    }
  }
}

TEST_F(TerritoryTest, BuiltFromTheRentedRows) {
  put_area(0, 0, 1, 1);
  put_area(4, 0, 1, 2);
  // Put without a domain, so it must add no claim to the map.
  put_area(5, 5, 1);
  build_territory_map();
  std::map<std::pair<int, int>, uint32_t> rented{{{0, 0}, 1}, {{4, 0}, 2}};
  EXPECT_TRUE(territory_map() == reference_map(rented));
}

TEST_F(TerritoryTest, ContestedCellsResolvePerSessionByRank) {
  // Domains 1 at (0, 0) and 2 at (4, 0): (2, 0) is contested.
  put_area(0, 0, 1, 1);
  put_area(4, 0, 1, 2);
  put_area(2, 0, 1);
  set_area_territory(make_area(0, 0), 1);
  set_area_territory(make_area(4, 0), 2);
  log_in(1, 0xA1);  // rank 5 in domain 2
  log_in(2, 0xA2);  // owner of domain 1, member of 2
  log_in(3, 0xA3);  // no membership: the first candidate stays
  log_in(4, 0xA4);  // banned from 1
  // Session 1 has 5 in domain 2 against nothing in 1 and sees 2; session 2 has 6 against 1 and
  // sees 1; session 4 has -3 in 1, which loses to no membership in 2.
  put_member(2, 0xA1, 5);
  put_member(1, 0xA2, 6);
  put_member(2, 0xA2, 1);
  put_member(1, 0xA4, -3);
  struct view {
    uint32_t session;
    uint8_t x, y;
    uint32_t domain_id, territory;
    uint8_t kind;
  };
  const view views[] = {
      {1, 2, 0, 0, 2, 1}, {2, 2, 0, 0, 1, 1}, {3, 2, 0, 0, 1, 1}, {4, 2, 0, 0, 2, 1},
      {1, 1, 0, 0, 1, 0},  // no row, plain territory
      {1, 4, 0, 2, 2, 1},  // rented
      {1, 100, 100, 0, 0, 0},
  };
  server_transaction transaction;
  for (const view& v : views) {
    SCOPED_TRACE(testing::Message() << v.session << " " << int(v.x) << "," << int(v.y));
    // The renting domain comes first, at byte 4 the domain whose territory it is, and at byte 8
    // the area's kind, which is 0 for an area without a row.
    uint8_t info[area_short_info_size];
    get_area_notification_info(v.session, make_area(v.x, v.y), info);
    EXPECT_EQ(get_u32le(info), v.domain_id);
    EXPECT_EQ(get_u32le(info + 4), v.territory);
    EXPECT_EQ(info[8], v.kind);
  }
}

TEST_F(TerritoryTest, ShortInfoRequestAnswersLoggedInSessionsOnly) {
  put_area(7, 8, 1, 5);
  set_area_territory(make_area(7, 8), 5);
  uint8_t job[6];
  put_u32le(job, REQUEST_TYPE_AREA_SHORT_INFO_CHANGED);
  job[4] = 7;
  job[5] = 8;
  EXPECT_EQ(test::dispatched_result(9, job, sizeof job), -1);
  EXPECT_TRUE(io.sent.empty());
  log_in(9, 0x09);
  EXPECT_EQ(treat_request_area_short_info_changed(6, 9, job), 0);
  ASSERT_EQ(io.sent.size(), 1u);
  const std::vector<uint8_t>& e = io.sent[0].job;
  // 4 bytes of type, the 2 coordinates, then 9 bytes of area info.
  ASSERT_EQ(e.size(), 15u);
  EXPECT_EQ(io.sent[0].channel, 6);
  EXPECT_EQ(get_u32le(e.data()), uint32_t(EVENT_TYPE_AREA_SHORT_INFO_CHANGED));
  EXPECT_EQ(e[4], 7);
  EXPECT_EQ(e[5], 8);
  EXPECT_EQ(get_u32le(e.data() + 6), 5u);
  EXPECT_EQ(get_u32le(e.data() + 10), 5u);
  EXPECT_EQ(e[14], 1);
}

}  // namespace
}  // namespace tavrin
