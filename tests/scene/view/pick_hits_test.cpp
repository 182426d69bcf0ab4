/*
 * Checks the two ray tests behind mouse picking, ray_floor_hit and ray_mesh_hit_blob, together
 * with test_mesh_blob_kind, which tells skinned mesh blobs from others. Rays are built from two
 * end points by ray_between, and positions are expected relative to an area 65536 mm wide, so
 * several cases cross into a neighbouring area or level. The mesh test is first checked by hand on
 * a flat square, then against brute_force_hit on random triangles and rays, where both must agree
 * on hit or miss and on the distance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "scene/view/pick_hits.h"
#include "tests/scene/view/picking_fixture.h"
#include "tests/support/mesh_blob_fixture.h"

namespace tavrin {
namespace {

// Length has to be measured before vec3_normalize overwrites d. The two points must differ, since
// a zero vector has no direction.
screen_ray ray_between(const vec3& start, const vec3& end) {
  screen_ray ray;
  ray.start = start;
  ray.end = end;
  vec3 d{end.x - start.x, end.y - start.y, end.z - start.z};
  ray.length = vec3_length(d);
  vec3_normalize(d);
  ray.direction = d;
  return ray;
}

TEST(RayFloorHit, Table) {
  struct row {
    vec3 start, end;
    int8_t level;
    bool hit;
    float x, z;
  };
  // The first ray falls 2000 and meets y = 0 halfway, at x = 100 + 0.5 * 200 = 200 and z = 200 +
  // 0.5 * 400 = 400. The second falls only 500, so it reaches the floor at twice its length, x =
  // 500 and z = 1000: the floor counts as an endless plane. Near 1000 the end 1000.00005f rounds
  // to the next float up, about 0.00006 higher. In the last row level 1's floor lies at y =
  // -65536, the middle of the segment.
  const row rows[] = {
      {{100, 1000, 200}, {300, -1000, 600}, 0, true, 200, 400},
      {{100, 1000, 200}, {300, 500, 600}, 0, true, 500, 1000},  // beyond the segment
      {{100, 1000, 200}, {300, 2000, 600}, 0, false, 0, 0},     // climbing away
      {{100, -1000, 200}, {300, -2000, 600}, 0, false, 0, 0},   // sinking away
      {{100, 1000, 200}, {300, 1000.00005f, 600}, 0, false, 0, 0},  // parallel
      {{100, 1000, 200}, {300, 1000, 600}, 0, false, 0, 0},     // parallel
      {{100, -64536, 200}, {300, -66536, 600}, 1, true, 200, 400},  // level 1's floor
  };
  for (const row& r : rows) {
    position_record reference;
    reference.area_x = 5;
    reference.area_y = 6;
    reference.area_z = r.level;
    position_record out;
    ASSERT_EQ(ray_floor_hit(ray_between(r.start, r.end), reference, out), r.hit) << r.start.y << " to " << r.end.y;
    if (!r.hit) continue;
    EXPECT_NEAR(out.position.x, r.x, 0.01f);
    EXPECT_NEAR(out.position.z, r.z, 0.01f);
    // Height is relative to the level in area_z, so a floor hit on level 1 gives 0 as well, not
    // -65536.
    EXPECT_EQ(out.position.y, 0.0f);
    EXPECT_EQ(out.area_x, 5);
    EXPECT_EQ(out.area_y, 6);
    EXPECT_EQ(out.area_z, r.level);
  }
}

TEST(RayFloorHit, WrapsIntoTheNextArea) {
  position_record reference;
  reference.area_x = 255;
  position_record out;
  // The floor is met at x = 66000, which is 66000 - 65536 = 464 in the next area. Area numbers run
  // from 0 to 255, so the one after 255 is 0.
  ASSERT_TRUE(ray_floor_hit(ray_between({65000, 1000, 10}, {67000, -1000, 10}), reference, out));
  EXPECT_EQ(out.area_x, 0);
  EXPECT_NEAR(out.position.x, 464.0f, 0.01f);
}

TEST(MeshBlobKind, SkinRecordsMakeItSkinned) {
  EXPECT_FALSE(test_mesh_blob_kind(flat_square_blob(false)));
  EXPECT_TRUE(test_mesh_blob_kind(flat_square_blob(true)));
  std::vector<uint8_t> short_blob(56, 0);
  EXPECT_FALSE(test_mesh_blob_kind(short_blob));
  std::vector<uint8_t> version2 = flat_square_blob(true);
  // The skin records are still there; changing byte 0 alone must turn the answer to false.
  version2[0] = 2;
  EXPECT_FALSE(test_mesh_blob_kind(version2));
}

TEST(RayMeshHit, MovesTheRayIntoTheObjectsArea) {
  const std::vector<uint8_t> blob = flat_square_blob(false);
  mat4 object, part;
  mat4_identity(object);
  mat4_identity(part);
  part.m[12] = 500;
  part.m[14] = 200;  // the square's centre at (500, 0, 200) of area (4, 4)
  position_record reference;  // the camera in area (3, 4)
  reference.area_x = 3;
  reference.area_y = 4;
  const pick_cell cell{4, 4, 0};
  mesh_hit hit;
  // The ray is given in the frame of area 3, so x = 65536 + 600 is x = 600 in area 4, where the
  // object stands. Taking off the part's placement gives the mesh point: 600 - 500 = 100 and 100 -
  // 200 = -100.
  ASSERT_EQ(ray_mesh_hit_blob(ray_between({65536 + 600, 3000, 100}, {65536 + 600, -3000, 100}), reference, cell,
                              object, part, blob, hit, 1, 1),
            0);
  EXPECT_FALSE(hit.skinned);
  EXPECT_EQ(hit.world.area_x, 4);
  EXPECT_NEAR(hit.world.position.x, 600, 0.01);
  EXPECT_NEAR(hit.world.position.z, 100, 0.01);
  EXPECT_NEAR(hit.mesh_point.x, 100, 0.01);
  EXPECT_NEAR(hit.mesh_point.z, -100, 0.01);
  // A broken container reads as missing.
  std::vector<uint8_t> broken = blob;
  broken.resize(blob.size() - 1);
  EXPECT_EQ(ray_mesh_hit_blob(ray_between({65536 + 600, 3000, 100}, {65536 + 600, -3000, 100}), reference, cell,
                              object, part, broken, hit, 1, 1),
            -1);
}

// The same one-sided test in double precision, independently written.
bool brute_force_hit(const std::vector<vec3>& corners, const vec3& o, const vec3& d, double length, double& best) {
  bool found = false;
  // Larger than any length used here, so the first accepted triangle replaces it.
  best = 1e30;
  for (size_t i = 0; i + 2 < corners.size(); i += 3) {
    const double ax = corners[i].x, ay = corners[i].y, az = corners[i].z;
    const double e1[3] = {corners[i + 1].x - ax, corners[i + 1].y - ay, corners[i + 1].z - az};
    const double e2[3] = {corners[i + 2].x - ax, corners[i + 2].y - ay, corners[i + 2].z - az};
    const double p[3] = {d.y * e2[2] - d.z * e2[1], d.z * e2[0] - d.x * e2[2], d.x * e2[1] - d.y * e2[0]};
    const double det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
    // det is e1 · (d × e2). It is negative for a triangle facing away and near zero for one seen
    // edge on, so this line makes the test one-sided and also keeps the divisions below from
    // blowing up.
    if (det < 1e-6) continue;
    const double s[3] = {o.x - ax, o.y - ay, o.z - az};
    const double u = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) / det;
    if (u < 0 || u > 1) continue;
    const double q[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
    const double v = (d.x * q[0] + d.y * q[1] + d.z * q[2]) / det;
    if (v < 0 || u + v > 1) continue;
    // d has unit length, so t is a distance in the units of the corners and can be compared with
    // length directly.
    const double t = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / det;
    if (t < 0 || t > length) continue;
    if (t < best) best = t;
    found = true;
  }
  return found;
}

TEST(RayMeshHit, AgreesWithBruteForceOnSeededRays) {
  std::mt19937 random(94);
  std::uniform_int_distribution<int32_t> coordinate(-200000, 200000);  // +-2 m in point units
  mesh_blob_fixture f;
  f.points = 300;
  // Braces evaluate left to right, so x, y and z are drawn in a fixed order and the seed gives the
  // same points on each run with the same library.
  for (uint32_t i = 0; i < f.points; ++i) f.coordinates.push_back({coordinate(random), coordinate(random), coordinate(random)});
  fixture_group g;
  g.flags = 2;
  // Triangles share no points: 300 points give 100 triangles and so 300 corners.
  for (uint32_t i = 0; i + 2 < f.points; i += 3) g.polygons.push_back(fixture_triangle(i, i + 1, i + 2));
  f.groups = {g};
  const std::vector<uint8_t> blob = f.build();
  std::vector<vec3> corners;
  ASSERT_TRUE(mesh_blob_triangle_corners(blob, corners));
  ASSERT_EQ(corners.size(), 300u);

  mat4 identity;
  mat4_identity(identity);
  // Camera and object are in the same area and both matrices are identity, so the ray and the mesh
  // share one space and brute_force_hit can take the ray unchanged.
  position_record reference;
  reference.area_x = 10;
  reference.area_y = 10;
  const pick_cell cell{10, 10, 0};
  std::uniform_real_distribution<float> place(-3000, 3000);
  int hits = 0;
  for (int i = 0; i < 10000; ++i) {
    const vec3 start{place(random), place(random), place(random)};
    const vec3 end{place(random), place(random), place(random)};
    const screen_ray ray = ray_between(start, end);
    mesh_hit hit;
    const bool ours = ray_mesh_hit_blob(ray, reference, cell, identity, identity, blob, hit, 1, 1) == 0;
    double t = 0;
    const bool theirs = brute_force_hit(corners, start, ray.direction, ray.length, t);
    ASSERT_EQ(ours, theirs) << "ray " << i;
    if (!ours) continue;
    ++hits;
    const vec3 m = hit.mesh_point;
    const double along = std::sqrt(double(m.x - start.x) * (m.x - start.x) + double(m.y - start.y) * (m.y - start.y) +
                                   double(m.z - start.z) * (m.z - start.z));
    ASSERT_NEAR(along, t, 0.01) << "ray " << i;
  }
  // Without this, two tests that both missed all the time would agree and pass.
  EXPECT_GT(hits, 1000);
}

}  // namespace
}  // namespace tavrin
