// The collision mesh builder over fixture blobs: triangles, tree, box and
// flags, and a tree walk against a brute-force box test.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "scene/collision/collision_mesh_builder.h"
#include "tests/support/mesh_blob_fixture.h"

namespace tavrin {
namespace {

// Different fill bytes give different signatures, which lets a test tell which build a record came
// from.
mesh_signature sig(uint8_t fill) {
  mesh_signature s;
  s.fill(fill);
  return s;
}

// The blob is destroyed on return, so the result has to own all it holds.
collision_mesh_built build(const mesh_blob_fixture& f) {
  const std::vector<uint8_t> blob = f.build();
  return build_collision_mesh(sig(1), blob.data(), blob.size());
}

// The flags byte is also what the builder reports as the triangles' material; 0 makes a group that
// is drawn but does not collide.
fixture_group group_of(uint8_t flags, std::vector<fixture_polygon> polygons) {
  fixture_group g;
  g.flags = flags;
  g.polygons = std::move(polygons);
  return g;
}

// One row of the forms test: the fixture to build, and the triangle count and closed-volume flag
// expected from it.
struct builder_case {
  const char* what;
  mesh_blob_fixture fixture;
  size_t triangles;
  uint8_t closed_volume;
};

// A flat 1000 by 1000 square at height 0. The hole runs from 250 to 750 and its corners go round
// the opposite way to the outer contour. Triangulating gives corners + 2 * holes - 2 triangles: 4
// - 2 = 2 without the hole, 8 + 2 - 2 = 8 with it.
mesh_blob_fixture square(uint8_t flags, bool hole) {
  mesh_blob_fixture f;
  f.points = hole ? 8 : 4;
  f.coordinates = {{0, 0, 0}, {1000, 0, 0}, {1000, 0, 1000}, {0, 0, 1000}};
  std::vector<std::vector<uint32_t>> contours = {{0, 1, 2, 3}};
  if (hole) {
    f.coordinates.insert(f.coordinates.end(), {{250, 0, 250}, {250, 0, 750}, {750, 0, 750}, {750, 0, 250}});
    contours.push_back({4, 5, 6, 7});
  }
  f.groups = {group_of(flags, {fixture_polygon{contours, false}})};
  return f;
}

TEST(CollisionMeshBuilder, TrianglesAndFlagsOfEachForm) {
  mesh_blob_fixture empty;
  empty.groups = {group_of(2, {})};
  mesh_blob_fixture rigged;
  rigged.coordinates = {{0, 0, 0}, {100, 0, 0}, {0, 0, 100}};
  rigged.skinned = true;
  // Material 1 would set the closed-volume flag on an unskinned mesh, so this case shows that
  // skinning wins.
  rigged.groups = {triangle_group(1, 1)};
  mesh_blob_fixture drawn_only;
  drawn_only.coordinates = {{0, 0, 0}, {100, 0, 0}, {0, 0, 100}};
  drawn_only.groups = {triangle_group(3, 0)};
  mesh_blob_fixture both_lists = drawn_only;
  // triangle_group takes the count first and the flags second: the three triangles with flags 0
  // are left out and the two with flags 5 stay, so 2 are expected, not 5.
  both_lists.groups.push_back(triangle_group(2, 5));
  mesh_blob_fixture closed = drawn_only;
  closed.groups = {triangle_group(1, 1), triangle_group(1, 4)};
  const builder_case cases[] = {
      {"a mesh without polygons", empty, 0, 0},
      {"a rigged mesh gives nothing, closed volume or not", rigged, 0, 0},
      {"groups of the second list are drawn, never collide", drawn_only, 0, 0},
      {"only the first list's groups collide", both_lists, 2, 0},
      {"a material-1 group sets the closed-volume flag", closed, 2, 1},
      {"a quad gives two triangles", square(3, false), 2, 0},
      {"a quad with a square hole gives eight", square(3, true), 8, 0},
  };
  for (const builder_case& c : cases) {
    const collision_mesh_built built = build(c.fixture);
    ASSERT_TRUE(built.mesh) << c.what;
    EXPECT_EQ(built.mesh->triangles.size(), c.triangles) << c.what;
    EXPECT_EQ(built.closed_volume, c.closed_volume) << c.what;
    EXPECT_EQ(built.has_geometry, c.triangles ? 1 : 0) << c.what;
    // Even a mesh without triangles has a root, so a walk can start at node 0 without a check.
    ASSERT_FALSE(built.mesh->nodes.empty()) << c.what;
    if (c.triangles == 0) {
      const collision_node& root = built.mesh->nodes[0];
      EXPECT_EQ(root.low, empty_child) << c.what;
      EXPECT_EQ(root.straddling, empty_child) << c.what;
      EXPECT_EQ(root.high, empty_child) << c.what;
      // The OR is 0 only if both bounds are 0, so one comparison covers minimum and maximum.
      for (int k = 0; k < 3; ++k) EXPECT_EQ(built.box_min[k] | built.box_max[k], 0) << c.what;
    }
  }
}

TEST(CollisionMeshBuilder, OneTriangleIsALeafUnderTheRoot) {
  mesh_blob_fixture f;
  f.coordinates = {{0, 0, 0}, {100, 0, 0}, {0, 50, 100}};
  f.groups = {triangle_group(1, 2)};
  const collision_mesh_built built = build(f);
  ASSERT_EQ(built.mesh->nodes.size(), 1u);
  const collision_node& root = built.mesh->nodes[0];
  EXPECT_EQ(root.axis, 0);
  EXPECT_EQ(root.split, 0);
  EXPECT_EQ(root.low, empty_child);
  // A leaf reference is the leaf_reference bit plus the index of the leaf's first triangle, here
  // 0.
  EXPECT_EQ(root.straddling, leaf_reference);
  EXPECT_EQ(root.high, empty_child);
  ASSERT_EQ(built.mesh->triangles.size(), 1u);
  EXPECT_EQ(built.mesh->triangles[0].last_in_leaf, 1);
  EXPECT_EQ(built.mesh->triangles[0].material, 2);
  EXPECT_EQ(built.box_max[0], 100);
  EXPECT_EQ(built.box_max[1], 50);
  EXPECT_EQ(built.box_max[2], 100);
}

// The first triangle ends at x = 100. A second one starting at 102 leaves 101 strictly between
// them, so 101 becomes the split. Starting at 101 leaves no whole number between, and both
// triangles share one leaf with split 0.
TEST(CollisionMeshBuilder, TwoTrianglesSplitOnlyAcrossAGapOfTwo) {
  struct split_case {
    int32_t second_start;
    size_t nodes;
    int32_t split;
  };
  for (const split_case c : {split_case{102, 1, 101}, split_case{101, 1, 0}}) {
    mesh_blob_fixture f;
    f.points = 6;
    f.coordinates = {{0, 0, 0},       {100, 0, 0}, {0, 10, 10}, {c.second_start, 0, 0},
                     {200, 0, 0}, {c.second_start, 10, 10}};
    f.groups = {group_of(2, {fixture_triangle(0, 1, 2), fixture_triangle(3, 4, 5)})};
    const collision_mesh_built built = build(f);
    ASSERT_EQ(built.mesh->nodes.size(), c.nodes);
    const collision_node& root = built.mesh->nodes[0];
    EXPECT_EQ(root.axis, 0);
    EXPECT_EQ(root.split, c.split);
    if (c.split) {
      // Each side is a leaf directly, without a node of its own, which is why the node count stays
      // 1.
      EXPECT_EQ(root.low, leaf_reference + 0);
      EXPECT_EQ(root.straddling, empty_child);
      EXPECT_EQ(root.high, leaf_reference + 1);
    } else {
      EXPECT_EQ(root.straddling, leaf_reference);
      // A leaf is a run of triangles closed by last_in_leaf, so only the second of the two carries
      // the mark.
      EXPECT_EQ(built.mesh->triangles[0].last_in_leaf, 0);
      EXPECT_EQ(built.mesh->triangles[1].last_in_leaf, 1);
    }
  }
}

TEST(CollisionMeshBuilder, SixBytePointsAreWholeMillimetres) {
  mesh_blob_fixture f;
  f.short_forms = true;
  f.coordinates = {{1, 2, 3}, {5, 2, 3}, {1, 2, 9}};
  f.groups = {triangle_group(1, 2)};
  const collision_mesh_built built = build(f);
  ASSERT_EQ(built.mesh->triangles.size(), 1u);
  // A set, because the order of the corners in the built triangle does not matter here. The stored
  // point (1, 2, 3) must come out as (100, 200, 300).
  std::set<std::array<int32_t, 3>> corners;
  for (const auto& c : built.mesh->triangles[0].corners) corners.insert({c[0], c[1], c[2]});
  EXPECT_TRUE(corners.count({100, 200, 300}));
}

TEST(CollisionMeshBuilder, MaterialsOutsideTheKnownRangeCollideAsZero) {
  // 22 is the last material kept as it is. 23 and 255 become 0, yet their triangles still collide,
  // unlike those of a group whose flags are 0 from the start.
  for (const auto& [flags, material] : {std::pair<uint8_t, uint8_t>{22, 22}, {23, 0}, {255, 0}}) {
    mesh_blob_fixture f;
    f.coordinates = {{0, 0, 0}, {100, 0, 0}, {0, 0, 100}};
    f.groups = {triangle_group(1, flags)};
    const collision_mesh_built built = build(f);
    ASSERT_EQ(built.mesh->triangles.size(), 1u);
    EXPECT_EQ(built.mesh->triangles[0].material, material) << int(flags);
  }
}

TEST(CollisionMeshBuilder, ABlobFailingTheCheckGivesARecordWithoutGeometry) {
  mesh_blob_fixture f;
  f.coordinates = {{0, 0, 0}, {100, 0, 0}, {0, 0, 100}};
  f.groups = {triangle_group(1, 2)};
  std::vector<uint8_t> blob = f.build();
  // One byte short is enough to make the blob fail the check.
  blob.pop_back();
  // Empties the shared record list first, so that the count below covers this test's two calls
  // alone.
  take_collision_mesh_records();
  build_collision_mesh_from_container(0, sig(7), blob.data(), blob.size());
  build_collision_mesh_from_container(1, sig(8), blob.data(), blob.size());
  const std::vector<collision_mesh_built> records = take_collision_mesh_records();
  ASSERT_EQ(records.size(), 1u) << "only kind 0 builds";
  EXPECT_EQ(records[0].signature, sig(7));
  EXPECT_EQ(records[0].has_geometry, 0);
  ASSERT_TRUE(records[0].mesh);
  EXPECT_TRUE(records[0].mesh->triangles.empty());
  // The record still has the lone root, as for any mesh without triangles.
  EXPECT_EQ(records[0].mesh->nodes.size(), 1u);
}

// Every triangle the tree walk reaches for a query box, as the movement
// steps walk it.
void walk(const built_collision_mesh& mesh, uint32_t reference, const int32_t lo[3], const int32_t hi[3],
          std::set<size_t>& out) {
  if (reference == empty_child) return;
  // The loop has no other bound than last_in_leaf, so the builder must mark the final triangle of
  // each leaf.
  if (reference & leaf_reference) {
    for (size_t t = reference - leaf_reference;; ++t) {
      out.insert(t);
      if (mesh.triangles[t].last_in_leaf) break;
    }
    return;
  }
  const collision_node& node = mesh.nodes[reference];
  // Both comparisons include equality: with split 101, a box from 101 to 101 goes down both sides.
  // Straddling triangles lie across the split, so that child is visited in every case.
  if (lo[node.axis] <= node.split) walk(mesh, node.low, lo, hi, out);
  walk(mesh, node.straddling, lo, hi, out);
  if (hi[node.axis] >= node.split) walk(mesh, node.high, lo, hi, out);
}

TEST(CollisionMeshBuilder, TheTreeWalkReachesEveryTriangleABoxTouches) {
  // A fixed seed makes a failing query repeatable.
  std::mt19937 random(124);
  mesh_blob_fixture f;
  f.points = 1500;
  std::vector<fixture_polygon> polygons;
  // Three fresh points per triangle: 1500 points make the 500 triangles expected below.
  for (uint32_t i = 0; i < f.points; i += 3) {
    const int32_t x = int32_t(random() % 100000), y = int32_t(random() % 100000), z = int32_t(random() % 100000);
    for (int c = 0; c < 3; ++c)
      f.coordinates.push_back({x + int32_t(random() % 3000), y + int32_t(random() % 3000), z + int32_t(random() % 3000)});
    polygons.push_back(fixture_triangle(i, i + 1, i + 2));
  }
  f.groups = {group_of(2, polygons)};
  const collision_mesh_built built = build(f);
  const built_collision_mesh& mesh = *built.mesh;
  ASSERT_EQ(mesh.triangles.size(), 500u);
  for (int query = 0; query < 300; ++query) {
    int32_t lo[3], hi[3];
    for (int k = 0; k < 3; ++k) {
      lo[k] = int32_t(random() % 100000);
      hi[k] = lo[k] + int32_t(random() % 20000);
    }
    std::set<size_t> reached;
    walk(mesh, 0, lo, hi, reached);
    for (size_t t = 0; t < mesh.triangles.size(); ++t) {
      bool touches = true;
      for (int k = 0; k < 3; ++k) {
        int32_t tmin = mesh.triangles[t].corners[0][k], tmax = tmin;
        // The test uses the triangle's bounding box, not its exact shape, and touching counts as
        // meeting.
        for (const auto& c : mesh.triangles[t].corners) tmin = std::min(tmin, c[k]), tmax = std::max(tmax, c[k]);
        touches = touches && tmax >= lo[k] && tmin <= hi[k];
      }
      // Checked in one direction only: the walk may reach triangles that the box does not touch,
      // but must not miss one that it does.
      if (touches) {
        EXPECT_TRUE(reached.count(t)) << "query " << query << " misses triangle " << t;
      }
    }
  }
}

}  // namespace
}  // namespace tavrin
