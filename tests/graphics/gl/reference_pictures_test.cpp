// Whole pictures of the renderer at 320 x 180 against reviewed references:
// a textured box with a normal map under the sun and one point light, a bar
// bent by two bones, and a small scene shadowed by three cascades.
// TAVRIN_UPDATE_GOLDENS=1 rewrites the references (look at them first).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

#include "graphics/gl/draw_state.h"
#include "graphics/gl/gpu_resources.h"
#include "graphics/gl/raster_engine.h"
#include "tests/graphics/gl/render_fixture.h"
#include "tests/graphics/gl/world_scene.h"
#include "tests/support/golden_picture.h"

namespace tavrin::test {
namespace {

using namespace scenes;

// Renders three fixed scenes and compares a frame of each with a stored PNG. Each test hands over
// drawing work that runs on the render thread, then calls picture_of, which installs the camera
// set-up, starts the renderer and reads a frame back. GPU resources are made inside the drawing
// work on its first run and kept in a shared struct for later frames. The helpers build the
// textures, matrices, materials and lighting from constants, so the scenes' inputs are the same on
// each run.
const std::filesystem::path goldens = std::filesystem::path(TAVRIN_SOURCE_DIR) / "tests/graphics/gl/goldens";
constexpr golden_tolerance picture_tolerance{8, 0.005};
constexpr float pi = 3.14159265f;

class reference_pictures : public headless_render {
 protected:
  // The base class stops the frame thread first; only then is the scene work replaced, so no frame
  // is drawing with it at that moment.
  void TearDown() override {
    headless_render::TearDown();
    set_scene_work(nullptr, nullptr);
  }

