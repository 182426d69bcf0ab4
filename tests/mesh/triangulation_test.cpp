// Polygon triangulation: checked against the polygon's own area (shoelace
// of the outline less its holes), so the triangles must tile the polygon
// exactly, all in one winding, as many as the corner count predicts.
#include "mesh/triangulation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "mesh/mesh_blob.h"
#include "mesh/mesh_polygons.h"
#include "tests/support/mesh_blob_fixture.h"

namespace tavrin {
namespace {

using contour = std::vector<std::array<int32_t, 2>>;

// Polygon in the form the triangulator takes: `numbers` indexes `points`, and `sizes` cuts
// `numbers` into consecutive contours, the outline first and then the holes.
struct flat_polygon {
  std::vector<mesh_point> points;
  std::vector<uint32_t> numbers;
  std::vector<uint8_t> sizes;
};

// Contours in the plane z = 0 (x, y), each point its own number.
flat_polygon make_polygon(const std::vector<contour>& contours) {
  flat_polygon p;
  for (const contour& c : contours) {
    p.sizes.push_back(uint8_t(c.size()));
    for (auto [x, y] : c) {
      // The number is taken before the point is appended, so it equals the index of that point.
      p.numbers.push_back(uint32_t(p.points.size()));
      p.points.push_back({x, y, 0});
    }
  }
  return p;
}

// Sums the cross products of successive corners, with the modulo closing the last edge. Staying at
// twice the area avoids fractions, and the absolute value makes the winding irrelevant: the square
// of side 100 sums to -20000 and returns 20000.
int64_t twice_shoelace(const contour& c) {
  int64_t sum = 0;
  for (size_t i = 0; i < c.size(); ++i) {
    const auto& a = c[i];
    const auto& b = c[(i + 1) % c.size()];
    sum += int64_t(a[0]) * b[1] - int64_t(b[0]) * a[1];
  }
  return std::llabs(sum);
}

// Positive when a, b, c run counter-clockwise with y up, negative when clockwise, and 0 when they
// are collinear. Coordinates are widened before subtracting, so the differences cannot overflow 32
// bits.
int64_t twice_signed_area(const mesh_point& a, const mesh_point& b, const mesh_point& c) {
  return (int64_t(b.x) - a.x) * (int64_t(c.y) - a.y) - (int64_t(c.x) - a.x) * (int64_t(b.y) - a.y);
}

// The first contour is the outline and the others are holes; `name` labels a failure through
// SCOPED_TRACE.
struct tiling_case {
  const char* name;
  std::vector<contour> contours;
};

const contour square = {{0, 0}, {0, 100}, {100, 100}, {100, 0}};  // clockwise, y up

TEST(Triangulation, TrianglesTileThePolygonInOneWinding) {
  const tiling_case cases[] = {
      {"triangle", {{{0, 0}, {0, 50}, {70, 0}}}},
      {"clockwise square", {square}},
      {"counter-clockwise square", {{{0, 0}, {100, 0}, {100, 100}, {0, 100}}}},
      {"convex octagon", {{{30, 0}, {0, 30}, {0, 70}, {30, 100}, {70, 100}, {100, 70}, {100, 30}, {70, 0}}}},
      {"concave L", {{{0, 0}, {0, 300}, {100, 300}, {100, 100}, {300, 100}, {300, 0}}}},
      {"concave star",
       {{{0, 50}, {40, 60}, {50, 100}, {60, 60}, {100, 50}, {60, 40}, {50, 0}, {40, 40}}}},
      {"comb",
       {{{0, 0}, {0, 100}, {20, 100}, {20, 20}, {40, 20}, {40, 100}, {60, 100}, {60, 20}, {80, 20},
         {80, 100}, {100, 100}, {100, 0}}}},
      {"square with a hole", {square, {{40, 40}, {40, 60}, {60, 60}, {60, 40}}}},
      {"square with two holes",
       {square, {{10, 10}, {10, 30}, {30, 30}, {30, 10}}, {{60, 60}, {60, 90}, {90, 90}, {90, 60}}}},
      {"concave outline with a triangular hole",
       {{{0, 0}, {0, 300}, {100, 300}, {100, 100}, {300, 100}, {300, 0}},
        {{20, 20}, {20, 60}, {60, 20}}}},
  };
  for (const tiling_case& c : cases) {
    SCOPED_TRACE(c.name);
    flat_polygon p = make_polygon(c.contours);
    polygon_triangulator triangulator(p.points.size());
    const auto triangles = triangulator.triangulate(p.points, {p.sizes, p.numbers});
    int64_t expected = twice_shoelace(c.contours[0]);
    // Holes reduce the area to be covered: with two holes it is 20000 - 800 - 1800 = 17400.
    for (size_t h = 1; h < c.contours.size(); ++h) expected -= twice_shoelace(c.contours[h]);
    const size_t count = triangles.size() / 3;
    // A ring of n entries gives n - 2 triangles, and bridging a hole adds two entries. That makes
    // corners + 2 * (contours - 1) - 2: 2 for the plain square and 8 for the square with one hole.
    EXPECT_EQ(count, p.numbers.size() + 2 * c.contours.size() - 4);
    int64_t total = 0, first_sign = 0;
    for (size_t t = 0; t < count; ++t) {
      const int64_t a = twice_signed_area(p.points[triangles[3 * t]], p.points[triangles[3 * t + 1]],
                                          p.points[triangles[3 * t + 2]]);
      ASSERT_NE(a, 0) << "triangle " << t;
      // Zero means that no triangle has been seen yet. The first one sets the winding for the
      // rest, so either direction is accepted as long as it does not change.
      if (first_sign == 0) first_sign = a > 0 ? 1 : -1;
      EXPECT_EQ(a > 0 ? 1 : -1, first_sign) << "triangle " << t;
      total += std::llabs(a);
    }
    EXPECT_EQ(total, expected);
  }
}

// Pins the output order as well as the shape: corner 0 is cut off with its neighbours 3 and 1, and
// what remains is 1, 2, 3.
TEST(Triangulation, SquareClipsItsFirstCornerFirst) {
  flat_polygon p = make_polygon({square});
  polygon_triangulator triangulator(p.points.size());
  const auto t = triangulator.triangulate(p.points, {p.sizes, p.numbers});
  EXPECT_EQ(std::vector<uint32_t>(t.begin(), t.end()), (std::vector<uint32_t>{3, 0, 1, 1, 2, 3}));
}

TEST(Triangulation, HoleIsBridgedWithTwoExtraEntries) {
  flat_polygon p = make_polygon({square, {{40, 40}, {40, 60}, {60, 60}, {60, 40}}});
  std::vector<planar_point> xy(p.points.size());
  std::vector<uv_pair> uv(p.points.size());
  polygon_project(p.points, p.numbers, {}, p.sizes, xy, uv, false);
  // Leaves room for two extra entries per contour, 8 + 4 = 12 here. Only the hole needs a bridge,
  // so 10 are used, with outline corner 0 and hole corner 4 each appearing twice.
  std::vector<uint32_t> ring(p.numbers.size() + 2 * p.sizes.size());
  ASSERT_EQ(polygon_bridge_holes(xy, p.numbers, p.sizes, ring), 10);
  // The outline corner (0, 0) is nearest to the hole corner (40, 40);
  // the hole is walked backwards from there and the bridge closed.
  EXPECT_EQ(std::vector<uint32_t>(ring.begin(), ring.begin() + 10),
            (std::vector<uint32_t>{0, 4, 7, 6, 5, 4, 0, 1, 2, 3}));
}

// Three points on one line enclose no area, so the result is empty, not a degenerate triangle.
TEST(Triangulation, CollinearPointsGiveNoTriangle) {
  flat_polygon p = make_polygon({{{0, 0}, {50, 0}, {100, 0}}});
  polygon_triangulator triangulator(p.points.size());
  EXPECT_TRUE(triangulator.triangulate(p.points, {p.sizes, p.numbers}).empty());
}

TEST(Triangulation, ProjectionDropsTheAxisTheNormalFollows) {
  // A square standing in the plane x = 7: x is dropped, (z, y) kept.
  std::vector<mesh_point> points = {{7, 0, 0}, {7, 0, 100}, {7, 100, 100}, {7, 100, 0}};
  const std::vector<uint32_t> numbers = {0, 1, 2, 3};
  const polygon_frame_t f = polygon_frame(points, numbers);
  // Axes are numbered 0 for x, 1 for y and 2 for z, so the pair 2, 1 means (z, y). The extent of
  // 100 is the range of z, the first axis kept.
  EXPECT_EQ(f.axis0, 2);
  EXPECT_EQ(f.axis1, 1);
  EXPECT_EQ(f.extent0, 100);
  points = {{0, 5, 0}, {100, 5, 0}, {100, 5, 100}, {0, 5, 100}};  // y = 5: (x, z)
  EXPECT_EQ(polygon_frame(points, numbers).axis1, 2);
}

TEST(Triangulation, TextureCoordinatesOwnOrGenerated) {
  flat_polygon p = make_polygon({square, {{40, 40}, {40, 60}, {60, 60}, {60, 40}}});
  std::vector<planar_point> xy(p.points.size());
  std::vector<uv_pair> uv(p.points.size());
  // Four pairs for eight corners: the outline has its own coordinates, and the hole corners after
  // it get generated ones.
  const std::vector<uv_pair> own = {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}};
  polygon_project(p.points, p.numbers, own, p.sizes, xy, uv, false);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(uv[i].u, 0.5f);
  // Generated values are relative to the extent of 100, with v counted down from the top: u = 40 /
  // 100 and v = 1 - 40 / 100.
  EXPECT_FLOAT_EQ(uv[4].u, 0.4f);  // generated for the hole corner (40, 40)
  EXPECT_FLOAT_EQ(uv[4].v, 0.6f);

