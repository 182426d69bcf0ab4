// The tracer's hierarchies against brute force: seeded random triangles in
// a few placed instances, random rays; the nearest hit (or none) must be
// the same, and first-hit queries must hit exactly when brute force does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

#include "graphics/rt/scene_bvh.h"

namespace tavrin::test {
namespace {

struct soup {
  std::vector<uint8_t> vertices;  // 48-byte vertices, position first
  uint32_t count = 0;
};

// Each centre lies within spread of the origin and each corner within size of its centre, per
// axis. Braced lists evaluate left to right, so a given generator state yields the same triangles
// on each run.
soup random_soup(std::mt19937& rng, uint32_t triangles, float spread, float size) {
  std::uniform_real_distribution<float> place(-spread, spread), corner(-size, size);
  soup s;
  s.count = triangles * 3;
  s.vertices.assign(size_t(s.count) * 48, 0);
  for (uint32_t t = 0; t < triangles; ++t) {
    // With spread 50 and size 8, as used below, a coordinate stays between -58 and 58 before the
    // instance transform.
    float centre[3] = {place(rng), place(rng), place(rng)};
    for (int k = 0; k < 3; ++k) {
      float p[3] = {centre[0] + corner(rng), centre[1] + corner(rng), centre[2] + corner(rng)};
      std::memcpy(&s.vertices[(size_t(t) * 3 + k) * 48], p, 12);
    }
  }
  return s;
}

// Takes vertex v out of the 48-byte stride and applies m, a row-major 3x4 matrix whose fourth
// column is the translation. The brute-force side thus works on world-space corners, while the
// tracer gets the same matrix as the instance's transform.
void corner(const soup& s, uint32_t v, const float m[12], float out[3]) {
  float p[3];
  std::memcpy(p, &s.vertices[size_t(v) * 48], 12);
  for (int r = 0; r < 3; ++r) out[r] = m[r * 4] * p[0] + m[r * 4 + 1] * p[1] + m[r * 4 + 2] * p[2] + m[r * 4 + 3];
}

// Double-precision ray/triangle distance in world space, with the same front-face rule.
bool brute_triangle(const float a[3], const float b[3], const float c[3], const float o[3], const float d[3],
                    bool cull_back, double& t) {
  double e1[3], e2[3], p[3], s[3], q[3];
  for (int i = 0; i < 3; ++i) {
    e1[i] = double(b[i]) - a[i];
    e2[i] = double(c[i]) - a[i];
    s[i] = double(o[i]) - a[i];
  }
  // p is d x e2, and det is e1 . p. For the corners (-5,-5,0), (-5,5,0), (5,0,0) and d = (0,0,1),
  // p is (-5,10,0) and det is 100: positive, so that side counts as the front.
  p[0] = d[1] * e2[2] - d[2] * e2[1];
  p[1] = d[2] * e2[0] - d[0] * e2[2];
  p[2] = d[0] * e2[1] - d[1] * e2[0];
  double det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
  // A zero det means the ray runs parallel to the plane or the triangle has no area; leaving here
  // also avoids dividing by zero below. A negative det is a back face, refused only when culling.
  if (det == 0 || (cull_back && det < 0)) return false;
  double u = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) / det;
  q[0] = s[1] * e1[2] - s[2] * e1[1];
  q[1] = s[2] * e1[0] - s[0] * e1[2];
  q[2] = s[0] * e1[1] - s[1] * e1[0];
  double v = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) / det;
  t = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / det;
  // u and v are the weights of corners b and c, and points exactly on an edge count as hits. t is
  // measured in lengths of d, which is not normalised, so it compares directly with the tracer's t
  // for the same d.
  return u >= 0 && v >= 0 && u + v <= 1 && t >= 0;
}

struct brute_answer {
  bool hit = false;
  double t = 0;
  uint32_t instance = 0, primitive = 0;
  // It starts at the largest double, so a ray with a single hit is not taken for a near tie.
  double second_t = std::numeric_limits<double>::max();  // the next nearest, to skip near ties
};

struct placed_soup {
  soup s;
  float m[12];
  uint32_t id;
  uint8_t mask;
};

brute_answer brute_force(const std::vector<placed_soup>& all, const float o[3], const float d[3], uint8_t mask,
                         bool cull_back) {
  brute_answer best;
  for (const placed_soup& p : all) {
    // An instance is seen when its mask shares at least one bit with the ray's mask.
    if ((p.mask & mask) == 0) continue;
    for (uint32_t tri = 0; tri < p.s.count / 3; ++tri) {
      float a[3], b[3], c[3];
      corner(p.s, tri * 3, p.m, a);
      corner(p.s, tri * 3 + 1, p.m, b);
      corner(p.s, tri * 3 + 2, p.m, c);
      double t = 0;
      if (!brute_triangle(a, b, c, o, d, cull_back, t)) continue;
      if (!best.hit || t < best.t) {
        // The old best must move to second place before best is overwritten. Hits at 5, 3 and 4 in
        // that order leave t = 3 and second_t = 4: the 3 pushes the 5 down, then the 4 replaces
        // the 5.
        best.second_t = best.hit ? best.t : best.second_t;
        best = {true, t, p.id, tri, best.second_t};
      } else if (t < best.second_t) {
        best.second_t = t;
      }
    }
  }
  return best;
}

