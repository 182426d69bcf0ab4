/*
 * Checks how the server raises its land and what it reports about free areas. The land tests store
 * areas through the fixture, run display_map, load_areas or generate_world_land on the database,
 * and then read back rows, trace text, counters and the published parcel list. The parcel tests
 * need no database: they hand a grid to find_free_parcels and compare the result with a plain
 * search written here, or take a list through ordering, publishing and copying to wire form. The
 * published list is shared by the process, so a copy shows whatever was published last.
 */
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <set>
#include <vector>

#include "tests/support/dispatched_job.h"
#include "server/core/dispatch_io.h"
#include "server/world/area_map_log.h"
#include "server/world/free_parcels.h"
#include "server/world/land_generation.h"
#include "transport/job_types.h"
#include "world_fixture.h"

namespace tavrin {
namespace {

// Every AREA_QUOTAS row as (x, y) -> row.
std::map<std::pair<int, int>, std::vector<uint8_t>> all_area_rows() {
  std::map<std::pair<int, int>, std::vector<uint8_t>> rows;
  std::vector<uint8_t> row(area_quota_size);
  // Walks the area index: search_first finds the first row, and from then on the row just read is
  // the key that search_greater continues from. The first nonzero result ends the walk, so an
  // empty table gives an empty map.
  uint16_t mode = search_first;
  while (db_retrieve(server_tables[table_area_quotas], row.data(), row.size(), mode, "area") == 0) {
    rows[{row[0], row[1]}] = row;
    mode = search_greater;
  }
  return rows;
}

class LandTest : public test::WorldDatabaseTest {};

// display_map runs twice. The first run finds two stored rows and has to raise the land; the
// second finds the single row (0, 0) and has to leave it alone. draws counts calls of the random
// source, so an unchanged count at the end shows that the second run generated nothing.
TEST_F(LandTest, EmptyWorldGetsItsLandOnce) {
  std::mt19937 seeded(4242);
  uint32_t draws = 0;
  land_random random = [&] {
    ++draws;
    return uint8_t(seeded());
  };
  put_area(15, 0, 1);             // land that was there: it counts the new land around it
  put_area(15, 1, 0, 0, 40, 8000);  // a sea row stays sea and is not counted
  test::trace_capture trace;
  display_map(random);
  EXPECT_EQ(draws, 2u * (8 + 32 + 127));
  auto rows = all_area_rows();
  EXPECT_LE(rows.size(), 8192u);
  // Coordinates wrap at 256, so -17 means 239 and neighbours across the map's edge are found. An
  // area without a row is not land.
  auto is_land = [&](int x, int y) {
    auto it = rows.find({(x + 256) % 256, (y + 256) % 256});
    return it != rows.end() && it->second[area_quota_kind] == 1;
  };
  // From -17 to 14 is 32 steps, so this covers two blocks of 32 by 32 areas, around (0, 0) and
  // (128, 128): 2048 areas together.
  for (int d1 = -17; d1 <= 14; ++d1)
    for (int d2 = -17; d2 <= 14; ++d2) {
      ASSERT_TRUE(is_land(d1, d2)) << d1 << "," << d2;
      ASSERT_TRUE(is_land(128 + d1, 128 + d2)) << d1 << "," << d2;
    }
  for (int y = -3; y <= 0; ++y)
    for (int x = 125; x <= 128; ++x) EXPECT_TRUE(is_land(x, y)) << x << "," << y;
  for (const auto& [area, row] : rows) {
    if (area == std::pair{15, 1}) {
      EXPECT_EQ(row[area_quota_kind], 0);
      EXPECT_EQ(row[area_quota_level], 0);
      continue;
    }
    ASSERT_EQ(row[area_quota_kind], 1);
    // The row of (15, 0) came from put_area and not from generation, so its rentable field is not
    // checked; its level still is, below.
    if (area != std::pair{15, 0}) {
      ASSERT_EQ(row[area_quota_rentable], 1);
    }
    // A land row's level is the number of land areas among its eight neighbours. (15, 0) touches
    // (14, 255), (14, 0) and (14, 1) of the first block, so its level has to be at least 3.
    int n = 0;
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        if ((dx || dy) && is_land(area.first + dx, area.second + dy)) ++n;
    ASSERT_EQ(row[area_quota_level], n) << area.first << "," << area.second;
  }
  std::string text = trace.text();
  EXPECT_NE(text.find("info: begin display_map\r\n"), std::string::npos);
  EXPECT_NE(text.find("info: end loading areas\r\n"), std::string::npos);
  // One less than the rows, because the sea row (15, 1) is stored but not part of the total.
  EXPECT_NE(text.find("nb_total   = " + std::to_string(rows.size() - 1) + "\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("nb_rented  = 0  (  0.0%)\r\n"), std::string::npos);
  EXPECT_NE(text.find("info: end display_map\r\n"), std::string::npos);
  map_log_counters counters = last_map_log_counters();
  EXPECT_EQ(counters.free, rows.size() - 1);
  EXPECT_EQ(counters.rented, 0u);

  // A later start raises nothing, even when only (0, 0) is left.
  {
    // The inner block ends this transaction before display_map looks at the table again.
    server_transaction removal;
    for (const auto& [area, row] : rows) {
      if (area == std::pair{0, 0}) continue;
      ASSERT_EQ(db_delete(server_tables[table_area_quotas], row.data(), row.size(), "area"), 0);
    }
  }
  display_map(random);
  EXPECT_EQ(all_area_rows().size(), 1u);
  EXPECT_EQ(last_map_log_counters().free, 1u);
  EXPECT_EQ(draws, 2u * (8 + 32 + 127));
}

// Six land areas are stored, three free and three rented, hence 50.0% twice. Domain 3 rents two
// areas and has a name; domain 4 rents one and has no domain row, so its name is empty and its
// line comes after the larger domain's.
TEST_F(LandTest, MapLogCountsDomainsAndPublishesParcels) {
  put_area(10, 10, 1);
  put_area(11, 10, 1);
  put_area(12, 10, 1, 3);
  put_area(13, 10, 1, 3);
  put_area(20, 20, 1, 4);
  put_area(30, 30, 1);
  put_domain(3, u"Bay");
  test::trace_capture trace;
  load_areas();
  std::string text = trace.text();
  EXPECT_NE(text.find("nb_rented  = 3  ( 50.0%)\r\n"), std::string::npos);
  EXPECT_NE(text.find("nb_free    = 3  ( 50.0%)\r\n"), std::string::npos);
  EXPECT_NE(text.find("nb_total   = 6\r\n"), std::string::npos);
  EXPECT_NE(text.find("   2 : Bay\r\n"), std::string::npos);
  EXPECT_NE(text.find("   1 : \r\n"), std::string::npos);  // no domain row
  EXPECT_LT(text.find("   2 : Bay\r\n"), text.find("   1 : \r\n"));
  // The map line of y = 10 has one character per x: u for free land, R for rented land, a dot
  // where no area is stored.
  std::string line10(256, '.');
  line10[10] = line10[11] = 'u';
  line10[12] = line10[13] = 'R';
  EXPECT_NE(text.find(line10 + "\r\n"), std::string::npos);
  EXPECT_NE(text.find("area  10, 10 : localtime "), std::string::npos);
  EXPECT_NE(text.find(":   2 areas with   5 sea borders and   1 borders with neighours\r\n"),
            std::string::npos);
  EXPECT_FLOAT_EQ(world_rented_fraction(), 0.5f);
  std::vector<free_parcel> list = get_free_parcel_list();
  ASSERT_EQ(list.size(), 2u);
  // (10, 10) and (11, 10) have six outer neighbours in the four directions. (12, 10) is rented and
  // counts as a neighbour; the other five have no row and count as sea.
  EXPECT_EQ(list[0], (free_parcel{10, 10, 2, 5, 1, int16_t(area_local_time(10) / 3600)}));
  EXPECT_EQ(list[1], (free_parcel{30, 30, 1, 4, 0, int16_t(area_local_time(30) / 3600)}));

  // The request: logged-in sessions only; the activity bit.
  uint8_t job[4];
  put_u32le(job, REQUEST_TYPE_GET_FREE_AREA_LIST);
  EXPECT_EQ(test::dispatched_result(7, job, sizeof job), -1);
  log_in(7, 0x07);
  EXPECT_EQ(treat_request_get_free_area_list(4, 7, job), 0);
  ASSERT_EQ(io.sent.size(), 1u);
  const std::vector<uint8_t>& e = io.sent[0].job;
  // Eight bytes for type and count, then ten for each of the two parcels.
  ASSERT_EQ(e.size(), 28u);
  EXPECT_EQ(get_u32le(e.data()), uint32_t(EVENT_TYPE_GET_FREE_AREA_LIST));
  EXPECT_EQ(get_u32le(e.data() + 4), 2u);
  EXPECT_EQ(e[8], 10);
  EXPECT_EQ(get_u16le(e.data() + 10), 2u);
  EXPECT_EQ(get_u16le(e.data() + 12), 5u);
  EXPECT_EQ(get_u16le(e.data() + 14), 1u);
  EXPECT_EQ(int16_t(get_u16le(e.data() + 16)), area_local_time(10) / 3600);
  EXPECT_EQ(session_of(7).u32(session_activity_mask) & 0x40u, 0x40u);
}

// Parcels of a plain breadth-first search with border sets.
std::vector<free_parcel> reference_parcels(const area_grid& grid) {
  auto free_land = [&](int x, int y) {
    const area_grid_cell& c = grid[((x + 256) % 256) * 256 + (y + 256) % 256];
    return c.kind == 1 && c.domain_id == 0;
  };
  std::set<std::pair<int, int>> seen;
  std::vector<free_parcel> out;
  // x runs inside y, so a parcel is named after its area with the lowest y and, within that, the
  // lowest x. The result keeps this order too.
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      if (!free_land(x, y) || seen.count({x, y})) continue;
      std::set<std::pair<int, int>> border;
      std::deque<std::pair<int, int>> queue{{x, y}};
      seen.insert({x, y});
      uint32_t areas = 0;
      while (!queue.empty()) {
        auto [cx, cy] = queue.front();
        queue.pop_front();
        ++areas;
        for (auto [dx, dy] : {std::pair{0, -1}, {0, 1}, {-1, 0}, {1, 0}}) {
          std::pair<int, int> n{(cx + dx + 256) % 256, (cy + dy + 256) % 256};
          // The border is a set, so an outside area that touches the parcel on two sides counts
          // once.
          if (!free_land(n.first, n.second))
            border.insert(n);
          else if (seen.insert(n).second)
            queue.push_back(n);
        }
      }
      uint16_t sea = 0, neighbours = 0;
      for (auto [bx, by] : border) (grid[bx * 256 + by].kind == 0 ? sea : neighbours)++;
      // Parcels past the limit are still searched, which marks their areas as seen, but they are
      // not listed.
      if (out.size() < max_free_parcels)
        out.push_back({uint8_t(x), uint8_t(y), uint16_t(areas), sea, neighbours, 0});
    }
  return out;
}

void put(area_grid& g, int x, int y, uint8_t kind, uint32_t domain) {
  g[((x + 256) % 256) * 256 + (y + 256) % 256] = {kind, domain, 0};
}

TEST(FreeParcels, EqualAPlainFloodFill) {
  struct map_case {
    const char* name;
    uint32_t land_percent, rented_percent;
    void (*shape)(area_grid&);
  };
  const map_case cases[] = {
      {"across the edge", 0, 0, [](area_grid& g) {
         // x covers 250 to 255 and 0 to 5, y covers 252 to 255 and 0 to 2: 12 by 7 areas that must
         // come out as one parcel of 84.
         for (int x = 250; x < 262; ++x)
           for (int y = 252; y < 259; ++y) put(g, x, y, 1, 0);
       }},
      {"walled by four rented areas", 0, 0, [](area_grid& g) {
         // The four rented areas belong to two domains but count as four borders, one per area.
         // The sea at (49, 49) touches by a corner and must not count.
         put(g, 50, 50, 1, 0);
         put(g, 49, 50, 1, 8);
         put(g, 51, 50, 1, 8);
         put(g, 50, 49, 1, 9);
         put(g, 50, 51, 1, 9);
         put(g, 49, 49, 0, 0);
       }},
      {"many small islands", 0, 0, [](area_grid& g) {
         for (int x = 0; x < 256; x += 4)
           for (int y = 0; y < 40; y += 4) put(g, x, y, 1, 0);
       }},
      {"random sparse", 30, 20, nullptr},
      {"random dense", 70, 10, nullptr},
      {"random mostly land", 95, 5, nullptr},
  };
  std::mt19937 random(77);
  for (const map_case& m : cases) {
    SCOPED_TRACE(m.name);
    area_grid grid(65536);
    if (m.shape) m.shape(grid);
    // A shaped case has land_percent 0, so the condition stops before drawing and its cells stay
    // as the shape left them.
    for (area_grid_cell& c : grid)
      if (m.land_percent && random() % 100 < m.land_percent)
        c = {1, random() % 100 < m.rented_percent ? uint32_t(1 + random() % 5) : 0u, 0};
    std::vector<free_parcel> expected = reference_parcels(grid);
    std::vector<free_parcel> found = find_free_parcels(grid);
    EXPECT_EQ(found, expected);
    if (std::string(m.name) == "across the edge") {
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(found[0].areas, 84);
    }
    if (std::string(m.name) == "walled by four rented areas") {
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(found[0], (free_parcel{50, 50, 1, 0, 4, 0}));
    }
    if (std::string(m.name) == "many small islands") {
      EXPECT_EQ(found.size(), 250u);  // 640 islands: the first 250 in scan order
      // A scanned row holds 64 islands, so y = 0, 4 and 8 give 192 and the remaining 58 come from
      // y = 12.
      EXPECT_EQ(found.back().y, 12);
    }
  }
}

TEST(FreeParcels, OrderAndCopyOfThePublishedList) {
  std::vector<free_parcel> list{{1, 0, 3, 0, 0, 0}, {2, 0, 9, 0, 0, 0}, {246, 0, 5, 1, 2, 0}};
  // Sorts by size, largest first, and fills in the hour offset, which find_free_parcels leaves at
  // 0.
  order_free_parcels(list);
  EXPECT_EQ(list[0].areas, 9);
  EXPECT_EQ(list[1].areas, 5);
  EXPECT_EQ(list[1].hour_offset, 0);
  EXPECT_EQ(list[0].hour_offset, area_local_time(2) / 3600);
  publish_free_parcels(list);
  std::vector<uint8_t> wire;
  copy_free_area_list(wire);
  ASSERT_EQ(wire.size(), 30u);
  // Ten bytes per parcel and no header, so the second parcel starts at byte 10, with its areas at
  // 12 and its neighbour borders at 16.
  EXPECT_EQ(wire[10], 246);
  EXPECT_EQ(get_u16le(wire.data() + 12), 5u);
  EXPECT_EQ(get_u16le(wire.data() + 16), 2u);
  // The published list outlives this test, so it is left empty for the next one.
  publish_free_parcels({});
}

}  // namespace
}  // namespace tavrin

namespace tavrin {
namespace {

// Generation writes inside the caller's transaction: a cancelled one leaves
// the rows as they were, and the next start raises the land afresh.
TEST_F(LandTest, CancelledGenerationLeavesNoLand) {
  put_area(15, 0, 1);
  uint8_t before[area_quota_size];
  ASSERT_TRUE(area_row(15, 0, before));
  std::mt19937 seeded(9);
  {
    server_transaction transaction;
    generate_world_land([&] { return uint8_t(seeded()); });
    // More than the two blocks of 32 by 32: inside the transaction the new rows can already be
    // read.
    EXPECT_GT(all_area_rows().size(), 2048u);
    transaction.cancel_at_exit();
  }
  auto rows = all_area_rows();
  ASSERT_EQ(rows.size(), 1u);
  // Comparing the whole row also covers the level, which generation counts afresh for land that
  // was already there.
  EXPECT_EQ(0, std::memcmp(rows.begin()->second.data(), before, area_quota_size));
  display_map([&] { return uint8_t(seeded()); });
  EXPECT_GT(all_area_rows().size(), 2048u);
}

}  // namespace
}  // namespace tavrin
