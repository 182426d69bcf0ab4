// Whole traced frames through the front end on a headless GL context: the
// object ids of an opaque scene against the raster renderer's id image of
// the same draws (equal except along silhouettes), picking through the
// half-size tracing, and the picture scaled up to the window.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "graphics/front_end.h"
#include "graphics/gl/raster_engine.h"
#include "graphics/rt/frame_loop.h"
#include "graphics/rt/trace_scale.h"
#include "tests/graphics/gl/render_fixture.h"

namespace tavrin::test {
namespace {

constexpr uint32_t nothing = 0xFFFFFF;

struct scene_vertex {
  float position[3], normal[3], tangent[3];
  uint8_t colour[4];
  float uv[2];
};
// Nine floats, four colour bytes and two floats make 36 + 4 + 8 = 48 bytes without padding.
// draw_scene hands the array over as raw memory, so a change in size would shift the vertices the
// engine reads.
static_assert(sizeof(scene_vertex) == 48);

// A box of 12 triangles, corners clockwise seen from outside.
std::vector<scene_vertex> box_vertices(float sx, float sy, float sz) {
  const float c[8][3] = {{-sx, -sy, -sz}, {sx, -sy, -sz}, {sx, sy, -sz}, {-sx, sy, -sz},
                         {-sx, -sy, sz},  {sx, -sy, sz},  {sx, sy, sz},  {-sx, sy, sz}};
  const int faces[6][4] = {{0, 3, 2, 1}, {5, 6, 7, 4}, {4, 7, 3, 0}, {1, 2, 6, 5}, {3, 7, 6, 2}, {4, 0, 1, 5}};
  std::vector<scene_vertex> out;
  // Corners 0, 1, 2 and 0, 2, 3 split a face into two triangles, so six faces give 6 x 6 = 36
  // vertices, the count that draw_scene passes to gfx_draw.
  for (const auto& f : faces)
    for (int k : {0, 1, 2, 0, 2, 3}) {
      scene_vertex v{};
      std::memcpy(v.position, c[f[k]], sizeof v.position);
      v.colour[0] = v.colour[1] = v.colour[2] = v.colour[3] = 255;
      v.normal[1] = 1;
      v.tangent[0] = 1;
      out.push_back(v);
    }
  return out;
}

struct placed_box {
  uint64_t buffer = 0;
  float world[16];
  uint32_t id;
};

// The draw callback fills boxes and sets made, while the test thread clears made, hence the atomic
// flag. Once cleared, the next draw builds the buffers anew.
struct test_scene {
  std::vector<placed_box> boxes;
  std::atomic<bool> made{false};
};

test_scene& scene() {
  static test_scene s;
  return s;
}

// Twelve boxes of seeded sizes in front of a camera at the origin looking north (z).
void draw_scene() {
  test_scene& s = scene();
  if (!s.made) {
    // The fixed seed gives both engine runs of the id comparison the same twelve boxes, although
    // their vertex buffers are created anew. Without it the two id images could not be compared.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> x(-6, 6), y(-3, 3), z(8, 30), size(0.5f, 2.5f), turn(0, 3.14f);
    s.boxes.clear();
    for (uint32_t i = 0; i < 12; ++i) {
      std::vector<scene_vertex> v = box_vertices(size(rng), size(rng), size(rng));
      placed_box b;
      b.buffer = gfx_create_vertex_buffer(int32_t(v.size()), v.data(), false);
      float a = turn(rng), c = std::cos(a), sn = std::sin(a);
      // A turn by a about the y axis, with the position in the last row: for a = 0 the first
      // twelve numbers are those of the identity.
      float m[16] = {c, 0, -sn, 0, 0, 1, 0, 0, sn, 0, c, 0, x(rng), y(rng), z(rng), 1};
      std::memcpy(b.world, m, sizeof m);
      b.id = 0x100 + i;
      s.boxes.push_back(b);
    }
    s.made = true;
  }
  gfx_set_camera(vec3{0, 0, 0}, quat{0, 0, 0, 1}, vec3{0, 0, 0});
  uint8_t block[48] = {};
  uint32_t sky = nothing;
  std::memcpy(block + 32, &sky, 4);
  gfx_set_renderer_block(block);
  material_record m{};
  m.colour[0] = m.colour[1] = m.colour[2] = m.colour[3] = 1;
  m.ambient_on = 1;
  gfx_set_ambient_light(vec3{0.5f, 0.5f, 0.5f});
  for (const placed_box& b : s.boxes) {
    gfx_set_world_matrix(b.world);
    gfx_set_material(m);
    gfx_draw(b.buffer, 0, 36, texture_set{}, b.id);
  }
}

render_callbacks scene_callbacks() {
  render_callbacks c = logging_callbacks(false);
  c.draw = [] { draw_scene(); };
  c.shadow_draw = nullptr;
  return c;
}

class traced_frames : public headless_render {
 protected:
  void SetUp() override {
    headless_render::SetUp();
    scene().made = false;
  }
  void TearDown() override {
    // The engine stops before the base fixture is torn down, also when an ASSERT has left the test
    // early. The tracing size outlives a test, so it goes back to half here.
    gfx_stop_engine();
    set_full_resolution_tracing(false);
    headless_render::TearDown();
  }

