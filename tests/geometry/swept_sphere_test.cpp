// The swept sphere against triangles, checked against a plain search for the
// first touching point along the segment, and the tree walk checked against
// every triangle.
#include "geometry/swept_sphere.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "geometry/ray_geometry.h"

namespace tavrin {
namespace {

using point = std::array<double, 3>;

point sub(point a, point b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(point a, point b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Projects p onto the line through a and b and clamps the parameter to the segment, so a foot
// beyond an end gives the distance to that end. a and b must differ, or the division is by zero.
double segment_distance(point p, point a, point b) {
  const point ab = sub(b, a);
  double s = dot(sub(p, a), ab) / dot(ab, ab);
  s = std::clamp(s, 0.0, 1.0);
  const point q = {a[0] + s * ab[0], a[1] + s * ab[1], a[2] + s * ab[2]};
  return std::sqrt(dot(sub(p, q), sub(p, q)));
}

// The distance from p to the triangle: to its plane when the foot falls
// inside, else to the nearest edge.
double triangle_distance(point p, point a, point b, point c) {
  // The cross product of two edges, whose length is twice the triangle's area; a triangle without
  // area cannot be normalised below.
  const point n0 = {(b[1] - a[1]) * (c[2] - a[2]) - (b[2] - a[2]) * (c[1] - a[1]),
                    (b[2] - a[2]) * (c[0] - a[0]) - (b[0] - a[0]) * (c[2] - a[2]),
                    (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])};
  const double length = std::sqrt(dot(n0, n0));
  const point n = {n0[0] / length, n0[1] / length, n0[2] / length};
  // The signed height above the plane: moving p back by h along n gives the foot of the
  // perpendicular.
  const double h = dot(sub(p, a), n);
  const point foot = {p[0] - h * n[0], p[1] - h * n[1], p[2] - h * n[2]};
  const point corners[3] = {a, b, c};
  bool inside = true;
  for (int i = 0; i < 3; i++) {
    const point e = sub(corners[(i + 1) % 3], corners[i]);
    const point f = sub(foot, corners[i]);
    const point x = {e[1] * f[2] - e[2] * f[1], e[2] * f[0] - e[0] * f[2], e[0] * f[1] - e[1] * f[0]};
    // The foot is inside when it lies on the inner side of all three edges. The normal comes from
    // the same corner order as the edges, so the test holds for either winding, and a foot exactly
    // on an edge counts as inside.
    if (dot(x, n) < 0) inside = false;
  }
  if (inside) return std::fabs(h);
  return std::min({segment_distance(p, a, b), segment_distance(p, b, c), segment_distance(p, c, a)});
}

TEST(SweptSphere, FirstContactMatchesAFineSearch) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> coordinate(-10, 10), radius_of(0.05, 3);
  int hits = 0;
  for (int n = 0; n < 200; n++) {
    const point a = {coordinate(random), coordinate(random), coordinate(random)};
    const point b = {coordinate(random), coordinate(random), coordinate(random)};
    const point c = {coordinate(random), coordinate(random), coordinate(random)};
    sphere_sweep s;
    for (int k = 0; k < 3; k++) s.origin[k] = coordinate(random) * 2;
    // Aimed near the triangle, so that about half the sweeps touch it.
    point d;
    // Aims at the centroid, moved by up to 5 on each axis, from an origin within 20 of zero on
    // each axis.
    for (int k = 0; k < 3; k++) d[k] = (a[k] + b[k] + c[k]) / 3 + coordinate(random) / 2 - s.origin[k];
    const double dl = std::sqrt(dot(d, d));
    for (int k = 0; k < 3; k++) s.direction[k] = d[k] / dl;
    // Equals the 80000 steps of 0.0005 in the search below, so both methods cover the same
    // stretch.
    s.length = 40;
    s.radius = radius_of(random);
    sweep_contact contact;
    // The distance is set before the call as the furthest contact that counts.
    contact.distance = s.length;
    const bool hit = sweep_sphere_triangle(s, a.data(), b.data(), c.data(), contact);
    // The first step of 0.0005 whose centre lies within the radius.
    double expected = -1;
    for (int step = 0; step <= 80000; step++) {
      const double t = step * 0.0005;
      const point p = {s.origin[0] + t * s.direction[0], s.origin[1] + t * s.direction[1],
                       s.origin[2] + t * s.direction[2]};
      if (triangle_distance(p, a, b, c) <= s.radius) {
        expected = t;
        break;
      }
    }
    ASSERT_EQ(hit, expected >= 0) << n;
    if (!hit) continue;
    hits++;
    // The search stops at the first step on or after the true contact, so it may be late by up to
    // 0.0005; the tolerance is two steps.
    EXPECT_NEAR(contact.distance, expected, 0.001) << n;
    const point centre = {s.origin[0] + contact.distance * s.direction[0], s.origin[1] + contact.distance * s.direction[1],
                          s.origin[2] + contact.distance * s.direction[2]};
    const point touched = {contact.point[0], contact.point[1], contact.point[2]};
    EXPECT_NEAR(triangle_distance(touched, a, b, c), 0, 1e-6) << n;
    // A sphere that already overlaps the triangle at its start may have its centre nearer than the
    // radius, so the checks on centre distance and normal apply only to later contacts.
    if (contact.distance > 0) {
      EXPECT_NEAR(std::sqrt(dot(sub(centre, touched), sub(centre, touched))), s.radius, 1e-6) << n;
      // With the centre one radius away from the touched point, this product equals the radius
      // only when a unit normal points from the triangle towards the centre.
      EXPECT_NEAR(dot(point{contact.normal[0], contact.normal[1], contact.normal[2]}, sub(centre, touched)), s.radius,
                  1e-6)
          << n;
    }
  }
  // Guards against a run in which nearly all sweeps miss and the contact checks are skipped.
  EXPECT_GT(hits, 60);
}

TEST(SweptSphere, BoxReachCoversTheSphereAlongTheSegment) {
  // A unit box at the origin; sweeps along +x from x = -10 with radius 1.
  const double low[3] = {0, 0, 0}, high[3] = {1, 1, 1};
  // The near face is at x = 0, so a sphere of radius 1 starting at -10 touches it after 9: a limit
  // of 8.5 falls short and 9.01 reaches. Beside the box, y = 1.9 is 0.9 above the top face and y =
  // 2.1 is 1.1 above it. The clear diagonal follows y = x + 2, which passes the corner (0, 1) at
  // about 0.71, well over its radius of 0.2.
  const struct {
    const char* name;
    point origin, direction;
    double limit, radius;
    bool reaches;
  } cases[] = {
      {"straight through", {-10, 0.5, 0.5}, {1, 0, 0}, 20, 1, true},
      {"stops short of the radius", {-10, 0.5, 0.5}, {1, 0, 0}, 8.5, 1, false},
      {"stops just within the radius", {-10, 0.5, 0.5}, {1, 0, 0}, 9.01, 1, true},
      {"passes beside within the radius", {-10, 1.9, 0.5}, {1, 0, 0}, 20, 1, true},
      {"passes beside beyond the radius", {-10, 2.1, 0.5}, {1, 0, 0}, 20, 1, false},
      {"points away", {-10, 0.5, 0.5}, {-1, 0, 0}, 20, 1, false},
      {"starts inside", {0.5, 0.5, 0.5}, {0, 0, 1}, 0, 0.01, true},
      {"starts past the box going on", {3, 0.5, 0.5}, {1, 0, 0}, 20, 1, false},
      {"diagonal across a corner", {-5, -5, 0.5}, {0.70710678118654752, 0.70710678118654752, 0}, 20, 0.2, true},
      {"diagonal clear of a corner", {-5, -3, 0.5}, {0.70710678118654752, 0.70710678118654752, 0}, 20, 0.2, false},
  };
  for (const auto& c : cases) {
    sphere_sweep s;
    for (int k = 0; k < 3; k++) {
      s.origin[k] = c.origin[k];
      s.direction[k] = c.direction[k];
    }
    // The length stays at 20 while the limit varies, so the short cases show that the limit
    // argument is what cuts the reach.
    s.length = 20;
    s.radius = c.radius;
    EXPECT_EQ(sweep_may_reach_box(s, c.limit, low, high), c.reaches) << c.name;
  }
}

// Sweeps that end exactly where they touch a triangle, or pass it at
// exactly the radius: the tree walk's early rejections keep every contact
// the triangle test gives.
TEST(SweptSphere, TheTreeWalkKeepsContactsAtTheEdgeOfReach) {
  std::vector<working_triangle> triangles(1);
  const int32_t corners[3][3] = {{0, 0, 0}, {10000, 0, 0}, {0, 10000, 0}};  // 100 x 100 at scale 0.01
  for (int i = 0; i < 3; i++)
    for (int k = 0; k < 3; k++) triangles[0].corners[i][k] = corners[i][k];
  const ray_geometry geometry = build_ray_geometry(triangles);
  // With radius 5, the fall from height 50 touches after 45 and the run from x = -20 meets the
  // corner after 15. The extra 1e-9 keeps rounding from placing those contacts past the end. The
  // other two keep their centre exactly 5 from the face or the edge.
  const struct {
    const char* name;
    point origin, direction;
    double length;
  } cases[] = {
      {"falls onto the face, touching at the end", {20, 20, 50}, {0, 0, -1}, 45 + 1e-9},
      {"passes over the face at the radius", {-50, 20, 5}, {1, 0, 0}, 200},
      {"runs along an edge at the radius", {-50, -5, 0}, {1, 0, 0}, 200},
      {"reaches a corner at the end", {-20, 0, 0}, {1, 0, 0}, 15 + 1e-9},
  };
  for (const auto& c : cases) {
    sphere_sweep s;
    for (int k = 0; k < 3; k++) {
      s.origin[k] = c.origin[k];
      s.direction[k] = c.direction[k];
    }
    s.length = c.length;
    s.radius = 5;
    sweep_contact walked, direct;
    // Both contacts start with the same limit, so the walk and the direct test accept the same
    // range.
    walked.distance = direct.distance = s.length;
    double t[3][3];
    // The corners are read back from the built geometry and scaled by the same 0.01 that is passed
    // to the tree walk, so both sides work on equal coordinates.
    for (int i = 0; i < 3; i++)
      for (int k = 0; k < 3; k++) t[i][k] = geometry.triangles[0].corners[i][k] * 0.01;
    const bool expected = sweep_sphere_triangle(s, t[0], t[1], t[2], direct);
    // Without this, two misses would agree and the case would prove nothing.
    EXPECT_TRUE(expected) << c.name;
    EXPECT_EQ(sweep_sphere_tree(s, geometry, 0.01, walked), expected) << c.name;
    EXPECT_EQ(walked.distance, direct.distance) << c.name;
  }
}

TEST(SweptSphere, TheTreeWalkFindsWhatEveryTriangleGives) {
  std::mt19937 random(11);
  // At the scale of 0.01 the centres lie within 1000 of the origin on each axis and the corners
  // within 30 of their centre, so the triangles are small and widely scattered.
  std::uniform_int_distribution<int32_t> coordinate(-100000, 100000), size(-3000, 3000);
  std::vector<working_triangle> triangles(2000);
  for (working_triangle& t : triangles) {
    const int32_t centre[3] = {coordinate(random), coordinate(random), coordinate(random)};
    for (auto& corner : t.corners)
      for (int k = 0; k < 3; k++) corner[k] = centre[k] + size(random);
  }
  const ray_geometry geometry = build_ray_geometry(triangles);
  std::uniform_real_distribution<double> place(-1000, 1000), radius_of(0.01, 50);
  uint64_t tested = 0;
  int hits = 0;
  for (int n = 0; n < 500; n++) {
    sphere_sweep s;
    double d[3], dl = 0;
    for (int k = 0; k < 3; k++) {
      s.origin[k] = place(random);
      d[k] = place(random);
      // Sums the squares only; the root is taken where the direction is normalised below.
      dl += d[k] * d[k];
    }
    for (int k = 0; k < 3; k++) s.direction[k] = d[k] / std::sqrt(dl);
    s.length = 1500;
    s.radius = radius_of(random);
    // The contact named every passes through all the triangles in turn, so the distance left by
    // one test is the limit given to the next.
    sweep_contact walked, every;
    walked.distance = every.distance = s.length;
    const bool tree_hit = sweep_sphere_tree(s, geometry, 0.01, walked, &tested);
    bool any = false;
    for (const collision_triangle& t : geometry.triangles) {
      double c[3][3];
      for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++) c[i][k] = t.corners[i][k] * 0.01;
      if (sweep_sphere_triangle(s, c[0], c[1], c[2], every)) any = true;
    }
    ASSERT_EQ(tree_hit, any) << n;
    if (!any) continue;
    hits++;
    // Exact equality is asked for, not a tolerance: skipping triangles must not change the nearest
    // contact at all.
    EXPECT_EQ(walked.distance, every.distance) << n;
    // The normals must agree as well, which would expose a walk that finds the right distance on a
    // differently facing triangle.
    for (int k = 0; k < 3; k++) EXPECT_EQ(walked.normal[k], every.normal[k]) << n;
  }
  EXPECT_GT(hits, 50);
  // The counter is not reset between sweeps, so the bound applies to the whole run: under 250000
  // of the 1000000 tests that trying all 2000 triangles in 500 sweeps would take.
  EXPECT_LT(tested, uint64_t{500} * 2000 / 4);  // the tree leaves most triangles out
}

}  // namespace
}  // namespace tavrin