// The scale multiplies all three axes, so the determinant is scale cubed. It stays positive for
// the scales used here, which keeps the winding and with it the front-face rule.
void rotation_about_y(float angle, float scale, const float t[3], float m[12]) {
  float c = std::cos(angle) * scale, s = std::sin(angle) * scale;
  float r[12] = {c, 0, s, t[0], 0, scale, 0, t[1], -s, 0, c, t[2]};
  std::memcpy(m, r, sizeof r);
}

class bvh_against_brute_force : public ::testing::TestWithParam<bvh_quality> {};

TEST_P(bvh_against_brute_force, same_nearest_hit_on_seeded_random_triangles) {
  // The fixed seed makes a failing ray number reproducible. The soups and the rays draw from the
  // same generator, so an added or removed draw changes everything after it.
  std::mt19937 rng(1234);
  std::vector<placed_soup> all;
  std::vector<scene_instance> instances;
  const uint8_t masks[4] = {1, 0x10, 0x20, 0x40};
  for (uint32_t i = 0; i < 4; ++i) {
    // The ids run from 10 to 13, unlike the indices 0 to 3, so a tracer that returned the index in
    // place of the id would fail.
    placed_soup p{random_soup(rng, 400, 50, 8), {}, 10 + i, masks[i]};
    // The instances sit at x = -45, -15, 15 and 45 with scales from 1 to 1.75, close enough
    // together for their triangles to overlap.
    float t[3] = {float(i) * 30 - 45, 0, float(i % 2) * 20};
    rotation_about_y(0.3f * float(i), 1 + 0.25f * float(i), t, p.m);
    // The range only points at the vertices held in p. Moving p into the list later hands over
    // that same storage, so the pointer stays good after the move as well.
    mesh_range range{p.s.vertices.data(), p.s.count, nullptr, 0, 0, p.s.count};
    scene_instance in;
    std::memcpy(in.transform, p.m, sizeof p.m);
    in.instance_id = p.id;
    in.mask = p.mask;
    in.mesh = std::make_shared<mesh_bvh>(build_mesh_bvh(range, GetParam()));
    instances.push_back(in);
    all.push_back(std::move(p));
  }
  scene_bvh scene;
  scene.build(instances);
  std::uniform_real_distribution<float> origin(-120, 120), dir(-1, 1);
  int hits = 0, compared = 0;
  for (int ray = 0; ray < 3000; ++ray) {
    float o[3] = {origin(rng), origin(rng), origin(rng)};
    float d[3] = {dir(rng), dir(rng), dir(rng)};
    // 0x71 meets all four instance masks, 0x60 meets only 0x20 and 0x40, and 0x01 meets only the
    // first instance. Together with the culling switch on even rays, the combinations repeat every
    // six rays.
    uint8_t mask = ray % 3 == 0 ? 0x71 : ray % 3 == 1 ? 0x60 : 0x01;
    bool cull = ray % 2 == 0;
    uint32_t flags = cull ? trace_ray_flags : ray_flag_force_opaque;
    brute_answer want = brute_force(all, o, d, mask, cull);
    ray_hit got;
    bool hit = scene.closest_hit(o, d, 0, ray_t_max, mask, flags, nullptr, got);
    ray_hit any;
    bool any_found = scene.any_hit(o, d, 0, ray_t_max, mask, flags, nullptr, any);
    // For a nearest hit at 10, a second one closer than 10.01 makes the ray skip its checks, since
    // float rounding in the tracer may swap the two.
    if (want.hit && want.second_t - want.t < 1e-3 * want.t) continue;  // a near tie: either answer is right
    ++compared;
    ASSERT_EQ(hit, want.hit) << "ray " << ray;
    // Only the existence of a hit is compared, because a first-hit query may stop at a triangle
    // other than the nearest.
    EXPECT_EQ(any_found, want.hit) << "ray " << ray;
    if (!hit) continue;
    ++hits;
    EXPECT_EQ(got.instance, want.instance) << "ray " << ray;
    EXPECT_EQ(got.primitive, want.primitive) << "ray " << ray;
    // The slack is relative plus absolute: 0.011 at a distance of 10, and still 0.001 for hits
    // very near the origin.
    EXPECT_NEAR(got.t, want.t, 1e-3 * want.t + 1e-3) << "ray " << ray;
    // Without culling a back face may be the right answer, so the side is checked only for culled
    // rays.
    if (cull) {
      EXPECT_TRUE(got.front_face);
    }
  }
  // At most 99 of the 3000 rays may drop out as near ties; otherwise the skip above could hide
  // real differences.
  EXPECT_GT(compared, 2900);
  EXPECT_GT(hits, 300);  // the rays do meet the triangles
}

