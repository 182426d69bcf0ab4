// Sun shadows on screen: what an occluder drawn by the shadow pass does to
// the ground under it, and which cascade a pixel consults.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include "graphics/gl/draw_state.h"
#include "graphics/gl/gpu_resources.h"
#include "graphics/gl/raster_engine.h"
#include "graphics/gl/render_camera.h"
#include "graphics/gl/shadow_cascades.h"
#include "platform/gl/gl_api.h"
#include "tests/graphics/gl/render_fixture.h"
#include "tests/graphics/gl/world_scene.h"

namespace tavrin::test {
namespace {

using namespace scenes;

class shadows_on_screen : public headless_render {
 protected:
  void TearDown() override {
    headless_render::TearDown();
    set_scene_work(nullptr, nullptr);
  }
};

// Where a world point lands in the 320 x 180 frame (column, row).
struct pixel {
  int32_t x, y;
};

pixel pixel_of(const vec3& eye, const quat& rotation, const vec3& point) {
  render_camera camera;
  reset_render_camera(camera);
  set_camera_view(camera, eye, rotation, {0, 0, 0});
  build_camera_projection(camera, headless_render::width, headless_render::height);
  mat4 both;
  mat4_mul(camera.view, camera.projection, both);
  vec4 clip;
  vec4_mul_mat4({point.x, point.y, point.z, 1}, both, clip);
  const float x = clip.x / clip.w, y = clip.y / clip.w;
  return {int32_t((x + 1) / 2 * float(headless_render::width)),
          int32_t((1 - y) / 2 * float(headless_render::height))};
}

uint8_t red_at(const std::vector<uint8_t>& rgba, pixel p) {
  return rgba[(size_t(p.y) * size_t(headless_render::width) + size_t(p.x)) * 4];
}

material_record plain_material(float colour, float emissive) {
  material_record m = {};
  m.colour[0] = m.colour[1] = m.colour[2] = colour;
  m.colour[3] = 1;
  m.emissive[0] = m.emissive[1] = m.emissive[2] = emissive;
  m.sun_on = 1;
  return m;
}

void light_with_sun_only(const float sun_colour, const vec3& travels) {
  shader_constants& c = draw_constants();
  const float sun[3] = {sun_colour, sun_colour, sun_colour}, none[3] = {0, 0, 0};
  const float direction[3] = {travels.x, travels.y, travels.z};
  set_sun_light(c, sun, direction);
  set_ambient_light(c, none);
  set_lights(c, 0, nullptr);
  set_fog(c, 0, 0, none, 1);
}

// The camera looks straight down from 10 units over the ground; the sun
// shines straight down. One shadow texel is half a unit wide in the first
// cascade, and its centres lie at 0.25 + 0.5 n on both ground axes.
//
// Left of x = 0 the ground amplifies the sun: its colour is -49.5 + 50 x
// the sun weight, so a weight of 0.992 reads about 0.10 instead of 0.5.
// Right of it the ground is plainly lit (0.5) or dark.
TEST_F(shadows_on_screen, GroundUnderAnOccluderHasNoSunAndOneTexelOfNineDimsItToPoint992) {
  const vec3 eye = {0, 10, 0};
  const quat down = camera_pitched_down(3.14159265f / 2);
  const vec3 sun_travels = {0, -1, 0};
  const mat4 shadow = sun_shadow_matrix(sun_travels, {0, 0, 0}, 65536, 500);
  {
    std::lock_guard<std::mutex> hold(log_of_render().lock);
    log_of_render().each_update = [eye, down, shadow] {
      raster_set_camera(eye, down, {0, 0, 0});
      raster_set_shadow_map_count(3);
      raster_set_shadow_matrices(shadow.m);
    };
  }
  struct buffers {
    uint64_t amplifying_ground = 0, plain_ground = 0, casters = 0;
    int32_t caster_vertices = 0;
  };
  auto made = std::make_shared<buffers>();
  auto make = [made] {
    if (made->casters) return;
    std::vector<scene_vertex> left, right, casters;
    add_rectangle(left, {-10, 0, 0}, {10, 0, 0}, {0, 0, 20});
    add_rectangle(right, {10, 0, 0}, {10, 0, 0}, {0, 0, 20});
    // A square smaller than a texel around one texel centre, and one that
    // covers the 5 x 5 texel centres around (3.25, 0.25).
    add_two_sided_rectangle(casters, {-3.75f, 2, 0.25f}, {0.1f, 0, 0}, {0, 0, 0.1f});
    add_two_sided_rectangle(casters, {3.25f, 2, 0.25f}, {1.1f, 0, 0}, {0, 0, 1.1f});
    made->amplifying_ground = create_vertex_buffer(int32_t(left.size()), left.data(), false);
    made->plain_ground = create_vertex_buffer(int32_t(right.size()), right.data(), false);
    made->casters = create_vertex_buffer(int32_t(casters.size()), casters.data(), false);
    made->caster_vertices = int32_t(casters.size());
  };
  set_scene_work(
      [made, make] {
        make();
        draw_static(made->casters, 0, made->caster_vertices, texture_set{}, 1);
      },
      [made, make, sun_travels] {
        make();
        light_with_sun_only(50, sun_travels);
        set_material(draw_constants(), plain_material(1, -49.5f));
        draw_static(made->amplifying_ground, 0, 6, texture_set{}, 2);
        set_material(draw_constants(), plain_material(0.01f, 0));
        draw_static(made->plain_ground, 0, 6, texture_set{}, 3);
      });
  ASSERT_EQ(raster_start(scene_callbacks(), host(), 1), 0);
  wait_frames(3);
  const std::vector<uint8_t> frame = last_frame_colour();

  const float one_of_nine = 1 - std::pow(1.0f / 9, 2.2f);
  EXPECT_NEAR(one_of_nine, 0.992f, 0.0005f);
  const pixel dimmed = pixel_of(eye, down, {-3.75f, 0, 0.25f});
  const float sun_weight = (srgb_to_linear(red_at(frame, dimmed)) + 49.5f) / 50;
  EXPECT_NEAR(sun_weight, one_of_nine, 0.0003f) << "red " << int(red_at(frame, dimmed));
  // Two texels further no tap reaches the small square's texel.
  EXPECT_NEAR(red_at(frame, pixel_of(eye, down, {-2.5f, 0, 0.25f})), linear_to_srgb_byte(0.5f), 2);

  EXPECT_EQ(red_at(frame, pixel_of(eye, down, {3.25f, 0, 0.25f})), 0) << "under the large square";
  EXPECT_NEAR(red_at(frame, pixel_of(eye, down, {6.0f, 0, -2.5f})), linear_to_srgb_byte(0.5f), 2);
}

// The cascade a pixel consults, by max(|Q.x|, |Q.y|) of its shadow
// coordinate, with five and with two cascades (-1: none, full sun).
struct cascade_row {
  float m;
  int32_t with_five, with_two;
};

constexpr cascade_row cascade_rows[] = {
    {0.5f, 0, 0},     {0.99f, 0, 0},   {0.9965f, 1, 1}, {-2.0f, 1, 1},  {3.98f, 1, 1},
    {3.99f, 2, -1},   {15.9f, 2, -1},  {-15.95f, 3, -1}, {63.7f, 3, -1}, {63.8f, 4, -1},
    {-254.0f, 4, -1}, {254.9f, 4, -1}, {255.1f, -1, -1}, {300.0f, -1, -1},
};
constexpr int32_t cascade_row_count = int32_t(sizeof cascade_rows / sizeof cascade_rows[0]);

// Each row is a small square facing the camera (at the origin, looking
// along +z) at depth 400 + m: the shadow matrix gives Q.x = depth - 400 and
// Q.y = 0, and the square keeps its place on screen whatever its depth.
vec3 cell_slope(int32_t row) { return {-0.5f + 0.2f * float(row % 6), 0.2f - 0.2f * float(row / 6), 1}; }

mat4 depth_to_cascade_coordinate() {
  mat4 m = {};
  m.m[2 * 4 + 0] = 1.0f / 256;
  m.m[3 * 4 + 0] = -400.0f / 256;
  m.m[3 * 4 + 2] = 0.5f;
  m.m[3 * 4 + 3] = 1;
  return m;
}

// Fills each slice of the cascade array: depth 1 (every tap occluded)
// except slice `lit`, which stays 0 (none occluded).
void fill_slices(int32_t lit) {
  const GLuint array = default_texture(3);
  if (array == white_texture()) return;
  for (int32_t k = 0; k < active_shadow_cascades(); ++k) {
    GLuint framebuffer = 0;
    glCreateFramebuffers(1, &framebuffer);
    glNamedFramebufferTextureLayer(framebuffer, GL_DEPTH_STENCIL_ATTACHMENT, array, 0, k);
    glClearNamedFramebufferfi(framebuffer, GL_DEPTH_STENCIL, 0, k == lit ? 0.0f : 1.0f, 0);
    glDeleteFramebuffers(1, &framebuffer);
  }
}

TEST_F(shadows_on_screen, EachPixelConsultsTheFirstCascadeWhoseLimitItLiesWithin) {
  auto cascades = std::make_shared<std::atomic<int32_t>>(5);
  auto lit_slice = std::make_shared<std::atomic<int32_t>>(-1);
  const mat4 shadow = depth_to_cascade_coordinate();
  {
    std::lock_guard<std::mutex> hold(log_of_render().lock);
    log_of_render().each_update = [cascades, shadow] {
      raster_set_camera({0, 0, 0}, {0, 0, 0, 1}, {0, 0, 0});
      raster_set_shadow_map_count(*cascades);
      raster_set_shadow_matrices(shadow.m);
    };
  }
  auto cells = std::make_shared<uint64_t>(0);
  set_scene_work([lit_slice] { fill_slices(*lit_slice); },
                 [cells] {
                   if (!*cells) {
                     std::vector<scene_vertex> v;
                     for (int32_t row = 0; row < cascade_row_count; ++row) {
                       const float depth = 400 + cascade_rows[row].m;
                       const vec3 centre = scaled(cell_slope(row), depth);
                       add_rectangle(v, centre, {0.03f * depth, 0, 0}, {0, 0.03f * depth, 0});
                     }
                     *cells = create_vertex_buffer(int32_t(v.size()), v.data(), false);
                   }
                   light_with_sun_only(0.5f, {0, 0, 1});
                   set_material(draw_constants(), plain_material(1, 0));
                   draw_static(*cells, 0, 6 * cascade_row_count, texture_set{}, 1);
                 });
  ASSERT_EQ(raster_start(scene_callbacks(), host(), 1), 0);

  for (int32_t count : {5, 2}) {
    SCOPED_TRACE(count);
    *cascades = count;
    // lit[j + 1]: the rows drawn in full sun while only slice j (-1: none) is unoccluded.
    std::vector<std::vector<bool>> lit;
    for (int32_t j = -1; j < count; ++j) {
      *lit_slice = j;
      wait_frames(3);
      const std::vector<uint8_t> frame = last_frame_colour();
      std::vector<bool> row_lit;
      for (int32_t row = 0; row < cascade_row_count; ++row)
        row_lit.push_back(red_at(frame, pixel_of({0, 0, 0}, {0, 0, 0, 1}, cell_slope(row))) > 94);
      lit.push_back(row_lit);
    }
    for (int32_t row = 0; row < cascade_row_count; ++row) {
      const int32_t expected = count == 5 ? cascade_rows[row].with_five : cascade_rows[row].with_two;
      for (int32_t j = -1; j < count; ++j)
        EXPECT_EQ(lit[size_t(j + 1)][size_t(row)], expected == -1 || expected == j)
            << "m " << cascade_rows[row].m << ", unoccluded slice " << j;
    }
  }
}

}  // namespace
}  // namespace tavrin::test
