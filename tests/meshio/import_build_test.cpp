#include "meshio/import_build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "mesh/model/meshed_materials.h"

namespace tavrin {
namespace {

import_point point_at(float x, float y, float z) {
  import_point p;
  p.position[0] = x, p.position[1] = y, p.position[2] = z;
  return p;
}

// Texture coordinates (point number, 0.5) at each corner, each in a new
// entry of `uvs`, so that equal coordinates lie in different entries.
import_triangle triangle_of(std::vector<import_uv>& uvs, uint32_t a, uint32_t b, uint32_t c,
                            uint16_t material = 0) {
  import_triangle t;
  t.points[0] = a, t.points[1] = b, t.points[2] = c;
  for (int k = 0; k < 3; ++k) {
    t.uvs[k] = uint32_t(uvs.size());
    uvs.push_back(import_uv{float(t.points[k]), 0.5f});
  }
  t.material = material;
  return t;
}

// An emptied model with `materials` materials plus the default one.
void prepare(meshed_model& m, int materials) {
  meshed_reset(m);
  for (int k = 0; k <= materials; ++k) meshed_add_material(m);
}

void build(meshed_model& m, const std::vector<import_point>& points, std::vector<import_triangle> triangles,
           const std::vector<import_uv>& uvs, uint16_t default_material) {
  build_import_points(m, points);
  orient_import_triangles(points, triangles);
  build_import_polygons(m, triangles, uvs, default_material);
}

TEST(ImportBuild, PointsAreScaledIntoTheModelRange) {
  struct row { std::vector<float> coordinates; std::vector<int32_t> expected; };
  const row rows[] = {
      {{65.534f, 0, -1}, {3276700, 0, -50000}},
      {{1.5f, -0.25f, 32.767f}, {150000, -25000, 3276700}},
      {{-65.534f, 0.00001f, 0.000004f}, {-3276700, 1, 0}},
  };
  for (const row& r : rows) {
    meshed_model m;
    prepare(m, 0);
    build_import_points(m, {point_at(r.coordinates[0], r.coordinates[1], r.coordinates[2])});
    const meshed_position p = meshed_get_point(m, 0);
    EXPECT_EQ(p.x, r.expected[0]);
    EXPECT_EQ(p.y, r.expected[1]);
    EXPECT_EQ(p.z, r.expected[2]);
  }
}

TEST(ImportBuild, TrianglesAreReversedWithTheLongestEdgeLast) {
  const std::vector<import_point> points = {point_at(0, 0, 0), point_at(4, 0, 0), point_at(0, 1, 0)};
  std::vector<import_uv> uvs;
  std::vector<import_triangle> triangles = {triangle_of(uvs, 0, 1, 2)};
  orient_import_triangles(points, triangles);
  // Reversed: 1, 0, 2; turned so that the longest edge (points 1 and 2)
  // joins corners 1 and 2: 0, 2, 1.
  const import_triangle& t = triangles[0];
  EXPECT_EQ(t.points[0], 0u);
  EXPECT_EQ(t.points[1], 2u);
  EXPECT_EQ(t.points[2], 1u);
  EXPECT_EQ(uvs[t.uvs[1]].u, 2.0f);  // texture coordinates move with their corners
}

TEST(ImportBuild, NeighboursMergeIntoQuadsOnlyWhenTheyMatch) {
  struct row {
    std::string name;
    float fold_degrees;  // the second triangle turned about the diagonal
    float diagonal_uv;   // texture u of the second triangle's diagonal corners shifted by this
    uint16_t material_b;
    int polygons;
  };
  const row rows[] = {
      {"flat_square", 0, 0, 0, 1},
      {"other_uv_on_diagonal", 0, 0.25f, 0, 2},
      {"other_material", 0, 0, 1, 2},
      {"folded_40_degrees", 40, 0, 0, 2},
      {"folded_20_degrees", 20, 0, 0, 1},
  };
  for (const row& r : rows) {
    meshed_model m;
    prepare(m, 2);
    const double angle = r.fold_degrees * M_PI / 180.0;
    const std::vector<import_point> points = {
        point_at(0, 0, 0), point_at(1, 0, 0), point_at(1, 1, 0),
        point_at(float(0.5 - 0.5 * std::cos(angle)), float(0.5 + 0.5 * std::cos(angle)),
                 float(std::sqrt(0.5) * std::sin(angle)))};
    std::vector<import_uv> uvs;
    import_triangle a = triangle_of(uvs, 0, 1, 2), b = triangle_of(uvs, 0, 2, 3, r.material_b);
    uvs[b.uvs[0]].u += r.diagonal_uv;
    uvs[b.uvs[1]].u += r.diagonal_uv;
    build(m, points, {a, b}, uvs, 2);
    EXPECT_EQ(meshed_polygon_count(m), r.polygons) << r.name;
    if (r.polygons == 1) {
      EXPECT_EQ(meshed_polygon_corner_count(m, 0), 4) << r.name;
    }
  }
}

TEST(ImportBuild, RepeatedPointsAndMissingMaterials) {
  meshed_model m;
  prepare(m, 1);
  const std::vector<import_point> points = {point_at(0, 0, 0), point_at(1, 0, 0), point_at(0, 1, 0)};
  std::vector<import_uv> uvs;
  const import_triangle repeated = triangle_of(uvs, 0, 0, 1), plain = triangle_of(uvs, 0, 1, 2, import_no_material);
  build(m, points, {repeated, plain}, uvs, 1);
  ASSERT_EQ(meshed_polygon_count(m), 1);
  EXPECT_EQ(meshed_polygon_material(m, 0), 1);
  EXPECT_TRUE(meshed_polygon_has_corner_data(m, 0));
}

TEST(ImportBuild, NormalsOfDegenerateTrianglesMatchNothing) {
  meshed_model m;
  prepare(m, 0);
  build_import_points(m, {point_at(0, 0, 0), point_at(1, 0, 0), point_at(2, 0, 0), point_at(0, 1, 0)});
  const uint32_t line[3] = {0, 1, 2}, flat[3] = {0, 1, 3};
  const auto zero = triangle_unit_normal(m, line);
  EXPECT_EQ(zero, (std::array<float, 3>{0, 0, 0}));
  EXPECT_FALSE(normals_match(zero, zero));
  const auto up = triangle_unit_normal(m, flat);
  EXPECT_TRUE(normals_match(up, up));
  EXPECT_FALSE(normals_match(up, {-up[0], -up[1], -up[2]}));
}

// The merge as a plain scan of the rest of the array: the polygons' point
// lists in creation order.
std::vector<std::vector<uint32_t>> merged_by_scan(const meshed_model& m, std::vector<import_triangle> triangles,
                                                  const std::vector<import_uv>& uvs) {
  auto same_uv = [&](uint32_t a, uint32_t b) { return uvs[a].u == uvs[b].u && uvs[a].v == uvs[b].v; };
  std::vector<std::vector<uint32_t>> polygons;
  size_t i = 0;
  auto distinct = [](const import_triangle& t) {
    return t.points[0] != t.points[1] && t.points[1] != t.points[2] && t.points[0] != t.points[2];
  };
  while (i < triangles.size()) {
    const import_triangle t = triangles[i++];
    if (!distinct(t)) continue;
    std::vector<uint32_t> polygon(t.points, t.points + 3);
    for (size_t j = i; j < triangles.size(); ++j) {
      const import_triangle& u = triangles[j];
      if (u.points[2] == t.points[1] && u.points[1] == t.points[2] && same_uv(u.uvs[2], t.uvs[1]) &&
          same_uv(u.uvs[1], t.uvs[2]) &&
          u.material == t.material && distinct(u) && u.points[0] != t.points[0] &&
          normals_match(triangle_unit_normal(m, t.points), triangle_unit_normal(m, u.points))) {
        std::swap(triangles[j], triangles[i]);
        polygon.insert(polygon.begin() + 2, triangles[i].points[0]);
        ++i;
        break;
      }
    }
    polygons.push_back(polygon);
  }
  return polygons;
}

// Bumpy grids of split squares in shuffled order with repeated and
// degenerate triangles. Many copies of one edge put long runs of candidates
// in the edge index, whose entries are removed and moved while a run is
// walked. Heights of many fine levels fold neighbours by angles spread
// across the 30 degrees where they stop merging.
struct merge_case {
  const char* name;
  uint32_t seed;
  int size;                  // squares per side
  int materials;             // materials drawn at random
  int copies;                // extra copies of each triangle, up to
  int repeat_in, degenerate_in;  // one in N squares gets one
  bool shuffled;             // else each square's copies lie side by side
  int least_quads;
  uint32_t levels = 3;       // heights 0, step, 2 step, ... drawn at random
  float step = 0.2f;
};

TEST(ImportBuild, MergeEqualsAScanOfTheWholeRest) {
  const merge_case cases[] = {
      {"sparse repeats", 7, 12, 2, 0, 10, 20, true, 20},
      {"many copies of each edge", 11, 5, 3, 4, 2, 3, true, 5},
      {"one material, many copies", 3, 6, 1, 6, 1, 4, true, 10},
      {"copies side by side, a non-partner first", 5, 6, 3, 4, 3, 5, false, 5},
      {"a large grid, lists emptying among others", 13, 40, 2, 1, 10, 20, true, 500},
      {"folds around 30 degrees", 17, 60, 1, 0, 50, 50, true, 1500, 4001, 0.00025f},
      {"steeper folds around 30 degrees", 19, 60, 1, 0, 50, 50, true, 1200, 4001, 0.0004f},
  };
  for (const merge_case& c : cases) {
    std::mt19937 rng(c.seed);
    const uint32_t side = uint32_t(c.size + 1);
    std::vector<import_point> points;
    for (uint32_t y = 0; y < side; ++y) {
      for (uint32_t x = 0; x < side; ++x)
        points.push_back(point_at(float(x), float(y), float(rng() % c.levels) * c.step));
    }
    std::vector<import_triangle> triangles;
    std::vector<import_uv> uvs;
    auto material = [&] { return uint16_t(rng() % uint32_t(c.materials)); };
    for (uint32_t y = 0; y < uint32_t(c.size); ++y) {
      for (uint32_t x = 0; x < uint32_t(c.size); ++x) {
        const uint32_t a = y * side + x, b = a + 1, cc = a + side + 1, d = a + side;
        const int copies = c.copies ? int(rng() % uint32_t(c.copies + 1)) : 0;
        for (int k = 0; k <= copies; ++k) {
          triangles.push_back(triangle_of(uvs, a, b, cc, material()));
          triangles.push_back(triangle_of(uvs, a, cc, d, material()));
        }
        if (rng() % uint32_t(c.repeat_in) == 0) triangles.push_back(triangle_of(uvs, a, cc, d));
        if (rng() % uint32_t(c.degenerate_in) == 0) triangles.push_back(triangle_of(uvs, a, a, d));
      }
    }
    if (c.shuffled) std::shuffle(triangles.begin(), triangles.end(), rng);
    meshed_model m;
    prepare(m, c.materials);
    build_import_points(m, points);
    orient_import_triangles(points, triangles);
    const std::vector<std::vector<uint32_t>> expected = merged_by_scan(m, triangles, uvs);
    build_import_polygons(m, triangles, uvs, uint16_t(c.materials));
    ASSERT_EQ(meshed_polygon_count(m), int32_t(expected.size())) << c.name;
    int quads = 0;
    for (int32_t p = 0; p < meshed_polygon_count(m); ++p) {
      std::vector<uint32_t> got;
      for (int32_t k = 0; k < meshed_polygon_corner_count(m, p); ++k) got.push_back(meshed_polygon_point(m, p, k));
      EXPECT_EQ(got, expected[size_t(p)]) << c.name << " polygon " << p;
      quads += got.size() == 4;
    }
    EXPECT_GE(quads, c.least_quads) << c.name;
  }
}

}  // namespace
}  // namespace tavrin
