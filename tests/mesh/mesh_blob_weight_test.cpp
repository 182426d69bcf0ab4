/*
 * Tests the triangle count and the weight of containers, two numbers worked out from the polygons,
 * groups, skins and radius. The fixtures are built into blobs first, and a table lists the
 * expected weight for each mix. A last test shows that weighing a blob that fails its check ends
 * the program.
 */
#include <gtest/gtest.h>

#include "mesh/mesh_blob.h"
#include "tests/mesh/mesh_blob_test_util.h"
#include "tests/support/mesh_blob_fixture.h"

namespace tavrin {
namespace {

uint32_t weight_of(const blob_bytes& blob) { return mesh_blob_weight(blob.data(), uint32_t(blob.size())); }

mesh_blob_fixture thousand_triangles(uint8_t flags, bool skinned, uint32_t radius) {
  mesh_blob_fixture f;
  f.groups = {triangle_group(1000, flags)};
  f.skinned = skinned;
  f.radius = radius;
  return f;
}

// A polygon gives corners + 2 * holes - 2 triangles: 4 - 2 = 2 for the quad and 8 + 2 - 2 = 8 for
// the one with a hole. Repeated points don't matter, since corners are counted and not distinct
// points.
TEST(MeshBlobTriangles, PolygonsCutIntoTriangles) {
  mesh_blob_fixture f;
  f.groups = {triangle_group(2, 1), fixture_group{}};
  f.groups[1].polygons = {fixture_polygon{{{0, 1, 2, 0}}}, fixture_polygon{{{0, 1, 2, 0}, {2, 1, 0, 2}}}};
  const blob_bytes blob = f.build();
  ASSERT_TRUE(mesh_blob_check(blob.data(), uint32_t(blob.size())));
  // List 1: two triangles. List 2: a quad (2) and a quad with a 4-corner hole (8).
  EXPECT_EQ(mesh_blob_triangle_count(blob.data(), uint32_t(blob.size())), 12u);
  // The last argument limits the count to list 1.
  EXPECT_EQ(mesh_blob_triangle_count(blob.data(), uint32_t(blob.size()), true), 2u);

  const blob_bytes empty(mesh_header::size, 0);
  EXPECT_EQ(mesh_blob_triangle_count(empty.data(), uint32_t(empty.size())), 0u);
}

// The radius (header byte 1) divides the triangle term of meshes smaller
// than 1024 mm by at most 8 (static) or 2 (skinned): 1000 triangles make
// 16 units; a static list-1 group adds (1000 + 15) / 16 = 63.
TEST(MeshBlobWeight, Cases) {
  struct weight_case {
    const char* name;
    mesh_blob_fixture mesh;
    uint32_t weight;
  };
  mesh_blob_fixture many_groups;
  for (int g = 0; g < 70; ++g) many_groups.groups.push_back(triangle_group(1));
  mesh_blob_fixture few_list1;
  few_list1.groups = {triangle_group(17, 1)};
  few_list1.radius = 2000;

  // The static list-2 weights fit 16 * (radius / 1024)^2 rounded down, with a floor of 16 / 8 = 2:
  // radius 900 gives 12.36, so 12. List 1 expects 63 at radius 0 and at 5000, so the larger term
  // counts and not a sum. Seventy groups weigh 70, at least one unit per group, and an empty mesh
  // still weighs 1.
  const weight_case cases[] = {
      {"no groups", mesh_blob_fixture{}, 1},
      {"static list 1, radius 0", thousand_triangles(1, false, 0), 63},
      {"skinned list 1, radius 0", thousand_triangles(1, true, 0), 8},
      {"static list 2, radius 0", thousand_triangles(0, false, 0), 2},
      {"static list 2, radius 512", thousand_triangles(0, false, 512), 4},
      {"static list 2, radius 900", thousand_triangles(0, false, 900), 12},
      {"static list 2, radius 1023", thousand_triangles(0, false, 1023), 15},
      {"static list 2, radius 1024", thousand_triangles(0, false, 1024), 16},
      {"static list 2, radius 5000", thousand_triangles(0, false, 5000), 16},
      {"static list 1, radius 5000", thousand_triangles(1, false, 5000), 63},
      {"skinned list 1, radius 512", thousand_triangles(1, true, 512), 8},
      {"skinned list 1, radius 800", thousand_triangles(1, true, 800), 9},
      {"skinned list 1, radius 2000", thousand_triangles(1, true, 2000), 16},
      {"70 groups of one triangle", many_groups, 70},
      {"17 triangles in list 1, radius 2000", few_list1, 2},
  };
  for (const weight_case& c : cases) EXPECT_EQ(weight_of(c.mesh.build()), c.weight) << c.name;
}

// EXPECT_DEATH runs the call in a child process and matches its error output, so the abort doesn't
// end the test run.
TEST(MeshBlobWeightDeathTest, BlobThatFailsItsCheckIsAProgramError) {
  const blob_bytes broken(mesh_header::size - 1, 0);
  EXPECT_DEATH(weight_of(broken), "mesh blob used without passing its check");
}

}  // namespace
}  // namespace tavrin
