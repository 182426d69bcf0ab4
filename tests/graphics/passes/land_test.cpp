/*
 * Checks the land: splitting the area table into land and open areas, building their quads,
 * drawing them by camera level, and rebuilding the buffers only when needed. It also covers the
 * stepwise sort of the area table and parts drawn with the land texture. The fixture feeds the
 * code from one global world through the input and table sources, and a recorder takes the place
 * of the graphics calls. Tests change the world, run a step, and compare the recorded calls and
 * draws or the reordered table.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "graphics/passes/area_objects.h"
#include "graphics/passes/area_table_view.h"
#include "graphics/passes/draw_statistics.h"
#include "graphics/passes/frame_inputs.h"
#include "graphics/passes/land.h"
#include "graphics/passes/pass_calls.h"
#include "graphics/passes/pick_lists.h"
#include "graphics/passes/zone_state.h"
#include "recording_front_end.h"

namespace tavrin {
namespace {

using testing_front_end::rec;

// x goes into the low byte and y into the high byte, each wrapped to 0 to 255: (1, 0) gives 1, (0,
// 1) gives 256 and (255, 255) gives 65535.
constexpr uint16_t area_key(int x, int y) { return uint16_t((x & 0xFF) + 256 * (y & 0xFF)); }

struct world {
  std::vector<area_view> areas;
  bool changed = false;
  uint16_t current = 0;
  frame_inputs inputs;
  int swaps = 0;
};
world w;

struct land_fixture : ::testing::Test {
  void SetUp() override {
    w = world{};
    rec() = testing_front_end::recording{};
    set_pass_calls(testing_front_end::recording_calls());
    frame_input_sources inputs;
    inputs.read_inputs = [](frame_inputs& out) { out = w.inputs; };
    set_frame_input_sources(inputs);
    area_table_source table;
    table.read_areas = [](std::vector<area_view>& out) { out = w.areas; };
    // The swap acts on the test's own table, so the sort's result can be read from w.areas, and
    // the counter shows how many swaps a step made.
    table.swap_areas = [](int32_t a, int32_t b) {
      std::swap(w.areas[size_t(a)], w.areas[size_t(b)]);
      ++w.swaps;
    };
    // Hands out the change flag and clears it in one go, so a change to the table is reported
    // once.
    table.take_table_changed = [] { return std::exchange(w.changed, false); };
    table.current_area = [] { return w.current; };
    set_area_table_source(table);
    // Comes after the recording calls are installed, so that any release goes to the recorder.
    release_land();
    area_sort() = area_sort_state{};
    reset_pick_lists();
    render_frame_list_rotate();
    main_pass_flag = 1;
    // Three land areas around the centre, one open area, one open area of a
    // domain and one of another type (neither has land).
    w.areas = {{area_key(0, 0), 0, 7}, {area_key(1, 0), 0, 7},   {area_key(255, 255), 0, 9},
               {area_key(0, 1), 1, 0}, {area_key(2, 2), 1, 12}, {area_key(3, 3), 2, 0}};
    w.changed = true;
  }
  void TearDown() override {
    // Must come before the calls are put back: the land's handles were made by the recorder and
    // mean nothing to the front end.
    release_land();
    set_pass_calls(front_end_pass_calls());
    set_frame_input_sources({});
    set_area_table_source({});
  }
  static int creates() {
    // Finding the text at position 0 makes this a prefix test, so the arguments recorded after the
    // name do not matter.
    return int(std::count_if(rec().calls.begin(), rec().calls.end(),
                             [](const std::string& c) { return c.rfind("create_vertex_buffer", 0) == 0; }));
  }
  // Reads the first vertex from the raw bytes of the newest buffer; at least one buffer must have
  // been recorded. Clearing rec().calls leaves the buffers alone, so this also works in a frame
  // that built none.
  static float normal_y_of_last_buffer() {
    vertex_static v;
    std::memcpy(&v, rec().buffers.back().data(), sizeof v);
    return v.normal[1];
  }
};

TEST_F(land_fixture, TheTableSplitsIntoLandAndOpenAreasAroundTheCentre) {
  collect_land_areas();
  const land_state& l = land();
  ASSERT_EQ(l.list_a.size(), 3u);
  EXPECT_EQ(l.list_a[1].dx, 1);
  EXPECT_EQ(l.list_a[2].dx, -1) << "255 is one area west of 0";
  EXPECT_EQ(l.list_a[2].dy, -1);
  ASSERT_EQ(l.list_b.size(), 1u);
  EXPECT_EQ(l.list_b[0].dy, 1);
  EXPECT_EQ(l.rebuild_needed, 0);
  build_land_buffers();
  // Six vertices per area: three land areas give 18, the single open area 6.
  EXPECT_EQ(l.vertices_a, 18);
  EXPECT_EQ(l.vertices_b, 6);
}

TEST_F(land_fixture, QuadsFaceUpAboveGroundAndDownBelow) {
  for (bool above : {true, false}) {
    const std::vector<vertex_static> v = build_land_vertices({{2, -3}}, above, -32, 32);
    ASSERT_EQ(v.size(), 6u);
    for (int t = 0; t < 2; ++t) {
      const vertex_static* p = &v[size_t(t) * 3];
      // Seen from above (y up, x right, z up the screen) clockwise faces up.
      const float e1x = p[1].position[0] - p[0].position[0], e1z = p[1].position[2] - p[0].position[2];
      const float e2x = p[2].position[0] - p[0].position[0], e2z = p[2].position[2] - p[0].position[2];
      // Example: from (0, 0) to (0, 1) to (1, 1) in x and z the turn is 0 * 1 - 1 * 1 = -1, which
      // is clockwise.
      const float turn = e1x * e2z - e1z * e2x;  // negative: clockwise seen from above
      EXPECT_EQ(turn < 0, above) << "triangle " << t;
      EXPECT_EQ(p[0].normal[1], above ? 1.0f : -1.0f);
    }
    float low_x = 1e9f, high_x = -1e9f, low_u = 1e9f, high_u = -1e9f;
    for (const vertex_static& p : v) {
      EXPECT_EQ(p.position[1], 0);
      low_x = std::min(low_x, p.position[0]);
      high_x = std::max(high_x, p.position[0]);
      low_u = std::min(low_u, p.u);
      high_u = std::max(high_u, p.u);
      // The AND of the four channels is 255 only if each of them is 255.
      EXPECT_EQ(p.colour[0] & p.colour[1] & p.colour[2] & p.colour[3], 255);
    }
    // An area is 65536 wide, so offset 2 covers 131072 to 196608 in x.
    EXPECT_EQ(low_x, 2 * 65536.0f);
    EXPECT_EQ(high_x, 3 * 65536.0f);
    EXPECT_EQ(low_u, -32);
    EXPECT_EQ(high_u, 32);
  }
}

TEST_F(land_fixture, NoLandIsDrawnMoreThanSeventeenLevelsFromGround) {
  struct level_case {
    int8_t level;
    int draws;
  };
  // Both signs are tried at the limit: 17 and -17 still draw one call for each of the two lists,
  // 18 and -18 draw nothing.
  const std::vector<level_case> cases = {{0, 2}, {17, 2}, {18, 0}, {-17, 2}, {-18, 0}, {127, 0}};
  for (const auto& c : cases) {
    w.inputs.camera_level = c.level;
    draw_area_objects();  // keeps the buffers with the table
    // Drops whatever the step above drew, so that only draw_land is counted.
    rec().draws.clear();
    draw_land();
    EXPECT_EQ(int(rec().draws.size()), c.draws) << "level " << int(c.level);
    if (c.draws == 0) continue;
    // The land moves against the camera: at level 17 it is shifted by -1114112, at level -17 by
    // the same amount upwards.
    EXPECT_EQ(rec().world.m[13], -float(c.level) * 65536.0f) << "the land lies at level 0";
    pick_entry picked;
    ASSERT_TRUE(resolve_pick_id(rec().draws[0].pick_id, picked));
    EXPECT_EQ(picked.bytes[0], pick_land);
  }
}

TEST_F(land_fixture, BuffersAreRebuiltOnlyWhenTheCentreTheLevelSignOrTheTableChanges) {
  struct frame_case {
    const char* name;
    uint16_t current;
    int8_t level;
    bool table_changed;
    int creates;   // vertex buffers made in the frame
    int releases;  // and released
    float normal_y;
  };
  // The frames build on each other, so their order matters: each expects the buffers the one
  // before it left. Two creates stand for the land and the open list, and the first frame releases
  // nothing because SetUp left no buffers. Level 0 counts as above ground.
  const std::vector<frame_case> frames = {
      {"first frame", area_key(0, 0), 0, true, 2, 0, 1},
      {"nothing changed", area_key(0, 0), 3, false, 0, 0, 1},
      {"into another area", area_key(1, 0), 3, false, 2, 2, 1},
      {"crossing level 0 downwards", area_key(1, 0), -1, false, 2, 2, -1},
      {"further down", area_key(1, 0), -5, false, 0, 0, -1},
      {"the table changed", area_key(1, 0), -5, true, 2, 2, -1},
      {"back above ground", area_key(1, 0), 0, false, 2, 2, 1},
  };
  for (const auto& f : frames) {
    w.current = f.current;
    w.inputs.camera_level = f.level;
    w.changed = f.table_changed;
    rec().calls.clear();
    draw_area_objects();
    EXPECT_EQ(creates(), f.creates) << f.name;
    EXPECT_EQ(std::count(rec().calls.begin(), rec().calls.end(), "release"), f.releases) << f.name;
    EXPECT_EQ(normal_y_of_last_buffer(), f.normal_y) << f.name;
  }
}

TEST_F(land_fixture, TheAreaSortBringsTheTableIntoGridDistanceOrderOneSwapAtATime) {
  w.current = area_key(10, 10);
  // From (10, 10) the distances in table order are 4, 0, 3, 1, 6 and 2, the x and y steps added
  // together: (9, 12) is 1 + 2 = 3.
  w.areas = {{area_key(14, 10), 0, 0}, {area_key(10, 10), 0, 0}, {area_key(9, 12), 0, 0},
             {area_key(10, 11), 0, 0}, {area_key(7, 7), 0, 0},   {area_key(11, 9), 0, 0}};
  start_area_sort();
  int steps = 0;
  // The limit ends the loop if the sort never finishes; the check after it then fails instead of
  // the test hanging.
  while (area_sort().sorting_on && steps < 1000) {
    const int before = w.swaps;
    sort_areas_step();
    EXPECT_LE(w.swaps - before, 1);
    ++steps;
  }
  ASSERT_FALSE(area_sort().sorting_on);
  std::vector<int32_t> distances;
  for (const area_view& a : w.areas) distances.push_back(area_grid_distance(a.area, w.current));
  EXPECT_EQ(distances, (std::vector<int32_t>{0, 1, 2, 3, 4, 6}));
  // From 250 to 2 is 8 steps through 255, and from 3 to 255 is 4 through 0.
  EXPECT_EQ(area_grid_distance(area_key(250, 3), area_key(2, 255)), 8 + 4) << "distances wrap around";
}

TEST_F(land_fixture, APartWithALandTextureRaisesTheStencilAndDrawsWithTheLandMaterial) {
  camera_zone() = zone_state{};
  draw_land_textured_part(77, 1, 12, 30, 5);
  // The stencil value goes back to 0 right after the draw, so the raised value covers this part
  // alone.
  EXPECT_EQ(rec().calls, (std::vector<std::string>{"stencil(0,1)", "draw", "stencil(0,0)"}));
  ASSERT_EQ(rec().draws.size(), 1u);
  EXPECT_EQ(rec().draws[0].pick_id, 77u);
  EXPECT_EQ(rec().draws[0].first, 30);
  EXPECT_EQ(rec().draws[0].count, 12);
  EXPECT_EQ(rec().draws[0].material.no_ambient_sun_underground, 1);
  EXPECT_EQ(rec().draws[0].material.ambient_on, 1);
}

}  // namespace
}  // namespace tavrin
