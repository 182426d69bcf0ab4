/*
 * Drives the script markers through a recording front end and a fixed camera, with a clock that
 * the cases set by hand. Pushed items wait in a queue until draw_script_markers() takes them into
 * the list, drops expired ones and draws the rest. The list itself is created by the first draw
 * after enabling, and that draw discards what was queued earlier. Most cases therefore enable,
 * draw once, push and draw again before they look at the list.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "graphics/passes/script_markers.h"
#include "graphics/vertex_layouts.h"
#include "tests/graphics/passes/recording_front_end.h"

namespace tavrin {
namespace {

using testing_front_end::rec;

// Global because the camera callback has no other way to reach it; a case moves the camera by
// changing this between draws.
marker_camera the_camera;
bool camera_of_frame(marker_camera& out) {
  out = the_camera;
  return true;
}

class ScriptMarkers : public ::testing::Test {
 protected:
  void SetUp() override {
    rec() = testing_front_end::recording{};
    set_pass_calls(testing_front_end::recording_calls());
    reset_script_markers_for_test();
    // Area (100, 100), looking along z, so an item's z is its depth in front of the camera.
    the_camera = marker_camera{};
    the_camera.area[0] = 100;
    the_camera.area[1] = 100;
    the_camera.right = {1, 0, 0};
    the_camera.up = {0, 1, 0};
    the_camera.forward = {0, 0, 1};
    set_script_marker_source({camera_of_frame});
    rec().clock = 10000;
  }
  void TearDown() override {
    reset_script_markers_for_test();
    // Puts the real call table back so that tests run later don't write into the recording.
    set_pass_calls(front_end_pass_calls());
  }

  // By default the item lies in the camera's own area, straight ahead at depth z, or behind it
  // when z is negative.
  static marker_item item_at(float z, uint8_t ax = 100, uint8_t ay = 100) {
    marker_item m;
    m.area[0] = ax;
    m.area[1] = ay;
    m.position = {0, 0, z};
    return m;
  }
  // The vertices of the last marker buffer.
  static std::vector<vertex_static> last_vertices() {
    // At least one buffer must have been created. The bytes are copied out because the recording
    // holds them untyped, and they remain there after the release.
    const auto& bytes = rec().buffers.back();
    std::vector<vertex_static> v(bytes.size() / sizeof(vertex_static));
    std::memcpy(v.data(), bytes.data(), v.size() * sizeof(vertex_static));
    return v;
  }
  // -1 stands for no list at all, which keeps it apart from an empty list with 0.
  static int32_t count() { return current_marker_list() ? current_marker_list()->count : -1; }
};

TEST_F(ScriptMarkers, ReportsWhileClosedLeaveNoMarkerAlsoAfterOpening) {
  EXPECT_FALSE(push_script_marker(item_at(1000)));
  draw_script_markers();
  EXPECT_EQ(current_marker_list(), nullptr);
  set_script_markers_enabled(true);
  draw_script_markers();
  EXPECT_EQ(count(), 0);
  EXPECT_TRUE(rec().draws.empty());
}

TEST_F(ScriptMarkers, ItemsQueuedBeforeTheListExistsAreDropped) {
  set_script_markers_enabled(true);
  // The push succeeds because markers are enabled, yet the item is lost when the next draw creates
  // the list.
  EXPECT_TRUE(push_script_marker(item_at(1000)));
  draw_script_markers();
  EXPECT_EQ(count(), 0);
}

TEST_F(ScriptMarkers, AMarkerLives2000MsFromTheFrameThatTookIt) {
  set_script_markers_enabled(true);
  draw_script_markers();
  push_script_marker(item_at(1000));
  draw_script_markers();
  ASSERT_EQ(count(), 1);
  // Taken at clock 10000, so it expires at 12000. It survives that very millisecond and goes at
  // 12001.
  EXPECT_EQ(current_marker_list()->markers[0].expiry, 12000u);
  rec().clock = 12000;
  draw_script_markers();
  EXPECT_EQ(count(), 1) << "not yet passed";
  rec().clock = 12001;
  draw_script_markers();
  EXPECT_EQ(count(), 0);
}

TEST_F(ScriptMarkers, OnlyTheExpiredRunAtTheFrontGoes) {
  set_script_markers_enabled(true);
  draw_script_markers();
  push_script_marker(item_at(1000));
  draw_script_markers();
  // The second marker is taken at 11000 and ends at 13000, so at 12500 just the first, due at
  // 12000, has run out.
  rec().clock = 11000;
  push_script_marker(item_at(2000));
  draw_script_markers();
  rec().clock = 12500;
  draw_script_markers();
  ASSERT_EQ(count(), 1);
  EXPECT_EQ(current_marker_list()->markers[0].expiry, 13000u);
}

TEST_F(ScriptMarkers, SizeIsAHundredthOfTheDepthAndTheMarkerRisesByIt) {
  set_script_markers_enabled(true);
  draw_script_markers();
  push_script_marker(item_at(100000));  // 100 m in front
  push_script_marker(item_at(-5000));   // behind
  draw_script_markers();
  ASSERT_EQ(rec().draws.size(), 1u);
  const auto& d = rec().draws.back();
  // Two markers of 6 vertices each; the one behind the camera still takes its place in the buffer.
  EXPECT_EQ(d.count, 12);
  EXPECT_EQ(d.pick_id, 0xFFFFFFu);
  EXPECT_EQ(d.material.emissive[0], 1.0f);
  EXPECT_EQ(d.material.ambient_on, 0);
  const auto v = last_vertices();
  ASSERT_EQ(v.size(), 12u);
  // A depth of 100000 divided by 100 gives a size of 1000 mm.
  EXPECT_FLOAT_EQ(v[1].position[0] - v[0].position[0], 1000.0f) << "1 m wide";
  EXPECT_FLOAT_EQ(v[0].position[1], 500.0f);
  EXPECT_EQ(v[0].colour[0], 255);
  EXPECT_EQ(v[0].colour[1], 64);
  // Vertex 6 is the first of the second marker; with size 0 its corners fall together, so nothing
  // of it shows.
  EXPECT_EQ(v[6].position[0], v[7].position[0]) << "size 0 behind the camera";
  EXPECT_FLOAT_EQ(current_marker_list()->markers[0].rise, 1000.0f);
  EXPECT_EQ(current_marker_list()->markers[1].rise, 0.0f);
  EXPECT_EQ(rec().released.size(), 1u) << "the buffer goes in the same step";
}

TEST_F(ScriptMarkers, MovingMoreThan16AreasForgetsTheMarkers) {
  struct move_case {
    uint8_t x, y;
    int32_t kept;
  };
  // Steps in x and y add up: (108, 92) is 8 + 8 = 16 and keeps the marker, (109, 92) is 17 and
  // loses it. Both directions are tried because the distance has no sign.
  const move_case cases[] = {{116, 100, 1}, {117, 100, 0}, {108, 92, 1}, {109, 92, 0}, {84, 100, 1}, {83, 100, 0}};
  for (const move_case& c : cases) {
    // Each row needs a new list, or markers left by the row before would be counted. The clock
    // stands still, so expiry plays no part.
    reset_script_markers_for_test();
    set_script_marker_source({camera_of_frame});
    the_camera.area[0] = 100;
    the_camera.area[1] = 100;
    set_script_markers_enabled(true);
    draw_script_markers();
    push_script_marker(item_at(1000));
    draw_script_markers();
    the_camera.area[0] = c.x;
    the_camera.area[1] = c.y;
    draw_script_markers();
    EXPECT_EQ(count(), c.kept) << int(c.x) << "," << int(c.y);
  }
}

TEST_F(ScriptMarkers, TheLimitOf8192IgnoresNewReportsUntilSomeExpire) {
  set_script_markers_enabled(true);
  draw_script_markers();
  for (int i = 0; i < script_marker_limit; ++i) ASSERT_TRUE(push_script_marker(item_at(1000)));
  draw_script_markers();
  ASSERT_EQ(count(), script_marker_limit);
  EXPECT_EQ(live_script_marker_count(), script_marker_limit);
  // Refused at the moment of the push, before any draw, because the live count has reached the
  // limit.
  EXPECT_FALSE(push_script_marker(item_at(1000)));
  rec().clock = 12001;
  draw_script_markers();
  EXPECT_EQ(count(), 0);
  EXPECT_TRUE(push_script_marker(item_at(1000)));
}

TEST_F(ScriptMarkers, ClosingDropsTheListAndTheQueue) {
  set_script_markers_enabled(true);
  draw_script_markers();
  push_script_marker(item_at(1000));
  set_script_markers_enabled(false);
  draw_script_markers();
  EXPECT_EQ(current_marker_list(), nullptr);
  set_script_markers_enabled(true);
  draw_script_markers();
  // The first draw creates the list and the second would take in anything still queued, so the
  // count proves that closing emptied the queue.
  draw_script_markers();
  EXPECT_EQ(count(), 0);
}

TEST_F(ScriptMarkers, ItemsOfOtherCellsAreOffsetFromTheReferenceArea) {
  set_script_markers_enabled(true);
  draw_script_markers();
  // One area back in x, two ahead in z and one level up from the camera's area (100, 100). At
  // 65536 per step this gives the offsets below, with the item's own z of 10 added.
  marker_item m = item_at(10, 99, 102);
  m.level = 1;
  push_script_marker(m);
  draw_script_markers();
  const script_marker& s = current_marker_list()->markers[0];
  EXPECT_EQ(s.position.x, -65536.0f);
  EXPECT_EQ(s.position.y, 65536.0f);
  EXPECT_EQ(s.position.z, 2 * 65536.0f + 10);
}

TEST(ScriptMarkerGrid, DistanceFoldsEachByte) {
  // Per byte the shorter way round is taken: 255 folds to 1 and 129 to 127. In the last row x
  // gives 10, y gives 256 - 245 = 11, and the sum is 21.
  const uint8_t cases[][5] = {{0, 0, 0, 0, 0}, {0, 0, 255, 0, 1}, {0, 0, 128, 0, 128}, {0, 0, 129, 0, 127},
                              {10, 250, 0, 5, 21}};
  for (const auto& c : cases) {
    const uint8_t a[2] = {c[0], c[1]}, b[2] = {c[2], c[3]};
    EXPECT_EQ(area_grid_distance(a, b), c[4]);
  }
}

TEST(ScriptMarkerGrid, GrowingCopiesTheEntries) {
  marker_list l;
  l.markers.resize(1);
  l.markers[0].expiry = 7;
  l.count = 1;
  // The second argument is the number of places to add, so one entry becomes two.
  grow_marker_list(l, 1);
  EXPECT_EQ(l.markers.size(), 2u);
  EXPECT_EQ(l.markers[0].expiry, 7u);
}

}  // namespace
}  // namespace tavrin
