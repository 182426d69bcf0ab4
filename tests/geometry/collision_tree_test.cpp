// The collision tree: the shapes the builder must give for small inputs,
// the same tree as the plain per-node-sorting build on random meshes, and
// the walk's promise (every triangle in exactly one leaf, split planes that
// keep low and high triangles on their sides, a query box reaching every
// triangle whose box it touches).
#include "geometry/collision_tree.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>

#include "geometry/ray_geometry.h"
#include "tests/geometry/reference_collision_tree.h"

namespace tavrin {
namespace {

// A flat triangle spanning x0..x1 on x, overlapping every other on y and z.
working_triangle span_x(int32_t x0, int32_t x1, uint8_t material = 0) {
  working_triangle t;
  const int32_t c[3][3] = {{x0, 0, 0}, {x1, 10, 0}, {x0, 0, 10}};
  std::memcpy(t.corners, c, sizeof c);
  t.material = material;
  return t;
}

bool same_node(const collision_node& a, const collision_node& b) {
  return a.axis == b.axis && a.split == b.split && a.low == b.low && a.straddling == b.straddling &&
         a.high == b.high;
}

bool same_triangle(const collision_triangle& a, const collision_triangle& b) {
  return std::memcmp(a.corners, b.corners, sizeof a.corners) == 0 && a.material == b.material &&
         a.last_in_leaf == b.last_in_leaf;
}

struct shape_case {
  const char* name;
  std::vector<working_triangle> triangles;
  std::vector<collision_node> nodes;
  std::vector<uint8_t> last_in_leaf;
};

TEST(CollisionTree, SmallInputsGiveTheirShapes) {
  const shape_case cases[] = {
      {"no triangle", {}, {{0, 0, empty_child, empty_child, empty_child}}, {}},
      {"one triangle", {span_x(0, 100)}, {{0, 0, empty_child, leaf_reference, empty_child}}, {1}},
      {"gap of 2 splits halfway",
       {span_x(102, 200), span_x(0, 100)},
       {{0, 101, leaf_reference | 0, empty_child, leaf_reference | 1}},
       {1, 1}},
      {"gap of 1 stays one leaf",
       {span_x(0, 100), span_x(101, 200)},
       {{0, 0, empty_child, leaf_reference, empty_child}},
       {0, 1}},
  };
  for (const shape_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<working_triangle> triangles = c.triangles;
    built_collision_mesh mesh;
    build_collision_tree(triangles, mesh);
    ASSERT_EQ(mesh.nodes.size(), c.nodes.size());
    for (size_t i = 0; i < c.nodes.size(); ++i) EXPECT_TRUE(same_node(mesh.nodes[i], c.nodes[i])) << i;
    ASSERT_EQ(mesh.triangles.size(), c.last_in_leaf.size());
    for (size_t i = 0; i < c.last_in_leaf.size(); ++i)
      EXPECT_EQ(mesh.triangles[i].last_in_leaf, c.last_in_leaf[i]) << i;
  }
}

// Random triangles: small ones scattered over a box, clustered in a few
// spots (many equal bounds), and long slivers that straddle most planes.
std::vector<working_triangle> random_mesh(uint32_t seed, uint32_t count) {
  std::mt19937 rng(seed);
  std::vector<working_triangle> out(count);
  for (uint32_t i = 0; i < count; ++i) {
    const int kind = int(rng() % 3);
    int32_t base[3];
    for (int32_t& b : base) b = kind == 1 ? int32_t(rng() % 4) * 1000 : int32_t(rng() % 200000) - 100000;
    const int32_t reach = kind == 2 ? 150000 : 500;
    for (auto& corner : out[i].corners)
      for (int axis = 0; axis < 3; ++axis) corner[axis] = base[axis] + int32_t(rng() % reach);
    out[i].material = uint8_t(rng() % 3);
  }
  return out;
}

// Builds the tree of the triangles both ways and compares node for node,
// triangle for triangle, and the working order left behind.
void expect_plain_build(const std::vector<working_triangle>& triangles) {
  std::vector<working_triangle> ours = triangles, plain = triangles;
  built_collision_mesh a, b;
  build_collision_tree(ours, a);
  reference::build_collision_tree(plain, b);
  ASSERT_EQ(a.nodes.size(), b.nodes.size());
  for (size_t i = 0; i < a.nodes.size(); ++i) ASSERT_TRUE(same_node(a.nodes[i], b.nodes[i])) << i;
  ASSERT_EQ(a.triangles.size(), b.triangles.size());
  for (size_t i = 0; i < a.triangles.size(); ++i)
    ASSERT_TRUE(same_triangle(a.triangles[i], b.triangles[i])) << i;
  for (size_t i = 0; i < ours.size(); ++i)  // the working order is the built order
    ASSERT_EQ(std::memcmp(ours[i].corners, a.triangles[i].corners, sizeof ours[i].corners), 0);
}

TEST(CollisionTree, MatchesThePlainBuild) {
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    for (uint32_t count : {2u, 7u, 64u, 1500u}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << count << " triangles");
      expect_plain_build(random_mesh(seed, count));
    }
  }
}

