/*
 * Runs the CPU-side builders of the built-in meshes and compares their output with exact counts
 * and hand-picked vertices, without starting the render engine. The mesh tests first assert a
 * buffer's size, then index into it, and check that index values stay below the vertex count,
 * because a larger one would read past the buffer when drawn. The star tests fill a six-vertex
 * quad in place and then turn that same quad. The last test feeds hand-made points and corners to
 * the skinned part builder and follows how corners are merged into vertices.
 */
#include <gtest/gtest.h>

#include <set>

#include "graphics/passes/builtin_bodies.h"
#include "graphics/passes/builtin_geometry.h"

namespace tavrin {
namespace {

// The counts follow from a grid of 49 rows by 25 columns: 49 x 25 = 1225 vertices, and 48 x 24
// cells of 6 indices = 6912. Column 24 repeats the positions of column 0 with the other end of the
// u range, so the texture closes without running backwards across the last cell.
TEST(BuiltinGeometry, GlobeHasItsCountsAndASeamColumnWithUZero) {
  const static_mesh_data globe = build_uv_sphere_data(50);
  ASSERT_EQ(globe.vertices.size(), 1225u);
  ASSERT_EQ(globe.indices.size(), 6912u);
  for (int32_t row = 0; row <= 48; ++row) {
    const vertex_static& first = globe.vertices[size_t(row * 25)];
    const vertex_static& seam = globe.vertices[size_t(row * 25 + 24)];
    EXPECT_EQ(first.u, 1.0f);
    EXPECT_EQ(seam.u, 0.0f);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(seam.position[k], first.position[k]) << "row " << row;
  }
  for (uint32_t i : globe.indices) EXPECT_LT(i, 1225u);
  EXPECT_NEAR(globe.vertices[0].position[1], 50.0f, 1e-4f);
  // Vertex 1200 is 48 x 25, the start of the last row, hence the bottom pole.
  EXPECT_NEAR(globe.vertices[1200].position[1], -50.0f, 1e-4f);
}

// Here the grid is 17 rows by 25 columns (425 vertices, 16 x 24 x 6 = 2304 indices), so row 8 is
// the horizon halfway between the pole rows 0 and 16.
TEST(BuiltinGeometry, SkyDomeIsGreyAtThePolesAndWhiteAtTheHorizon) {
  const static_mesh_data dome = build_sky_dome_data();
  ASSERT_EQ(dome.vertices.size(), 425u);
  ASSERT_EQ(dome.indices.size(), 2304u);
  struct row {
    int32_t row;
    uint8_t grey;
  };
  for (const row& r : {row{0, 128}, row{16, 128}, row{8, 255}})
    for (int32_t j = 0; j <= 24; ++j) {
      const vertex_static& v = dome.vertices[size_t(r.row * 25 + j)];
      EXPECT_EQ(v.colour[0], r.grey) << "row " << r.row;
      EXPECT_EQ(v.colour[3], 255);
    }
  for (uint32_t i : dome.indices) EXPECT_LT(i, 425u);
}

TEST(BuiltinGeometry, FixedIndexListsHaveTheirCountsAndStayInTheirBuffers) {
  struct row {
    const char* name;
    std::vector<uint32_t> indices;
    size_t count;
    uint32_t vertex_bound;
  };
  const row rows[] = {
      {"quad indices", build_quad_indices(), 24576, 16384},
      {"move gizmo", build_move_gizmo_indices(), 144, 39},
      {"rings", build_ring_indices(), 2304, 396},
  };
  for (const row& r : rows) {
    EXPECT_EQ(r.indices.size(), r.count) << r.name;
    for (uint32_t i : r.indices) EXPECT_LT(i, r.vertex_bound) << r.name;
  }
  // Four vertices and six indices a quad: 24576 / 6 = 4096 quads, so the last one starts at vertex
  // 4095 x 4 = 16380.
  const std::vector<uint32_t> quads = build_quad_indices();
  EXPECT_EQ(std::vector<uint32_t>(quads.end() - 6, quads.end()),
            (std::vector<uint32_t>{16380, 16381, 16382, 16382, 16383, 16380}));
  EXPECT_EQ(build_cloud_cone_data().size(), 144u);
  EXPECT_EQ(build_screen_quad_data(320, 180).size(), 12u);
}

TEST(BuiltinGeometry, StarColoursFollowBrightnessAndBlue) {
  struct row {
    uint8_t brightness, blue;
    uint8_t colour[4];
  };
  const row rows[] = {
      {0, 0, {3, 3, 3, 255}},
      {40, 255, {0, 0, 82, 255}},
      {40, 0, {82, 82, 82, 255}},
  };
  for (const row& r : rows) {
    vertex_static quad[6];
    build_star_quad(quad, star_distance, star_half_size, r.brightness, r.blue);
    for (const vertex_static& v : quad)
      for (int k = 0; k < 4; ++k) EXPECT_EQ(v.colour[k], r.colour[k]) << int(r.brightness) << "/" << int(r.blue);
  }
}

TEST(BuiltinGeometry, AStarQuadLiesAtItsDistanceAndTurnsToItsPlace) {
  vertex_static quad[6];
  build_star_quad(quad, star_distance, star_half_size, 10, 10);
  rotate_star_quad(quad, 0.0f, 0.0f);
  EXPECT_NEAR(quad[0].position[2], star_distance, 1.0f);  // straight ahead before turning
  // The turn works on the quad in place. The first one used zero angles and moved nothing, so this
  // is a quarter turn from straight ahead, and the distance has to survive it.
  rotate_star_quad(quad, 0.0f, 3.14159265f / 2);
  for (const vertex_static& v : quad) {
    const vec3 p{v.position[0], v.position[1], v.position[2]};
    EXPECT_NEAR(vec3_length(p), star_distance, 1.0f);
  }
  const vec3 d = direction_from_angles(2, 0, 0);
  EXPECT_FLOAT_EQ(d.z, 2);
}

body_vertex_record point(float x, float y, float z) {
  body_vertex_record p{};
  p.position[0] = x;
  p.position[1] = y;
  p.position[2] = z;
  // A bone other than 0, so that a split vertex that lost its bone data would show.
  p.bones[0] = 3;
  p.weights[0] = 1;
  return p;
}

TEST(BuiltinBodies, AVertexWithTwoTextureCoordinatesIsSplitOnce) {
  // Two triangles share vertices 0 and 2; vertex 2 has u 0.5 in one and 0.75 in the other.
  const std::vector<body_vertex_record> points = {point(0, 0, 0), point(1, 0, 0), point(0, 1, 0), point(1, 1, 0)};
  // Each corner is a point index, u and v. Corner 5 brings point 2 with a second u, which is
  // appended after the four first uses as vertex 4; corner 8 repeats it in a third triangle and
  // must reuse that vertex.
  const std::vector<body_corner_record> corners = {{0, 0, 0}, {1, 1, 0}, {2, 0.5f, 1},
                                                   {1, 1, 0}, {3, 1, 1}, {2, 0.75f, 1},
                                                   {0, 0, 0}, {3, 1, 1}, {2, 0.75f, 1}};
  std::vector<vertex_skinned> vertices;
  std::vector<uint32_t> indices;
  build_skinned_part(points, corners, vertices, indices);
  EXPECT_EQ(indices.size(), corners.size());
  ASSERT_EQ(vertices.size(), 5u);
  EXPECT_EQ(indices[5], 4u);
  EXPECT_EQ(indices[8], 4u) << "the second use of the new coordinate finds the copy";
  EXPECT_EQ(vertices[4].u, 0.75f);
  EXPECT_EQ(vertices[4].position[1], 1.0f);
  EXPECT_EQ(vertices[4].bones[0], 3);
  EXPECT_EQ(vertices[2].u, 0.5f);
  EXPECT_NEAR(vertices[0].normal[2], 1.0f, 1e-6f);
  EXPECT_EQ(vertices[0].tangent[1], -1.0f);
}

}  // namespace
}  // namespace tavrin