  polygon_project(p.points, p.numbers, {}, p.sizes, xy, uv, false);
  float min_u = 1, max_u = 0;
  for (int i = 0; i < 4; ++i) min_u = std::min(min_u, uv[i].u), max_u = std::max(max_u, uv[i].u);
  EXPECT_EQ(min_u, 0.0f);
  EXPECT_EQ(max_u, 1.0f);
  EXPECT_EQ(uv[0].v, 1.0f);  // (0, 0) lies at the minimum of the second axis
}

// Builds the same two groups in both storage forms and reads them back through the check, the
// layout, the points, the groups and the polygon reader. Apart from the coordinate scale, the
// expectations are the same for both forms.
TEST(Triangulation, ReadsPolygonsAndPointsOfBothForms) {
  for (bool short_forms : {false, true}) {
    SCOPED_TRACE(short_forms ? "6-byte points, u16 numbers" : "12-byte points, u32 numbers");
    mesh_blob_fixture f;
    f.short_forms = short_forms;
    f.points = 8;
    f.coordinates = {{0, 0, 0}, {0, 10, 0}, {10, 10, 0}, {10, 0, 0},
                     {4, 4, 0}, {4, 6, 0},  {6, 6, 0},   {6, 4, 0}};
    fixture_group holed;
    holed.flags = 1;
    holed.polygons = {fixture_polygon{{{0, 1, 2, 3}, {4, 5, 6, 7}}}};
    // The holed group is given second but carries flag 1, so it must come back first. Its single
    // polygon puts the start of the triangle group at polygon 1.
    f.groups = {triangle_group(2, 0), holed};
    const std::vector<uint8_t> blob = f.build();
    ASSERT_TRUE(mesh_blob_check(blob.data(), uint32_t(blob.size())));
    mesh_layout layout;
    ASSERT_TRUE(mesh_blob_layout(blob.data(), uint32_t(blob.size()), layout));
    const std::vector<mesh_point> points = mesh_blob_points(blob.data(), layout);
    ASSERT_EQ(points.size(), 8u);
    // In the short form a fixture coordinate of 10 reads back as 1000, in the long form as 10.
    const int32_t unit = short_forms ? 100 : 1;
    EXPECT_EQ(points[2].x, 10 * unit);
    EXPECT_EQ(points[2].y, 10 * unit);

    const std::vector<mesh_group_view> groups = mesh_blob_groups(blob.data(), layout);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].flags, 1);  // list 1 first
    EXPECT_TRUE(groups[0].list1);
    EXPECT_EQ(groups[1].first_polygon, 1u);
    EXPECT_EQ(groups[1].polygon_count, 2u);

    mesh_polygon_reader reader(blob.data(), layout);
    mesh_polygon_view polygon;
    ASSERT_TRUE(reader.next(polygon));
    EXPECT_EQ(polygon.contour_sizes.size(), 2u);
    EXPECT_EQ(std::vector<uint32_t>(polygon.point_numbers.begin(), polygon.point_numbers.end()),
              (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    polygon_triangulator triangulator(points.size());
    // Eight corners in two contours give 8 + 4 - 4 = 8 triangles of three indices each.
    EXPECT_EQ(triangulator.triangulate(points, polygon).size(), 3u * 8);
    // The reader runs on across the group border: after the holed polygon come the two triangles,
    // and a fourth call reports the end.
    ASSERT_TRUE(reader.next(polygon));
    ASSERT_TRUE(reader.next(polygon));
    EXPECT_EQ(polygon.point_numbers.size(), 3u);
    EXPECT_FALSE(reader.next(polygon));
  }
}

}  // namespace
}  // namespace tavrin