// Two triangles per quad of a rolling grid: rows of equal bounds on every
// axis.
std::vector<working_triangle> grid_mesh(uint32_t quads) {
  auto corner = [](uint32_t i, uint32_t j) {
    return std::array<int32_t, 3>{int32_t(i) * 1000, int32_t(20000 * std::sin(i * 0.3) * std::cos(j * 0.2)),
                                  int32_t(j) * 1000};
  };
  std::vector<working_triangle> out;
  for (uint32_t j = 0; j < quads; ++j)
    for (uint32_t i = 0; i < quads; ++i)
      for (const auto& tri : {std::array{corner(i, j), corner(i, j + 1), corner(i + 1, j + 1)},
                              std::array{corner(i, j), corner(i + 1, j + 1), corner(i + 1, j)}}) {
        working_triangle& t = out.emplace_back();
        for (int c = 0; c < 3; ++c) std::copy(tri[c].begin(), tri[c].end(), t.corners[c]);
        t.material = uint8_t((i + j) % 2);
      }
  return out;
}

TEST(CollisionTree, MatchesThePlainBuildOnGrids) {
  for (uint32_t quads : {3u, 24u, 60u}) {
    SCOPED_TRACE(testing::Message() << quads << " quads a side");
    expect_plain_build(grid_mesh(quads));
  }
}

struct query_box {
  int32_t min[3], max[3];
};

bool touches(const collision_triangle& t, const query_box& q) {
  for (int axis = 0; axis < 3; ++axis) {
    const int32_t lo = std::min({t.corners[0][axis], t.corners[1][axis], t.corners[2][axis]});
    const int32_t hi = std::max({t.corners[0][axis], t.corners[1][axis], t.corners[2][axis]});
    if (hi < q.min[axis] || lo > q.max[axis]) return false;
  }
  return true;
}

// Walks a reference as the movement and ray steps do, checking each node's
// plane against the triangles below it, and counts the leaf visits.
void walk(const built_collision_mesh& mesh, uint32_t reference, const query_box* q,
          std::vector<int>& seen, int axis = -1, int32_t split = 0, int side = 0) {
  if (reference == empty_child) return;
  if (reference & leaf_reference) {
    for (uint32_t i = reference & ~leaf_reference;; ++i) {
      const collision_triangle& t = mesh.triangles.at(i);
      ++seen[i];
      if (axis >= 0 && side != 0)
        for (const auto& corner : t.corners) {
          if (side < 0) EXPECT_LT(corner[axis], split);
          else EXPECT_GT(corner[axis], split);
        }
      if (t.last_in_leaf) return;
    }
  }
  const collision_node& n = mesh.nodes.at(reference);
  if (!q || q->min[n.axis] <= n.split) walk(mesh, n.low, q, seen, n.axis, n.split, -1);
  walk(mesh, n.straddling, q, seen, -1, 0, 0);
  if (!q || q->max[n.axis] >= n.split) walk(mesh, n.high, q, seen, n.axis, n.split, +1);
}

TEST(CollisionTree, EveryTriangleSitsInOneLeafOnItsSideOfEachPlane) {
  std::vector<working_triangle> triangles = random_mesh(9, 3000);
  built_collision_mesh mesh;
  build_collision_tree(triangles, mesh);
  std::vector<int> seen(mesh.triangles.size());
  walk(mesh, 0, nullptr, seen);
  for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], 1) << "triangle " << i;

  std::mt19937 rng(5);
  for (int round = 0; round < 50; ++round) {
    query_box q;
    for (int axis = 0; axis < 3; ++axis) {
      q.min[axis] = int32_t(rng() % 200000) - 100000;
      q.max[axis] = q.min[axis] + int32_t(rng() % 20000);
    }
    std::fill(seen.begin(), seen.end(), 0);
    walk(mesh, 0, &q, seen);
    for (size_t i = 0; i < seen.size(); ++i)
      if (touches(mesh.triangles[i], q)) {
        ASSERT_EQ(seen[i], 1) << "round " << round << ", triangle " << i;
      }
  }
}

TEST(CollisionTree, RayGeometrySizeAndBox) {
  ray_geometry g = build_ray_geometry({span_x(102, 200, 1), span_x(-5, 100)});
  EXPECT_EQ(ray_geometry_size(g), 20u * 1 + 40u * 2);
  int32_t lo[3], hi[3];
  ASSERT_TRUE(collision_mesh_box(g, lo, hi));
  EXPECT_EQ(lo[0], -5);
  EXPECT_EQ(hi[0], 200);
  EXPECT_EQ(hi[2], 10);
  EXPECT_EQ(g.triangles[1].material, 1);
  EXPECT_FALSE(collision_mesh_box(build_ray_geometry({}), lo, hi));
  EXPECT_EQ(hi[0], 0);
}

}  // namespace
}  // namespace tavrin
