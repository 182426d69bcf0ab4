/*
 * Checks how corner normals are merged and how a triangle's normal is computed. The smoothing
 * tests build corners at chosen positions with normals at known angles in one plane, smooth a
 * range of the vector in place, and then count or compare the normals left in it. Corners merge
 * when they share a position and their normals are close enough, directly or through a chain of
 * others.
 */
#include "meshio/export_corner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavrin {
namespace {

constexpr double pi = 3.14159265358979323846;

// A unit normal at `degrees` from +z, turned about the y axis.
vec3d normal_at(double degrees) {
  // The normals lie in the xz plane, so the angle between two of them is simply the difference of
  // their degrees.
  const double r = degrees * pi / 180;
  return {std::sin(r), 0, std::cos(r)};
}

// With x left at 0 the corners share one position, which makes them candidates for merging.
export_corner corner_with(vec3d normal, int32_t x = 0) {
  export_corner c;
  set_corner_position(c, x, 0, 0);
  c.normal = normal;
  return c;
}

// How many distinct normals the corners carry after smoothing.
size_t distinct_normals(const std::vector<export_corner>& corners) {
  // Compares exactly, without a tolerance: corners of one cluster are expected to receive the very
  // same normal, so the number of distinct values is the number of clusters.
  std::vector<vec3d> seen;
  for (const export_corner& c : corners) {
    const bool known = std::any_of(seen.begin(), seen.end(), [&](const vec3d& n) {
      return n.x == c.normal.x && n.y == c.normal.y && n.z == c.normal.z;
    });
    if (!known) seen.push_back(c.normal);
  }
  return seen.size();
}

TEST(SmoothCornerNormals, SixtyDegreesIsOneClusterOnlyWhenSkinned) {
  const struct {
    bool skinned;
    // The same 60 degrees lies inside the limit for skinned meshes and outside the one for static
    // meshes.
    size_t clusters;
  } cases[] = {{true, 1}, {false, 2}};
  for (const auto& c : cases) {
    std::vector<export_corner> corners = {corner_with(normal_at(0)), corner_with(normal_at(60))};
    smooth_corner_normals(corners, 0, corners.size(), c.skinned);
    EXPECT_EQ(distinct_normals(corners), c.clusters) << c.skinned;
    if (c.clusters == 1) {
      // The normalised sum of two unit vectors points halfway between them, here at 30 degrees.
      EXPECT_NEAR(corners[0].normal.x, normal_at(30).x, 1e-12);
    }
  }
}

TEST(SmoothCornerNormals, AChainJoinsThreeCornersInEveryOrder) {
  // 0-40 and 40-80 are within 46 degrees, 0-80 is not.
  std::vector<double> angles = {0, 40, 80};
  do {
    std::vector<export_corner> corners;
    for (double a : angles) corners.push_back(corner_with(normal_at(a)));
    smooth_corner_normals(corners, 0, corners.size(), false);
    EXPECT_EQ(distinct_normals(corners), 1u) << angles[0] << " " << angles[1] << " " << angles[2];
    // 0 and 80 lie evenly about 40, so the merged normal points at 40 whatever the order.
    EXPECT_NEAR(corners[0].normal.x, normal_at(40).x, 1e-12);
  } while (std::next_permutation(angles.begin(), angles.end()));
}

TEST(SmoothCornerNormals, OnlyCornersAtOnePositionAndInsideTheRangeAreMerged) {
  std::vector<export_corner> corners = {corner_with(normal_at(0), 5), corner_with(normal_at(10), 6),
                                        corner_with(normal_at(10), 5), corner_with(normal_at(90), 5)};
  // Corners 0 and 2 share x = 5 and merge. Corner 1 is just as close in angle but sits at x = 6,
  // and index 3 is the end of the range, which is not included.
  smooth_corner_normals(corners, 0, 3, false);  // the last corner is outside the range
  EXPECT_EQ(corners[0].normal.x, corners[2].normal.x);
  EXPECT_DOUBLE_EQ(corners[1].normal.x, normal_at(10).x);
  EXPECT_DOUBLE_EQ(corners[3].normal.x, normal_at(90).x);
}

// The sum of these two would be zero and have no direction. Passing true tests them under the
// wider limit.
TEST(SmoothCornerNormals, OppositeNormalsStayApart) {
  std::vector<export_corner> corners = {corner_with({0, 0, 1}), corner_with({0, 0, -1})};
  smooth_corner_normals(corners, 0, 2, true);
  EXPECT_EQ(corners[0].normal.z, 1);
  EXPECT_EQ(corners[1].normal.z, -1);
}

TEST(SmoothCornerNormals, AMergedNormalSumsItsCornersInCornerOrder) {
  // Corners of two positions that differ only in z, interleaved. Each
  // position's normals merge on their own, summed in corner order (the sum
  // in the other order differs in its last bit, so the order shows).
  export_corner p0 = corner_with(normal_at(1)), p1 = corner_with(normal_at(17)), p2 = corner_with(normal_at(37));
  export_corner q0 = corner_with(normal_at(5)), q1 = corner_with(normal_at(25));
  for (export_corner* q : {&q0, &q1}) set_corner_position(*q, 0, 0, 1);
  std::vector<export_corner> corners = {p0, q0, p1, q1, p2};
  smooth_corner_normals(corners, 0, corners.size(), false);

  vec3d p_sum = vec3d_add(vec3d_add(p0.normal, p1.normal), p2.normal);
  vec3d reversed = vec3d_add(vec3d_add(p2.normal, p1.normal), p0.normal);
  vec3d q_sum = vec3d_add(q0.normal, q1.normal);
  for (vec3d* v : {&p_sum, &reversed, &q_sum}) vec3d_normalize(*v);
  // Guards the test itself: if both orders gave the same x, the exact comparisons below could not
  // tell them apart.
  ASSERT_NE(p_sum.x, reversed.x);
  for (size_t k : {0u, 2u, 4u}) {
    EXPECT_EQ(corners[k].normal.x, p_sum.x) << k;
    EXPECT_EQ(corners[k].normal.z, p_sum.z) << k;
  }
  for (size_t k : {1u, 3u}) {
    EXPECT_EQ(corners[k].normal.x, q_sum.x) << k;
    EXPECT_EQ(corners[k].normal.z, q_sum.z) << k;
  }
}

TEST(FaceNormal, FollowsTheCornerOrderAndIsFiniteForZeroArea) {
  export_corner a, b, c;
  set_corner_position(a, 0, 0, 0);
  set_corner_position(b, 100000, 0, 0);
  set_corner_position(c, 0, 100000, 0);
  const vec3d n = face_normal(a, b, c);
  EXPECT_EQ(n.z, 1);
  EXPECT_EQ(face_normal(a, c, b).z, -1);
  // Two equal corners span no area, so there is no direction to normalise. The result is then +z
  // and not a division by zero.
  const vec3d flat = face_normal(a, b, b);
  EXPECT_EQ(flat.x, 0);
  EXPECT_EQ(flat.y, 0);
  EXPECT_EQ(flat.z, 1);
  EXPECT_FLOAT_EQ(a.position_key[0], 0);
  // The position key holds the coordinate divided by 100: 100000 becomes 1000.
  EXPECT_FLOAT_EQ(b.position_key[0], 1000);
}

}  // namespace
}  // namespace tavrin