INSTANTIATE_TEST_SUITE_P(qualities, bvh_against_brute_force,
                         ::testing::Values(bvh_quality::fast_trace, bvh_quality::fast_build));

// Degenerate input never hits: a zero-area triangle, a NaN corner, an index past the buffer.
TEST(mesh_bvh, degenerate_triangles_are_never_hit) {
  float nan = std::numeric_limits<float>::quiet_NaN();
  float corners[4][3][3] = {{{0, 0, 0}, {1, 1, 0}, {2, 2, 0}},   // collinear
                            {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}},   // a point
                            {{0, 0, 0}, {nan, 1, 0}, {1, 0, 0}},  // not finite
                            {{-5, -5, 0}, {-5, 5, 0}, {5, 0, 0}}};  // the one good triangle
  std::vector<uint8_t> vertices(12 * 48, 0);
  for (int t = 0; t < 4; ++t)
    for (int k = 0; k < 3; ++k) std::memcpy(&vertices[size_t(t * 3 + k) * 48], corners[t][k], 12);
  // The fifth triangle names vertex 99 although the buffer holds twelve.
  std::vector<uint32_t> indices = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 1, 99};
  mesh_range range{vertices.data(), 12, indices.data(), uint32_t(indices.size()), 0, uint32_t(indices.size())};
  mesh_bvh mesh = build_mesh_bvh(range, bvh_quality::fast_trace);
  ASSERT_EQ(mesh.triangles.size(), 1u);
  // The surviving triangle keeps its number from the index list, 3, and is not renumbered to 0
  // after the others are dropped.
  EXPECT_EQ(mesh.triangles[0].primitive, 3u);
  // The ray starts at z = -10 and goes along +z through (0.5, 0.5), which lies inside the good
  // triangle, so it hits at t = 10. prepare_object_ray has to run before the ray is traced.
  object_ray ray{{0.5f, 0.5f, -10}, {0, 0, 1}, {}, 0, ray_t_max, 0};
  prepare_object_ray(ray);
  ray_hit hit;
  ASSERT_TRUE(trace_mesh(mesh, ray, 7, nullptr, hit));
  // A mesh knows no instance; the 7 passed to trace_mesh comes back in the hit.
  EXPECT_EQ(hit.instance, 7u);
  EXPECT_FLOAT_EQ(hit.t, 10);
}

// A rejecting filter lets the search go on to the hit behind.
TEST(scene_bvh, filter_skips_a_candidate) {
  std::vector<uint8_t> vertices(6 * 48, 0);
  // Two triangles of the same shape, at z = 1 and z = 3, one behind the other for a ray from the
  // origin along +z.
  float quads[2][3][3] = {{{-5, -5, 1}, {-5, 5, 1}, {5, 0, 1}}, {{-5, -5, 3}, {-5, 5, 3}, {5, 0, 3}}};
  for (int t = 0; t < 2; ++t)
    for (int k = 0; k < 3; ++k) std::memcpy(&vertices[size_t(t * 3 + k) * 48], quads[t][k], 12);
  scene_instance in;
  float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  std::memcpy(in.transform, identity, sizeof identity);
  in.mask = 1;
  in.mesh = std::make_shared<mesh_bvh>(build_mesh_bvh({vertices.data(), 6, nullptr, 0, 0, 6}, bvh_quality::fast_build));
  scene_bvh scene;
  scene.build({in});
  float o[3] = {0, 0, 0}, d[3] = {0, 0, 1};
  ray_hit hit;
  ASSERT_TRUE(scene.closest_hit(o, d, 0, ray_t_max, 1, trace_ray_flags, nullptr, hit));
  EXPECT_EQ(hit.primitive, 0u);
  // The filter returns true to accept a candidate. It refuses primitive 0, so the nearer triangle
  // must not shorten the search either.
  hit_filter skip_first{[](void*, const ray_hit& c) { return c.primitive != 0; }, nullptr};
  ASSERT_TRUE(scene.closest_hit(o, d, 0, ray_t_max, 1, trace_ray_flags, &skip_first, hit));
  EXPECT_EQ(hit.primitive, 1u);
  EXPECT_FLOAT_EQ(hit.t, 3);
  // With the near triangle refused and the far one at 3 beyond the limit of 2.5, nothing is left
  // to hit.
  EXPECT_FALSE(scene.closest_hit(o, d, 0, 2.5f, 1, trace_ray_flags, &skip_first, hit));
  // The instance mask 1 shares no bit with 0x60, so the instance is passed over even without a
  // filter.
  EXPECT_FALSE(scene.closest_hit(o, d, 0, ray_t_max, 0x60, trace_ray_flags, nullptr, hit));
}

}  // namespace
}  // namespace tavrin::test
