/*
 * Checks how texture level distances are clamped and which areas the two refresh walks visit. The
 * fixture installs hooks describing a small block of areas and notes the visited indices in a
 * shared list. A rerequest takes two steps, first the request and then the walk that uses it up,
 * while the level refresh takes a number that picks its share of the areas.
 */
#include "graphics/passes/texture_refresh.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavrin {
namespace {

TEST(texture_refresh, GroupDistancesAreClampedAtBothEnds) {
  struct case_row {
    float camera_distance, radius, expected;
  };
  // The distance is measured to the sphere's surface: 110 - 10 = 100. Results under 1 become 1, so
  // a camera inside the sphere (5 - 10 = -5) gives no negative distance. Above 1152000 the result
  // jumps to 1.0e24 and is not held at the limit.
  const case_row rows[] = {
      {5.0f, 10.0f, 1.0f},             // the camera inside the bounding sphere
      {10.5f, 10.0f, 1.0f},            // nearer than 1
      {110.0f, 10.0f, 100.0f},         // in between: unchanged
      {1152010.0f, 10.0f, 1152000.0f}, // the farthest kept distance
      {1152011.0f, 10.0f, 1.0e24f},    // beyond: infinitely far
  };
  for (const case_row& row : rows)
    EXPECT_FLOAT_EQ(texture_level_distance(row.camera_distance, row.radius), row.expected) << row.camera_distance;
}

// Areas 0..24: a 5 x 5 block with x 254..2 and y 10..14 (x wraps).
uint16_t key_of(int32_t i) { return uint16_t(uint8_t(254 + i % 5) | (10 + i / 5) << 8); }
// Kept outside the fixture because the hook lambdas capture nothing. SetUp clears it, and a test
// that walks more than once must clear it in between.
std::vector<int32_t> visited;

class refresh_fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    visited.clear();
    texture_refresh_hooks h;
    h.area_count = [] { return int32_t(25); };
    h.area_key = [](int32_t i) { return key_of(i); };
    h.refresh_area = [](int32_t i) { visited.push_back(i); };
    h.rerequest_area = [](int32_t i) { visited.push_back(i); };
    set_texture_refresh_hooks(h);
  }
  // The hooks are global too, so empty ones replace them before another test runs.
  void TearDown() override { set_texture_refresh_hooks(texture_refresh_hooks{}); }
};

TEST_F(refresh_fixture, ARerequestCoversTheCentreOrItsEightNeighbours) {
  const uint16_t centre = uint16_t(255 | 12 << 8);  // area 11 (x 255, y 12)
  request_texture_rerequest(centre, 0);
  rerequest_area_textures();
  EXPECT_EQ(visited, (std::vector<int32_t>{11}));
  visited.clear();
  // With 1 the walk takes the 3 x 3 block around area 11, the centre included. Its columns are x
  // 254, 255 and 0, so neighbours must be compared with 8-bit wrapping: area 7 has x = 0 and would
  // be missed by a plain difference of 255.
  request_texture_rerequest(centre, 1);
  rerequest_area_textures();
  EXPECT_EQ(visited, (std::vector<int32_t>{5, 6, 7, 10, 11, 12, 15, 16, 17}));
  visited.clear();
  rerequest_area_textures();
  EXPECT_TRUE(visited.empty()) << "the request is taken once";
}

TEST_F(refresh_fixture, EachFrameVisitsOneAreaInSixtyFour) {
  // Replaces the 25 areas of SetUp, too few to show a step of 64. From 7 the walk takes 7 + 64k
  // below 200, and 199 proves that the last area is still reached.
  texture_refresh_hooks h;
  h.area_count = [] { return int32_t(200); };
  h.refresh_area = [](int32_t i) { visited.push_back(i); };
  set_texture_refresh_hooks(h);
  refresh_area_texture_levels(7);
  EXPECT_EQ(visited, (std::vector<int32_t>{7, 71, 135, 199}));
}

}  // namespace
}  // namespace tavrin
