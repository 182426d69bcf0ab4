// The drawable form of mesh blobs written by the shared fixture.
#include <gtest/gtest.h>

#include <cmath>

#include "foundation/bytes.h"
#include "geometry/math3d.h"
#include "mesh/mesh_blob.h"
#include "scene/resources/mesh_builder.h"
#include "tests/support/mesh_blob_fixture.h"

namespace tavrin::test {
namespace {

constexpr double pi = 3.14159265358979323846;

struct vertex_view {
  vec3 position, normal, tangent;
  float u = 0, v = 0;
};

vec3 read_vec3(const uint8_t* p) { return {get_f32le(p), get_f32le(p + 4), get_f32le(p + 8)}; }

vertex_view vertex_at(const built_mesh& m, int32_t i) {
  // Skinned and static vertices live in separate arrays with different strides. Position, normal
  // and tangent are read at the same offsets in both, but the texture coordinates are not.
  const uint32_t stride = m.skinned ? vertex_skinned_size : vertex_static_size;
  const uint8_t* p = (m.skinned ? m.skinned_vertices : m.static_vertices).data() + size_t(i) * stride;
  const uint32_t uv = m.skinned ? vertex_skinned_at::uv : vertex_static_at::uv;
  return {read_vec3(p + vertex_static_at::position), read_vec3(p + vertex_static_at::normal),
          read_vec3(p + vertex_static_at::tangent), get_f32le(p + uv), get_f32le(p + uv + 4)};
}

built_mesh build(const std::vector<uint8_t>& blob) {
  // Validates the fixture's blob before building, so a malformed fixture shows up apart from a
  // failure of the builder. These are EXPECTs because the function returns a value.
  EXPECT_TRUE(mesh_blob_check(blob.data(), uint32_t(blob.size())));
  built_mesh m;
  EXPECT_TRUE(build_mesh(blob.data(), uint32_t(blob.size()), m));
  return m;
}

// Offsets of a section in a built blob.
uint64_t section_offset(const std::vector<uint8_t>& blob, int section) {
  // Asks the layout for the offset, so tests can patch a record in place without depending on the
  // sizes of the sections before it.
  mesh_layout layout;
  EXPECT_TRUE(mesh_blob_layout(blob.data(), uint32_t(blob.size()), layout));
  return layout.offsets[size_t(section)];
}

// Point units (1/100 mm) of a point in millimetres.
std::array<int32_t, 3> units(double x, double y, double z) {
  // Rounds to the nearest unit: 642.7876 mm becomes 64279, where a plain conversion would cut it
  // to 64278.
  return {int32_t(std::lround(x * 100)), int32_t(std::lround(y * 100)), int32_t(std::lround(z * 100))};
}

float dot(const vec3& a, const vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The normals of the vertices at a position.
std::vector<vec3> normals_at(const built_mesh& m, const vec3& p) {
  std::vector<vec3> out;
  for (int32_t i = 0; i < m.vertex_count; ++i) {
    const vertex_view v = vertex_at(m, i);
    // Exact comparison works because callers ask for corners at whole millimetres. Triangles do
    // not share vertices, so the result has one normal for each triangle corner at that point.
    if (v.position.x == p.x && v.position.y == p.y && v.position.z == p.z) out.push_back(v.normal);
  }
  return out;
}

TEST(MeshBuilder, LargestShortCoordinateMovesOnXAndZOnly) {
  mesh_blob_fixture f;
  f.short_forms = true;
  // The short form counts whole millimetres: 32767 reads back as 32767 on y, but as 32768 on x and
  // z.
  f.coordinates = {{32767, 32767, 32767}, {0, 0, 0}, {0, 100, 100}};
  f.groups = {triangle_group(1)};
  const built_mesh m = build(f.build());
  ASSERT_EQ(m.vertex_count, 3);
  bool found = false;
  for (int32_t i = 0; i < 3; ++i) {
    const vertex_view v = vertex_at(m, i);
    // Finds the vertex by its y, the coordinate that stays put, so the test does not depend on the
    // order of the vertices. The flag makes sure that one was met.
    if (v.position.y != 32767.0f) continue;
    found = true;
    EXPECT_EQ(v.position.x, 32768.0f);
    EXPECT_EQ(v.position.z, 32768.0f);
  }
  EXPECT_TRUE(found);
}

// Two triangles on the edge A-B whose face normals are `degrees` apart.
std::vector<uint8_t> hinge(double degrees, bool skinned) {
  // The angle between the faces themselves is 180 minus the angle between their normals. For 40
  // degrees phi is 140, which puts the fourth point at y = 642.79 and z = -766.04; at 0 degrees
  // the two triangles would lie flat.
  const double phi = (180.0 - degrees) * pi / 180.0;
  mesh_blob_fixture f;
  f.points = 4;
  f.skinned = skinned;
  f.coordinates = {units(0, 0, 0), units(1000, 0, 0), units(0, 0, 1000),
                   units(500, 1000 * std::sin(phi), 1000 * std::cos(phi))};
  fixture_group g;
  // The second triangle runs along the shared edge in the opposite direction, 1 to 0, so both
  // normals face the same side and their angle is the one asked for.
  g.polygons = {fixture_triangle(0, 1, 2), fixture_triangle(1, 0, 3)};
  f.groups = {g};
  return f.build();
}

TEST(MeshBuilder, CreasesSmoothBelowTheirThreshold) {
  struct crease_case {
    double degrees;
    bool skinned;
    bool averaged;
  };
  // The static threshold lies between 40 and 50 degrees. A skinned mesh still smooths at 50.
  const crease_case cases[] = {{40, false, true}, {50, false, false}, {40, true, true}, {50, true, true}};
  for (const crease_case& c : cases) {
    const built_mesh m = build(hinge(c.degrees, c.skinned));
    ASSERT_EQ(m.vertex_count, 6);
    const std::vector<vec3> at_a = normals_at(m, {0, 0, 0});
    ASSERT_EQ(at_a.size(), 2u);
    // Smoothed corners share one normal, so their product is 1. Unsmoothed ones keep their face
    // normals, and at 50 degrees the product is cos 50, about 0.643.
    const float d = dot(at_a[0], at_a[1]);
    if (c.averaged)
      EXPECT_NEAR(d, 1.0f, 1e-5) << c.degrees << (c.skinned ? " skinned" : " static");
    else
      EXPECT_NEAR(d, std::cos(c.degrees * pi / 180.0), 1e-4) << c.degrees;
    // The far corners keep their face normals.
    EXPECT_EQ(normals_at(m, {0, 0, 1000}).size(), 1u);
  }
}

TEST(MeshBuilder, ClosenessAroundACornerIsTransitive) {
  mesh_blob_fixture f;
  f.points = 5;
  f.coordinates = {units(0, 0, 0), units(0, 0, -1000)};
  fixture_group g;
  // Three triangles fan out from the edge between points 0 and 1, turned by 0, 40 and 80 degrees.
  // Neighbours are 40 apart and smooth directly. The outer two are 80 apart, beyond the threshold,
  // and join only through the middle one.
  for (int k = 0; k < 3; ++k) {
    const double a = 40.0 * k * pi / 180.0;
    f.coordinates.push_back(units(1000 * std::cos(a), 1000 * std::sin(a), 0));
    g.polygons.push_back(fixture_triangle(0, uint32_t(2 + k), 1));
  }
  f.groups = {g};
  const built_mesh m = build(f.build());
  const std::vector<vec3> at_corner = normals_at(m, {0, 0, 0});
  ASSERT_EQ(at_corner.size(), 3u);
  EXPECT_NEAR(dot(at_corner[0], at_corner[1]), 1.0f, 1e-5);
  EXPECT_NEAR(dot(at_corner[0], at_corner[2]), 1.0f, 1e-5);
  // The average of the normals at 0, 40 and 80 degrees points at 40 degrees.
  EXPECT_NEAR(std::fabs(at_corner[0].y), std::cos(40 * pi / 180), 1e-4);
  // A triangle turned by a has a normal along (-sin a, cos a, 0) or its opposite, depending on the
  // winding. The average at 40 degrees thus has sizes 0.643 on x and 0.766 on y, and the absolute
  // values leave the sign open.
  EXPECT_NEAR(std::fabs(at_corner[0].x), std::sin(40 * pi / 180), 1e-4);
}

TEST(MeshBuilder, TextureCoordinatesAndTangents) {
  mesh_blob_fixture f;
  f.coordinates = {units(0, 0, 0), units(100, 0, 0), units(0, 0, 100)};
  fixture_group g;
  // Both polygons use the same corners and only the second is textured, so vertices 0 to 2 show
  // the untextured case and 3 to 5 the textured one.
  g.polygons = {fixture_triangle(), fixture_polygon{{{0, 1, 2}}, true}};
  f.groups = {g};
  const built_mesh m = build(f.build());
  ASSERT_EQ(m.vertex_count, 6);
  // Untextured: the planar mapping spreads the corners over 0..1.
  float low = 1, high = 0;
  for (int32_t i = 0; i < 3; ++i) {
    const vertex_view v = vertex_at(m, i);
    // Takes u and v together, so the range of 0 to 1 is required of the two as a whole and not of
    // each alone.
    low = std::min({low, v.u, v.v});
    high = std::max({high, v.u, v.v});
  }
  EXPECT_EQ(low, 0.0f);
  EXPECT_EQ(high, 1.0f);
  // Textured with all coordinates equal (the fixture writes zeros): the
  // tangent is the normal's (y, z, x).
  for (int32_t i = 3; i < 6; ++i) {
    const vertex_view v = vertex_at(m, i);
    EXPECT_EQ(v.u, 0.0f);
    EXPECT_EQ(v.tangent.x, v.normal.y);
    EXPECT_EQ(v.tangent.y, v.normal.z);
    EXPECT_EQ(v.tangent.z, v.normal.x);
  }
}

TEST(MeshBuilder, GroupRangesRadiusBoundsAndTextures) {
  mesh_blob_fixture f;
  f.points = 4;
  f.coordinates = {units(0, 0, 0), units(300, 0, 0), units(0, 400, 0), units(0, 0, -50)};
  fixture_group first = triangle_group(2, 0, filled_texture_key(7));
  // Keys land in roles by their source: the group's main key in role 0, the normal key in role 1
  // and slot 3 in role 2. A role without a key reads as zero, as role 1 of the first group does.
  first.slot_keys[3] = filled_texture_key(8);
  fixture_group second;
  second.polygons = {fixture_triangle(0, 1, 3)};
  second.normal_key = filled_texture_key(9);
  f.groups = {first, second};
  const built_mesh m = build(f.build());
  ASSERT_EQ(m.groups.size(), 2u);
  EXPECT_EQ(m.groups[0].first_vertex, 0);
  EXPECT_EQ(m.groups[0].vertex_count, 6);
  // Two triangles fill vertices 0 to 5, so the second group starts at 2 x 3 = 6.
  EXPECT_EQ(m.groups[1].first_vertex, 6);
  EXPECT_EQ(m.groups[1].vertex_count, 3);
  // The radius is measured from the mesh origin, not from the middle of the group: the farthest
  // corner is (0, 400, 0). From the centre of the bounds it would be 250.
  EXPECT_FLOAT_EQ(m.groups[0].radius, 400.0f);
  EXPECT_FLOAT_EQ(m.groups[1].radius, 300.0f);
  EXPECT_EQ(m.groups[1].bounds_min[2], -50.0f);
  EXPECT_EQ(m.groups[1].bounds_max[0], 300.0f);
  EXPECT_EQ(m.groups[0].bounds_max[1], 400.0f);
  EXPECT_EQ(m.texture_signatures[0].role[0][0], 7);
  EXPECT_EQ(m.texture_signatures[0].role[1][0], 0);
  EXPECT_EQ(m.texture_signatures[0].role[2][0], 8);
  EXPECT_EQ(m.texture_signatures[1].role[1][0], 9);
  // A group without a material record still gets an alpha of 1.
  EXPECT_EQ(m.groups[0].colour[3], 1.0f);
}

TEST(MeshBuilder, MaterialRecords) {
  mesh_blob_fixture f;
  f.groups = {triangle_group(1), triangle_group(1), triangle_group(1)};
  // All three groups have a 10-byte record and group 2 also has a 71-byte one, so that group shows
  // which of the two is used.
  f.surface10_groups = {0, 1, 2};
  f.surface71_groups = {2};
  std::vector<uint8_t> blob = f.build();
  const uint64_t ten = section_offset(blob, section_surfaces10);
  blob[ten + 9] = 0x09;                  // group 0: preset 1
  // Records are 10 bytes apart, so group 1's byte 9 is at ten + 10 + 9.
  blob[ten + 10 + 9] = 0x40;             // group 1: low bits 0, a flag
  blob[ten + 10 + 2] = 255;              // group 1: red 1.0
  const uint64_t seventy_one = section_offset(blob, section_surfaces71);
  put_f32le(&blob[seventy_one + 2], 0.25f);  // group 2's colour red
  // Stored as the byte 0xFD and read back as a signed number, -3.
  blob[seventy_one + 30] = uint8_t(-3);
  put_u32le(&blob[seventy_one + 31], 0x1234);
  put_f32le(&blob[seventy_one + 43], 0.5f);
  const built_mesh m = build(blob);
  EXPECT_FLOAT_EQ(m.groups[0].smoothness, 0.4f);
  EXPECT_FLOAT_EQ(m.groups[0].metallic, 0.0f);
  EXPECT_EQ(m.groups[1].smoothness, 0.0f);
  EXPECT_EQ(m.groups[1].flags, 0x40u);
  EXPECT_FLOAT_EQ(m.groups[1].colour[0], 1.0f);
  EXPECT_EQ(m.groups[2].colour[0], 0.25f);  // the 71-byte record wins
  EXPECT_EQ(m.groups[2].sort_bias, -3);
  EXPECT_EQ(m.groups[2].flags, 0x1234u);
  EXPECT_EQ(m.groups[2].translucency, 0.5f);
}

TEST(MeshBuilder, JointsOfRiggedMeshes) {
  mesh_blob_fixture f;
  f.skinned = true;
  f.groups = {triangle_group(1)};
  f.coordinates = {units(0, 0, 0), units(100, 0, 0), units(0, 0, 100)};
  // A mesh can be skinned without any joints: it then uses the skinned vertex array, and both the
  // joint list and the static array stay empty.
  const built_mesh plain = build(f.build());
  EXPECT_EQ(plain.skinned, 1);
  EXPECT_TRUE(plain.joints.empty());
  EXPECT_TRUE(plain.static_vertices.empty());

  f.joints = 2;
  std::vector<uint8_t> blob = f.build();
  const uint64_t at = section_offset(blob, section_joints);
  blob[at] = 4;
  // The parent byte 0xFF becomes -1 in the built joint.
  blob[at + 1] = 0xFF;  // root
  put_f32le(&blob[at + 8], 1.0f);
  put_f32le(&blob[at + 12], 2.0f);
  put_f32le(&blob[at + 16], 3.0f);
  blob[at + 20] = 9;
  blob[at + 21] = 0;  // parent: joint record 0
  const built_mesh rigged = build(blob);
  ASSERT_EQ(rigged.joints.size(), 1u);
  const mesh_joints& j = rigged.joints[0];
  EXPECT_EQ(j.count, 2u);
  EXPECT_EQ(j.joints[0].parent, -1);
  // The file's offset (1, 2, 3) changes axes on the way: its third value becomes x and its first
  // becomes z, both negated, giving -3 and -1.
  EXPECT_EQ(j.joints[0].matrix[12], -3.0f);
  EXPECT_EQ(j.joints[0].matrix[14], -1.0f);
  EXPECT_EQ(j.matrices[0][12], 3.0f);  // the inverse translates back
  EXPECT_EQ(j.joints[1].joint, 9u);

  // The joint limit lies below 161. build_mesh is called directly here because the build helper
  // expects success.
  f.joints = 161;
  blob = f.build();
  built_mesh refused;
  EXPECT_FALSE(build_mesh(blob.data(), uint32_t(blob.size()), refused));
}

}  // namespace
}  // namespace tavrin::test

namespace tavrin::test {
namespace {

TEST(MeshBuilder, MaterialRecordOfAMissingGroupIsRefused) {
  mesh_blob_fixture f;
  f.groups = {triangle_group(1)};
  // The mesh has only group 0, so a record that names group 1 points past the end, and the whole
  // mesh is refused instead of the record being skipped.
  f.surface43_groups = {1};
  const std::vector<uint8_t> blob = f.build();
  built_mesh m;
  EXPECT_FALSE(build_mesh(blob.data(), uint32_t(blob.size()), m));
}

}  // namespace
}  // namespace tavrin::test
