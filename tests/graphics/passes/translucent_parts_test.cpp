/*
 * Checks the bounds computed for a translucent part: its camera-space box, its nearest and
 * farthest distances, and the yaw range it covers with the footprint point at each end. Most
 * checks call translucent_part_bounds on a small box moved by a pure translation, with no camera
 * yaw, so the expected numbers can be worked out by hand. The last test goes through
 * add_translucent_part, which computes the same box and stores the record in the global list.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "graphics/passes/translucent_parts.h"

namespace tavrin {
namespace {

mat3 identity3() {
  mat3 m;
  m.m[0] = m.m[4] = m.m[8] = 1;
  return m;
}

// The translation sits in elements 12 to 14.
mat4 placed_at(float x, float y, float z) {
  mat4 m;
  mat4_identity(m);
  m.m[12] = x;
  m.m[13] = y;
  m.m[14] = z;
  return m;
}

struct bounds_case {
  const char* name;
  vec3 place, camera;
  float box_min[3], box_max[3];
  float nearest, farthest;
  float yaw_first, yaw_last;
};

TEST(TranslucentParts, CameraSpaceBoxDistancesAndYawExtent) {
  const float pi = 3.14159265f;
  const float edge = std::atan2(1.0f, 99.0f);
  // Yaw is atan2(-x, z), so parts to the right have negative angles. Nearest takes 0 on an axis
  // where the box straddles the camera, hence 99 for the box ahead, while farthest takes the
  // larger end of every axis. In the rounding case x runs from 9.4 to 11.4: the box stores 9 and
  // 11, but distances and yaw use the unrounded ends. Directly behind, the range would cross the
  // seam at pi, and both ends become -pi.
  const std::vector<bounds_case> cases = {
      {"ahead", {0, 0, 100}, {0, 0, 0}, {-1, -1, 99}, {1, 1, 101}, 99, std::sqrt(2.0f + 101 * 101), -edge, edge},
      {"ahead, camera moved", {5, 0, 100}, {5, 0, 0}, {-1, -1, 99}, {1, 1, 101}, 99, std::sqrt(2.0f + 101 * 101),
       -edge, edge},
      {"to the right and above", {50, 20, 50}, {0, 0, 0}, {49, 19, 49}, {51, 21, 51},
       std::sqrt(2.0f * 49 * 49 + 19 * 19), std::sqrt(2.0f * 51 * 51 + 21 * 21), std::atan2(-51.0f, 49.0f),
       std::atan2(-49.0f, 51.0f)},
      {"behind: the extent wraps", {0, 0, -100}, {0, 0, 0}, {-1, -1, -101}, {1, 1, -99}, 99,
       std::sqrt(2.0f + 101 * 101), -pi, -pi},
      {"rounded to whole millimetres", {10.4f, 0, 100.6f}, {0, 0, 0}, {9, -1, 100}, {11, 1, 102},
       std::sqrt(9.4f * 9.4f + 99.6f * 99.6f), std::sqrt(11.4f * 11.4f + 1 + 101.6f * 101.6f),
       std::atan2(-11.4f, 99.6f), std::atan2(-9.4f, 101.6f)},
  };
  const vec3 low{-1, -1, -1}, high{1, 1, 1};
  for (const auto& c : cases) {
    translucent_draw_record r;
    translucent_part_bounds(low, high, placed_at(c.place.x, c.place.y, c.place.z), c.camera, identity3(), r);
    for (int a = 0; a < 3; ++a) {
      EXPECT_EQ(r.box_min[a], c.box_min[a]) << c.name << " axis " << a;
      EXPECT_EQ(r.box_max[a], c.box_max[a]) << c.name << " axis " << a;
    }
    EXPECT_NEAR(r.nearest, c.nearest, 1e-3) << c.name;
    EXPECT_NEAR(r.farthest, c.farthest, 1e-3) << c.name;
    EXPECT_NEAR(r.yaw_first, c.yaw_first, 1e-5) << c.name;
    EXPECT_NEAR(r.yaw_last, c.yaw_last, 1e-5) << c.name;
  }
}

TEST(TranslucentParts, FootprintPointsSitAtTheFirstAndLastAngles) {
  translucent_draw_record r;
  translucent_part_bounds({-10, -1, -1}, {10, 1, 1}, placed_at(0, 0, 100), {0, 0, 0}, identity3(), r);
  // The first angle (most negative, to the right) is reached at x = 10, z = 99.
  EXPECT_FLOAT_EQ(r.at_first.x, 10);
  // The near edge gives the widest angle: 10 / 99 is more than the 10 / 101 of the far edge.
  EXPECT_FLOAT_EQ(r.at_first.z, 99);
  EXPECT_FLOAT_EQ(r.at_last.x, -10);
  EXPECT_FLOAT_EQ(r.at_last.z, 99);
}

TEST(TranslucentParts, AddedPartsAreMeshGroupsWithTheirCameraSpaceBox) {
  remake_translucent_arrays(translucent_first_capacity);
  // add_translucent_part is given no yaw, so it is set on the list, after the remake.
  translucent_list().yaw = identity3();
  translucent_draw_record r;
  // Set to the other kind on purpose, to show that adding overwrites it while the pick id is kept.
  r.kind = translucent_particles;
  r.placement = placed_at(0, 0, 300);
  r.pick_id = 42;
  add_translucent_part(r, {-1, -1, -1}, {1, 1, 1}, {0, 0, 0});
  ASSERT_EQ(translucent_list().count, 1);
  const translucent_draw_record& added = translucent_list().records[0];
  EXPECT_EQ(added.kind, translucent_mesh_group);
  EXPECT_EQ(added.pick_id, 42u);
  EXPECT_EQ(added.box_min[2], 299);
  // Leaves no record behind in the global list for later tests.
  remake_translucent_arrays(translucent_first_capacity);
}

}  // namespace
}  // namespace tavrin