  // Starts the renderer with `each_update` run by every update, waits for
  // a few frames and gives the last one, opaque.
  rgba_image picture_of(std::function<void()> each_update) {
    {
      // The frame thread copies each_update under this same lock. Setting it before the start
      // means that the first update already has the camera and clear colour.
      std::lock_guard<std::mutex> hold(log_of_render().lock);
      log_of_render().each_update = std::move(each_update);
    }
    rgba_image picture;
    // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and cannot be used
    // in a function that returns a picture.
    EXPECT_EQ(raster_start(scene_callbacks(), host(), 1), 0);
    wait_frames(3);
    picture.pixels = last_frame_colour();
    picture.width = width;
    picture.height = height;
    // Alpha is every fourth byte from index 3. Forcing it to 255 keeps whatever alpha the frame
    // held out of the comparison.
    for (size_t i = 3; i < picture.pixels.size(); i += 4) picture.pixels[i] = 255;
    return picture;
  }
};

rgba_image checker(uint32_t size, uint32_t cell, const uint8_t a[3], const uint8_t b[3]) {
  rgba_image image;
  image.width = image.height = size;
  for (uint32_t y = 0; y < size; ++y)
    for (uint32_t x = 0; x < size; ++x) {
      // The parity of the cell's column plus row picks the colour: with cell 32, pixel (40, 10) is
      // in cell (1, 0), sum 1, and takes b. A cell of 0 would divide by zero.
      const uint8_t* c = ((x / cell + y / cell) % 2) ? b : a;
      image.pixels.insert(image.pixels.end(), {c[0], c[1], c[2], 255});
    }
  return image;
}

// Raised square tiles with bevelled edges: the height rises over the outer
// quarter of each tile; the normals come from its slopes.
rgba_image tile_normal_map(uint32_t size, uint32_t tile) {
  auto height = [tile](float x, float y) {
    // Height along one axis: with tile 16, v = 2 gives t = 0.125 and height 0.5, v = 4 reaches 1,
    // and it stays flat until v = 12.
    auto edge = [tile](float v) {
      const float t = std::fmod(v, float(tile)) / float(tile);
      return std::min(1.0f, std::min(t, 1 - t) * 4);
    };
    // Taking the lower of the two axes makes the bevels meet along the tile's diagonals.
    return std::min(edge(x), edge(y));
  };
  rgba_image image;
  image.width = image.height = size;
  for (uint32_t y = 0; y < size; ++y)
    for (uint32_t x = 0; x < size; ++x) {
      const float fx = float(x) + 0.5f, fy = float(y) + 0.5f;
      // Height difference across one texel, times 4 for steepness. On a bevel of a 16-texel tile
      // the height changes by 0.25 per texel, so dx is 1 or -1; on the flat top it is 0.
      const float dx = (height(fx + 0.5f, fy) - height(fx - 0.5f, fy)) * 4;
      const float dy = (height(fx, fy + 0.5f) - height(fx, fy - 0.5f)) * 4;
      // The slopes are negated so that the normal leans downhill. Unit length keeps each component
      // in -1..1 and so each byte in 0..255: flat ground stores (127, 127, 255).
      const vec3 n = unit({-dx, dy, 1});
      image.pixels.insert(image.pixels.end(), {uint8_t(127.5f + 127.5f * n.x), uint8_t(127.5f + 127.5f * n.y),
                                               uint8_t(127.5f + 127.5f * n.z), 255});
    }
  return image;
}

// Row-vector rotations.
mat4 rotation_about_y(float angle) {
  // A positive angle turns the x axis towards +z: (1, 0, 0) becomes the first row, (c, 0, s).
  const float c = std::cos(angle), s = std::sin(angle);
  return {{c, 0, s, 0, 0, 1, 0, 0, -s, 0, c, 0, 0, 0, 0, 1}};
}

mat4 rotation_about_z(float angle) {
  // A positive angle turns the x axis towards +y: (1, 0, 0) becomes (c, s, 0).
  const float c = std::cos(angle), s = std::sin(angle);
  return {{c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
}

material_record surface(float r, float g, float b, float smoothness) {
  material_record m = {};
  m.colour[0] = r;
  m.colour[1] = g;
  m.colour[2] = b;
  m.colour[3] = 1;
  m.smoothness = smoothness;
  m.ambient_on = m.sun_on = 1;
  return m;
}

void set_lighting(const vec3& sun_travels, float sun, float ambient, int32_t light_count, const shader_light* lights) {
  shader_constants& c = draw_constants();
  // One strength for each light, tinted here: a sun of 0.9 becomes (0.9, 0.873, 0.81), slightly
  // warm, and an ambient of 0.12 becomes (0.12, 0.12, 0.144), slightly blue.
  const float sun_colour[3] = {sun, sun * 0.97f, sun * 0.9f}, ambient_colour[3] = {ambient, ambient, ambient * 1.2f};
  const float direction[3] = {sun_travels.x, sun_travels.y, sun_travels.z};
  set_sun_light(c, sun_colour, direction);
  set_ambient_light(c, ambient_colour);
  set_lights(c, light_count, lights);
}

const uint8_t cream[3] = {230, 210, 170}, brick[3] = {150, 60, 40};
const uint8_t grass_light[3] = {110, 150, 80}, grass_dark[3] = {90, 125, 65};

TEST_F(reference_pictures, TexturedBoxWithANormalMapUnderTheSunAndAPointLight) {
  struct scene {
    uint64_t box = 0, base = 0, bumps = 0;
    int32_t vertices = 0;
  };
  // Shared ownership, because the renderer still runs when the test body returns and is stopped
  // only in TearDown. The work's own copy keeps the handles alive for those last frames.
  auto made = std::make_shared<scene>();
  set_scene_work(nullptr, [made] {
    // Creation waits for the first draw because it has to happen on the render thread; later
    // frames find the handle set and skip it.
    if (!made->box) {
      std::vector<scene_vertex> v;
      add_box(v, {0, 0, 0}, {1, 1, 1}, 2);
      made->box = create_vertex_buffer(int32_t(v.size()), v.data(), false);
      made->vertices = int32_t(v.size());
      made->base = create_texture(checker(64, 32, cream, brick), false, true, true);
      made->bumps = create_texture(tile_normal_map(64, 16), false, true, false);
    }
    const float none[3] = {0, 0, 0};
    set_fog(draw_constants(), 0, 0, none, 1);
    const shader_light orange = {{1.0f, 0.55f, 0.2f}, 3.5f, {-1.9f, 0.3f, -1.2f}, 1.0f, {0, 0, 0}, 0};
    set_lighting(unit({-0.5f, -0.7f, 0.5f}), 0.9f, 0.12f, 1, &orange);
    set_world_matrix(draw_constants(), rotation_about_y(0.6f).m);
    set_material(draw_constants(), surface(1, 1, 1, 0.45f));
    draw_static(made->box, 0, made->vertices, texture_set{made->base, made->bumps, 0}, 1);
  });
  const rgba_image picture = picture_of([] {
    const float sky[3] = {0.05f, 0.07f, 0.12f};
    raster_set_clear_colour(sky);
    raster_set_camera({0, 2.2f, -4.5f}, camera_pitched_down(0.45f), {0, 0, 0});
  });
  EXPECT_TRUE(matches_golden(picture, goldens / "box_normal_map_sun_point_light.png", picture_tolerance));
}

struct skinned_vertex {
  float position[3], normal[3], tangent[3], uv[2];
  uint32_t bones;
  float weights[4];
};
// Eleven floats, one packed word and four weights make 44 + 4 + 16 bytes. The upload gets a vertex
// count and a pointer but no stride, so the size must not drift.
static_assert(sizeof(skinned_vertex) == 64);

// A bar along x from -2 to 2 in sixteen segments: bone 0 holds its left
// end, bone 1 its right end, blended over -0.6..0.6. A vertex whose first
// weight would be 0 names bone 1 first, since a weight of 0 ends the sum.
std::vector<skinned_vertex> bent_bar() {
  std::vector<scene_vertex> plain;
  // Segment centres run from -1.875 to 1.875 in steps of 0.25. The cuts between them supply the
  // vertices that let the bar curve instead of folding at one place.
  for (int segment = 0; segment < 16; ++segment)
    add_box(plain, {-2 + 0.25f * (float(segment) + 0.5f), 0, 0}, {0.125f, 0.25f, 0.25f}, 0.5f);
  std::vector<skinned_vertex> out;
  for (const scene_vertex& p : plain) {
    skinned_vertex v = {};
    std::copy(p.position, p.position + 3, v.position);
    std::copy(p.normal, p.normal + 3, v.normal);
    std::copy(p.tangent, p.tangent + 3, v.tangent);
    // Replaces the segment's own u with one that runs from 0 to 2 over the whole bar, so the
    // pattern does not restart at each segment.
    v.uv[0] = (p.position[0] + 2) / 2;
    v.uv[1] = p.uv[1];
    // Share of bone 1: 0 up to x = -0.6, 0.5 at x = 0, and 1 from x = 0.6 on.
    const float right = std::clamp((p.position[0] + 0.6f) / 1.2f, 0.0f, 1.0f);
    if (right < 1) {
      // Bone indices are packed a byte each, lowest first: bone 0 in the low byte, bone 1 in the
      // next. Left of the blend the weights are 1 and 0, so bone 0 acts alone.
      v.bones = 0u | 1u << 8;
      v.weights[0] = 1 - right;
      v.weights[1] = right;
    } else {
      v.bones = 1;
      v.weights[0] = 1;
    }
    out.push_back(v);
  }
  return out;
}

TEST_F(reference_pictures, BarBentByTwoBones) {
  struct scene {
    uint64_t bar = 0, bones = 0, base = 0;
    int32_t vertices = 0;
  };
  auto made = std::make_shared<scene>();
  set_scene_work(nullptr, [made] {
    if (!made->bar) {
      std::vector<skinned_vertex> v = bent_bar();
      made->bar = create_land_buffer(int32_t(v.size()), v.data());
      made->vertices = int32_t(v.size());
      made->bones = create_bone_buffer(2);
      // The opposite signs lift both ends: the left end, at x = -2, rises by about 0.59 and the
      // right end, at x = 2, by about 1.29.
      const mat4 bones[2] = {rotation_about_z(-0.3f), rotation_about_z(0.7f)};
      // Only the first matrix's address is passed with a count of 2, so the two matrices must lie
      // back to back.
      update_bone_buffer(made->bones, 2, bones[0].m);
      const uint8_t white[3] = {235, 235, 235}, blue[3] = {40, 80, 170};
      made->base = create_texture(checker(64, 16, white, blue), false, true, true);
    }
    const float none[3] = {0, 0, 0};
    set_fog(draw_constants(), 0, 0, none, 1);
    set_lighting(unit({0.3f, -0.6f, 0.75f}), 0.85f, 0.2f, 0, nullptr);
    set_material(draw_constants(), surface(1, 1, 1, 0.3f));
    draw_skinned(made->bar, 0, made->vertices, made->bones, texture_set{made->base, 0, 0}, 1);
  });
  const rgba_image picture = picture_of([] {
    const float sky[3] = {0.2f, 0.2f, 0.22f};
    raster_set_clear_colour(sky);
    raster_set_camera({0, 0.6f, -5.5f}, camera_pitched_down(0.1f), {0, 0, 0});
  });
  EXPECT_TRUE(matches_golden(picture, goldens / "bar_bent_by_two_bones.png", picture_tolerance));
}

// Ground, boxes and a pole from 2 to 30 units in front of the camera; the
// first cascade covers 4 units around (0, 0, 4) across the light, the second
// 16 and the third 64.
TEST_F(reference_pictures, SmallSceneUnderThreeCascades) {
  struct scene {
    uint64_t ground = 0, casters = 0, grass = 0, stone = 0;
    int32_t caster_vertices = 0;
  };
  auto made = std::make_shared<scene>();
  // Both pieces of work call this first, so whichever runs first in a frame makes the resources
  // and the other returns at the check on ground.
  auto make = [made] {
    if (made->ground) return;
    std::vector<scene_vertex> ground, casters;
    add_rectangle(ground, {0, 0, 20}, {40, 0, 0}, {0, 0, 40}, 40);
    // Each box's centre height equals its y extent, which stands it on the ground at y = 0.
    add_box(casters, {0, 1, 2}, {1, 1, 1});
    add_box(casters, {-3.5f, 0.75f, 6}, {0.75f, 0.75f, 0.75f});
    add_box(casters, {1.8f, 0.15f, 0.5f}, {0.4f, 0.15f, 0.4f});
    add_box(casters, {3.5f, 2.5f, 9}, {0.2f, 2.5f, 0.2f});
    add_box(casters, {-6, 2, 17}, {1.5f, 2, 1.5f});
    add_box(casters, {7, 1, 26}, {2, 1, 2});
    made->ground = create_vertex_buffer(int32_t(ground.size()), ground.data(), false);
    made->casters = create_vertex_buffer(int32_t(casters.size()), casters.data(), false);
    made->caster_vertices = int32_t(casters.size());
    const uint8_t stone_light[3] = {200, 195, 185}, stone_dark[3] = {170, 165, 155};
    made->grass = create_texture(checker(64, 32, grass_light, grass_dark), false, true, true);
    made->stone = create_texture(checker(64, 16, stone_light, stone_dark), false, true, true);
  };
  // The same direction feeds the lighting and the shadow matrix; if they differed, the shadows
  // would not fit the shading.
  const vec3 sun_travels = unit({-0.55f, -0.7f, 0.45f});
  set_scene_work(
      [made, make] {
        make();
        draw_static(made->casters, 0, made->caster_vertices, texture_set{made->stone, 0, 0}, 2);
      },
      [made, make, sun_travels] {
        make();
        // Equal to the clear colour set in the update, so distant ground fades into the background
        // without a visible edge. Change both together.
        const float haze[3] = {0.55f, 0.65f, 0.8f};
        set_fog(draw_constants(), 25, 90, haze, 1);
        set_lighting(sun_travels, 1.0f, 0.25f, 0, nullptr);
        set_material(draw_constants(), surface(1, 1, 1, 0));
        draw_static(made->ground, 0, 6, texture_set{made->grass, 0, 0}, 1);
        set_material(draw_constants(), surface(1, 1, 1, 0.2f));
        draw_static(made->casters, 0, made->caster_vertices, texture_set{made->stone, 0, 0}, 2);
      });
  const mat4 shadow = sun_shadow_matrix(sun_travels, {0, 0, 4}, 1024, 100);
  const rgba_image picture = picture_of([shadow] {
    const float sky[3] = {0.55f, 0.65f, 0.8f};
    raster_set_clear_colour(sky);
    raster_set_camera({0, 5, -8}, camera_pitched_down(0.38f), {0, 0, 0});
    // Set in the update, which runs before the shadow and main draws, so even the first frame is
    // drawn with shadows.
    raster_set_shadow_map_count(3);
    raster_set_shadow_matrices(shadow.m);
  });
  EXPECT_TRUE(matches_golden(picture, goldens / "scene_under_three_cascades.png", picture_tolerance));
}

}  // namespace
}  // namespace tavrin::test
