// The CPU G-buffer pass: what it keeps per pixel against the rays of the
// same camera through the instance structure (the two must agree except on
// triangle edges), and the pipeline states, back faces and primitive
// numbers of a few hand-made cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "graphics/gl/render_camera.h"
#include "graphics/rt/camera_constants.h"
#include "graphics/rt/gbuffer_pass.h"
#include "graphics/rt/scene_bvh.h"

namespace tavrin::test {
namespace {

// Hand-made draws are turned into the links, records and camera constants the pass reads,
// rasterised on the CPU, and checked pixel by pixel. A test fills a frame's draws, calls finish
// once, then rasterise. One test compares the result with rays shot through a structure built from
// the same vertices and transforms; the other uses squares whose covering draw and triangle are
// known. In the G-buffer each pixel has two numbers: the draw's number plus one, with 0 for
// nothing, and the triangle's number within the draw.
struct test_draw {
  std::vector<uint8_t> vertices;  // 48-byte vertices
  std::vector<uint32_t> indices;
  LINK link{};
  uint32_t first = 0, count = 0;
  uint16_t key = 0x304;
};

void put_vertex(std::vector<uint8_t>& v, const float p[3]) {
  size_t at = v.size();
  v.resize(at + 48, 0);
  std::memcpy(&v[at], p, 12);
}

// Row-major 3x4, so the translation sits in the fourth column. The scale is the same on all axes
// and positive, which keeps the winding.
void place(LINK& l, float scale, float x, float y, float z) {
  float m[12] = {scale, 0, 0, x, 0, scale, 0, y, 0, 0, scale, z};
  std::memcpy(l.object_to_world_3x4, m, sizeof m);
}

// A closed bumpy ball of 10 x 5 quads, corners clockwise seen from outside.
test_draw ball(std::mt19937& rng) {
  test_draw d;
  auto corner = [](uint32_t ring, uint32_t seg, float out[3]) {
    // The remainder makes segment 10 give exactly the position of segment 0, so the seam closes
    // without a crack.
    float theta = 3.14159265f * float(ring) / 5, phi = 6.2831853f * float(seg % 10) / 10;
    out[0] = std::sin(theta) * std::cos(phi);
    out[1] = std::cos(theta);
    out[2] = std::sin(theta) * std::sin(phi);
  };
  for (uint32_t r = 0; r < 5; ++r)
    for (uint32_t s = 0; s < 10; ++s) {
      float a[3], b[3], c[3], e[3];
      corner(r, s, a);
      corner(r + 1, s, b);
      corner(r, s + 1, c);
      corner(r + 1, s + 1, e);
      // Two triangles a quad, with no shared vertices: 50 quads make 300 vertices and 100
      // triangles.
      for (const float* p : {a, c, b, c, e, b}) put_vertex(d.vertices, p);
    }
  // The nearest centre is at z = 20 and the largest radius is 6, so every ball lies wholly in
  // front of the camera at the origin.
  std::uniform_real_distribution<float> x(-30, 30), y(-8, 8), z(20, 90), size(2, 6);
  place(d.link, size(rng), x(rng), y(rng), z(rng));
  d.count = uint32_t(d.vertices.size() / 48);
  return d;
}

// links and records run parallel to draws. The records point into the draws' own vectors, so draws
// must not change after finish.
struct frame {
  std::vector<test_draw> draws;
  std::vector<LINK> links;
  std::vector<draw_record> records;
  CONSTANTS constants{};
  uint32_t width = 0, height = 0;
};

void finish(frame& f, uint32_t width, uint32_t height) {
  f.width = width;
  f.height = height;
  render_camera camera;
  reset_render_camera(camera);
  camera.far_distance = 1000;
  set_camera_view(camera, vec3{0, 0, 0}, quat{0, 0, 0, 1}, vec3{0, 0, 0});
  build_camera_projection(camera, int32_t(width), int32_t(height));
  fill_camera_constants(f.constants, camera.view, camera.projection, float(width), float(height));
  for (test_draw& d : f.draws) {
    d.link.offset = d.first;
    d.link.iid = d.indices.empty() ? 0 : 1;
    f.links.push_back(d.link);
    draw_record r;
    r.vertices = d.vertices.data();
    r.vertex_bytes = uint32_t(d.vertices.size());
    // An empty vector's data() need not be null, so a draw without indices gets its null pointer
    // explicitly.
    r.indices = d.indices.empty() ? nullptr : d.indices.data();
    r.index_bytes = uint32_t(d.indices.size() * 4);
    r.count = d.count;
    r.pipeline_key = d.key;
    f.records.push_back(r);
  }
}

trace_targets rasterise(const frame& f) {
  pipeline_cache pipelines;
  gbuffer_frame g;
  prepare_gbuffer(f.constants, f.links.data(), f.records.data(), uint32_t(f.records.size()), f.width, f.height,
                  pipelines, g);
  trace_targets t;
  size_trace_targets(t, f.width, f.height);
  // Bands of 7 do not divide the heights used: at 180 rows the last call asks for rows 175 to 182,
  // so the pass has to stop at the picture's end.
  for (uint32_t row = 0; row < f.height; row += 7) raster_gbuffer_rows(g, t, row, row + 7);
  return t;
}

void pixel_ray(const CONSTANTS& c, uint32_t px, uint32_t py, uint32_t w, uint32_t h, float d[3]) {
  // The ray goes through the pixel's centre: pixel 0 of 320 gives u = 0.0015625. The corner rays
  // are equally long, so blending them stays on a plane parallel to the picture and gives the
  // right direction.
  float u = (float(px) + 0.5f) / float(w), v = (float(py) + 0.5f) / float(h);
  float len = 0;
  for (int a = 0; a < 3; ++a) {
    float top = c.gFrustumRayTL[a] + (c.gFrustumRayTR[a] - c.gFrustumRayTL[a]) * u;
    float bottom = c.gFrustumRayBL[a] + (c.gFrustumRayBR[a] - c.gFrustumRayBL[a]) * u;
    d[a] = top + (bottom - top) * v;
    len += d[a] * d[a];
  }
  for (int a = 0; a < 3; ++a) d[a] /= std::sqrt(len);
}

TEST(gbuffer_pass, keeps_what_the_camera_rays_hit_first_except_on_edges) {
  std::mt19937 rng(99);
  frame f;
  for (int i = 0; i < 40; ++i) f.draws.push_back(ball(rng));
  finish(f, 320, 180);
  trace_targets t = rasterise(f);
  std::vector<scene_instance> instances;
  for (uint32_t i = 0; i < f.draws.size(); ++i) {
    scene_instance in;
    std::memcpy(in.transform, f.links[i].object_to_world_3x4, sizeof in.transform);
    in.instance_id = i;
    in.mask = 1;
    uint32_t count = f.draws[i].count;
    in.mesh = std::make_shared<mesh_bvh>(
        build_mesh_bvh({f.draws[i].vertices.data(), count, nullptr, 0, 0, count}, bvh_quality::fast_trace));
    instances.push_back(in);
  }
  scene_bvh scene;
  scene.build(instances);
  uint32_t differ = 0, covered = 0;
  for (uint32_t y = 0; y < f.height; ++y)
    for (uint32_t x = 0; x < f.width; ++x) {
      float d[3];
      pixel_ray(f.constants, x, y, f.width, f.height, d);
      ray_hit hit;
      bool found = scene.closest_hit(f.constants.gCameraPos, d, 0, ray_t_max, 0x71, trace_ray_flags, nullptr, hit);
      size_t at = size_t(y) * f.width + x;
      // Both numbers are 0 on a miss, as in the G-buffer; a hit on instance 0 is stored as link 1.
      uint32_t want_link = found ? hit.instance + 1 : 0, want_primitive = found ? hit.primitive : 0;
      covered += t.gbuffer[at * 2] != 0;
      if (t.gbuffer[at * 2] != want_link || t.gbuffer[at * 2 + 1] != want_primitive) ++differ;
    }
  // Without this, two empty pictures would agree and pass. The limits are 5760 covered pixels and
  // 288 differing ones.
  EXPECT_GT(covered, f.width * f.height / 10) << "the balls fill part of the picture";
  EXPECT_LE(differ, f.width * f.height / 200) << "at most 0.5 % of the pixels";
}

// Two squares facing the camera, the far one drawn second; a square seen from behind; an indexed draw.
TEST(gbuffer_pass, depth_states_back_faces_and_primitive_numbers) {
  auto square = [](float z, bool facing) {
    test_draw d;
    float a[3] = {-1, -1, z}, b[3] = {-1, 1, z}, c[3] = {1, -1, z}, e[3] = {1, 1, z};
    const float* order[6] = {a, b, c, b, e, c};
    // Reading the six corners backwards reverses the winding of both triangles and leaves their
    // positions alone.
    for (int k = 0; k < 6; ++k) put_vertex(d.vertices, order[facing ? k : 5 - k]);
    place(d.link, 1, 0, 0, 0);
    d.count = 6;
    return d;
  };
  struct row {
    const char* what;
    bool second_faces;
    uint16_t second_key;
    uint32_t want_link;
  } rows[] = {{"the near one stays", true, 0x304, 1},
              {"no depth test draws over", true, 0x204, 2},
              {"a back face is culled", false, 0x204, 1}};
  for (const row& r : rows) {
    frame f;
    f.draws.push_back(square(5, true));
    f.draws.push_back(square(10, r.second_faces));
    // The culling row also uses the key that draws over nearer things, so only culling can keep
    // the far square out of the centre pixel.
    f.draws[1].key = r.second_key;
    finish(f, 64, 36);
    trace_targets t = rasterise(f);
    size_t centre = size_t(18) * 64 + 32;
    EXPECT_EQ(t.gbuffer[centre * 2], r.want_link) << r.what;
    EXPECT_EQ(t.gbuffer[0], 0u) << "the corner sees nothing";
    EXPECT_EQ(t.depth[0], 0.0f);
  }
  frame f;
  test_draw d = square(5, true);
  d.indices = {9, 9, 9, 0, 1, 2, 3, 4, 5};  // the first triangle is not drawn: the range starts at index 3
  d.first = 3;
  d.count = 6;
  f.draws.push_back(d);
  finish(f, 64, 36);
  trace_targets t = rasterise(f);
  // The square's diagonal runs from upper left to lower right through the centre. Pixel (24, 12)
  // lies just below it, in the first triangle, and (40, 24) just above it, in the second. Numbers
  // 0 and 1 show that counting starts at the draw's first index, not at the buffer's start.
  size_t upper_left = size_t(12) * 64 + 24, lower_right = size_t(24) * 64 + 40;
  EXPECT_EQ(t.gbuffer[upper_left * 2], 1u);
  EXPECT_EQ(t.gbuffer[upper_left * 2 + 1], 0u);
  EXPECT_EQ(t.gbuffer[lower_right * 2 + 1], 1u);
  EXPECT_GT(t.depth[upper_left], 0.0f);
}

}  // namespace
}  // namespace tavrin::test