  static void wait_traced(uint64_t count) {
    // The target is relative to the count at the call: with 7 frames presented and count 3 the
    // loop waits for 10. At the deadline it gives up, and the check below fails.
    uint64_t until = rt_counts().frames_presented + count;
    for (wait_deadline d; d.open() && rt_counts().frames_presented < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(rt_counts().frames_presented, until) << "frames stopped coming";
  }
  static void wait_rastered(uint64_t count) {
    uint64_t until = raster_counts().frames + count;
    for (wait_deadline d; d.open() && raster_counts().frames < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(raster_counts().frames, until) << "frames stopped coming";
  }

  // Reads the ids on the render thread, pixel (x, y) at index y * w + x. The lambda fills a local
  // by reference, so on_render_thread must have finished it before the return.
  static std::vector<uint32_t> id_image(int32_t w, int32_t h) {
    std::vector<uint32_t> ids(size_t(w) * size_t(h));
    on_render_thread([&] {
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) ids[size_t(y) * size_t(w) + size_t(x)] = gfx_read_object_id(x, y);
    });
    return ids;
  }
};

TEST_F(traced_frames, opaque_object_ids_equal_the_raster_ids_except_along_silhouettes) {
  constexpr int32_t w = 160, h = 90;
  gfx_set_render_host(host(w, h));
  ASSERT_EQ(gfx_start_engine(scene_callbacks(), false, false, false, 1, false), 0);
  ASSERT_FALSE(gfx_uses_ray_tracing());
  wait_rastered(3);
  std::vector<uint32_t> raster = id_image(w, h);
  gfx_stop_engine();

  scene().made = false;
  // At full size one traced pixel answers for one window pixel; at half size the silhouettes would
  // come in 2 x 2 blocks and differ far more.
  set_full_resolution_tracing(true);
  gfx_set_render_host(host(w, h));
  ASSERT_EQ(gfx_start_engine(scene_callbacks(), true, false, false, 1, false), 0);
  ASSERT_TRUE(gfx_uses_ray_tracing());
  wait_traced(3);
  std::vector<uint32_t> traced = id_image(w, h);

  size_t differ = 0, drawn = 0;
  for (size_t i = 0; i < raster.size(); ++i) {
    drawn += raster[i] != nothing;
    differ += raster[i] != traced[i];
  }
  // Two empty images would agree as well, so more than a tenth of the 14400 pixels must show a
  // box. The limit below then allows 14400 / 200 = 72 differing pixels.
  EXPECT_GT(drawn, raster.size() / 10) << "the boxes fill part of the picture";
  EXPECT_LE(differ, raster.size() / 200) << "at most 0.5 % of the pixels differ";
  std::printf("ids differing from the raster renderer's: %zu of %zu pixels (%zu drawn)\n", differ, raster.size(),
              drawn);
}

TEST_F(traced_frames, picking_reads_the_half_size_id_image_through_the_scale) {
  gfx_set_render_host(host());
  ASSERT_EQ(gfx_start_engine(scene_callbacks(), true, false, false, 1, false), 0);
  wait_traced(3);
  std::vector<uint32_t> ids = id_image(width, height);
  size_t boxes = 0;
  for (int32_t y = 0; y + 1 < height; y += 2)
    for (int32_t x = 0; x + 1 < width; x += 2) {
      size_t at = size_t(y) * width + size_t(x);
      uint32_t id = ids[at];
      boxes += id != nothing;
      // One traced pixel covers 2 x 2 window pixels.
      ASSERT_EQ(ids[at + 1], id) << x << "," << y;
      ASSERT_EQ(ids[at + size_t(width)], id) << x << "," << y;
      ASSERT_TRUE(id == nothing || (id >= 0x100 && id < 0x10C)) << id;
    }
  // boxes counts blocks of 2 x 2, a quarter of the pixels, so width * height / 40 stands for a
  // tenth of the blocks.
  EXPECT_GT(boxes, size_t(width) * height / 40);
  on_render_thread([] {
    EXPECT_EQ(gfx_read_object_id(-1, 10), nothing);
    EXPECT_EQ(gfx_read_object_id(width, 10), nothing);
  });
  int32_t w = 0, h = 0;
  std::vector<uint8_t> picture = rt_read_presented(w, h);
  EXPECT_EQ(w, width) << "the half-size picture is shown at the window's size";
  EXPECT_EQ(h, height);
  ASSERT_EQ(picture.size(), size_t(width) * height * 4);
  size_t lit_boxes = 0;
  // Pixel i has its first colour byte at i * 4, so ids and picture must share their row order. The
  // limit 100 lies below 127, half of 255, the ambient level set in draw_scene.
  for (size_t i = 0; i < ids.size(); ++i)
    if (ids[i] != nothing) lit_boxes += picture[i * 4] > 100;
  // A block holds four pixels, so boxes * 3 demands that more than three quarters of the box
  // pixels are lit.
  EXPECT_GT(lit_boxes, boxes * 3) << "the boxes show in ambient light where their ids are";
}

}  // namespace
}  // namespace tavrin::test
