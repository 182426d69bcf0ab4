// tests/graphics/rt/passes/traced_scene.h: a world of boxes on the land,
// drawn by the draw schedule on the ray-traced renderer (surfaceless EGL,
// llvmpipe for the present). The boxes are parts of scripted slots read
// by the object walk: each box is one cube mesh of 2 m scaled, turned and
// placed in its area, with its own material block and material group.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "foundation/bytes.h"
#include "graphics/front_end.h"
#include "graphics/passes/area_object_source.h"
#include "graphics/passes/area_table_view.h"
#include "graphics/passes/builtin_meshes.h"
#include "graphics/passes/draw_schedule.h"
#include "graphics/passes/frame_inputs.h"
#include "graphics/passes/land.h"
#include "graphics/passes/pick_lists.h"
#include "graphics/rt/frame_loop.h"
#include "graphics/rt/trace_scale.h"
#include "images/rgba_image.h"
#include "tests/graphics/gl/render_fixture.h"

namespace tavrin::test {

constexpr uint16_t area_here = 10 + 256 * 10, area_north = 10 + 256 * 11, area_south = 10 + 256 * 9;
constexpr float box_half = 1000.0f;

struct scene_box {
  uint16_t area = area_here;
  float x = 0, z = 0;             // in its area (mm); it stands on the ground
  vec3 size{1, 1, 1};             // times the 2 m cube
  float yaw = 0;                  // turn about the vertical (radians)
  uint32_t colour = 0xFFFFFFFF;   // bytes red, green, blue, alpha
  float metallic = 0, smoothness = 0;
  uint16_t part_flags = 0;
  float lift = 0;                 // mm above standing on the ground
  // Filled by the scene.
  std::array<uint8_t, 32> material{};
  mat4 placement{};
  float camera_distance = -1;
  gpu_handle bones = 0;
};

struct traced_world {
  frame_inputs inputs;
  std::vector<scene_box> boxes;
  std::vector<area_view> areas;
  gpu_handle cube = 0;
  vec3 camera_position{32768, 3000, 52000};
  quat camera_rotation{0, 0, 0, 1};
  std::atomic<bool> drawing{false};
  int32_t shadow_maps = 0;  // above 0: the sun and lights cast shadows
  bool avatars_drawn = false;        // the schedule draws the avatars
  std::function<void()> extra_draw;  // after the schedule, on the render thread
  void (*after_init)() = nullptr;    // after the built-in resources, on the render thread
};

inline traced_world& world() {
  static traced_world w;
  return w;
}

inline uint32_t box_object_id(size_t number) { return uint32_t(100 + number); }

inline void put_corner(std::vector<vertex_static>& out, const vec3& p, const vec3& n) {
  vertex_static v{};
  v.position[0] = p.x;
  v.position[1] = p.y;
  v.position[2] = p.z;
  v.normal[0] = n.x;
  v.normal[1] = n.y;
  v.normal[2] = n.z;
  v.tangent[0] = 1;
  v.colour[0] = v.colour[1] = v.colour[2] = v.colour[3] = 255;
  out.push_back(v);
}

// Six faces, each two triangles clockwise seen from outside.
inline std::vector<vertex_static> cube_vertices() {
  const vec3 normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  std::vector<vertex_static> out;
  for (const vec3& n : normals) {
    const vec3 u = n.y != 0 ? vec3{1, 0, 0} : vec3{0, 1, 0};
    vec3 v;
    vec3_cross(u, n, v);
    auto corner = [&](float s, float t) {
      return vec3{(n.x + u.x * s + v.x * t) * box_half, (n.y + u.y * s + v.y * t) * box_half,
                  (n.z + u.z * s + v.z * t) * box_half};
    };
    const vec3 a = corner(-1, -1), b = corner(-1, 1), c = corner(1, 1), d = corner(1, -1);
    for (const vec3& p : {a, b, c, a, c, d}) put_corner(out, p, n);
  }
  return out;
}

inline void add_box(const scene_box& box) {
  scene_box b = box;
  b.material[11] = 1;  // enabled
  put_u16le(&b.material[9], b.part_flags);
  put_u32le(&b.material[12], b.colour);
  world().boxes.push_back(b);
}

// Scaled, turned and placed standing on the ground.
inline void place_box(scene_box& b) {
  const float c = std::cos(b.yaw), s = std::sin(b.yaw);
  mat4_identity(b.placement);
  b.placement.m[0] = c * b.size.x;
  b.placement.m[2] = -s * b.size.x;
  b.placement.m[5] = b.size.y;
  b.placement.m[8] = s * b.size.z;
  b.placement.m[10] = c * b.size.z;
  b.placement.m[12] = b.x;
  b.placement.m[13] = box_half * b.size.y + b.lift;
  b.placement.m[14] = b.z;
}

// Each box is the only part of the object with the box's number.
inline bool read_box_slot(int32_t area_index, int32_t number, slot_view& out) {
  traced_world& w = world();
  if (size_t(number) >= w.boxes.size() || size_t(area_index) >= w.areas.size() ||
      w.boxes[size_t(number)].area != w.areas[size_t(area_index)].area)
    return false;
  scene_box& b = w.boxes[size_t(number)];
  out = slot_view{};
  out.object_id = box_object_id(size_t(number));
  part_view p;
  place_box(b);
  p.placement = &b.placement;
  p.camera_distance = &b.camera_distance;
  p.material = b.material.data();
  p.bones = &b.bones;
  p.has_mesh = true;
  p.vertices = w.cube;
  p.group_count = 1;
  group_view g;
  g.vertex_count = 36;
  g.metallic = b.metallic;
  g.smoothness = b.smoothness;
  const float largest = std::max(b.size.x, std::max(b.size.y, b.size.z));
  g.radius = box_half * 1.7321f * largest;
  for (int k = 0; k < 3; ++k) {
    g.bounds_min[k] = -box_half * largest;
    g.bounds_max[k] = box_half * largest;
  }
  out.parts.push_back(p);
  out.groups.push_back(g);
  return true;
}

inline void read_world_areas(std::vector<area_view>& out) {
  out = world().areas;
  for (area_view& a : out) a.slot_count = int32_t(world().boxes.size());
}

inline quat looking(double heading, double pitch) {
  quat q;
  quat_from_angles(heading, pitch, 0.0, q);
  return q;
}

// Counts of presented traced frames.
inline void wait_traced(uint64_t count) {
  const uint64_t until = rt_counts().frames_presented + count;
  for (wait_deadline d; d.open() && rt_counts().frames_presented < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(rt_counts().frames_presented, until) << "frames stopped coming";
}

class traced_scene : public headless_render {
 protected:
  void SetUp() override {
    headless_render::SetUp();
    traced_world& w = world();
    w.inputs = frame_inputs{};
    w.inputs.sky = sky_state_stand_in();
    w.inputs.camera_area[0] = w.inputs.camera_area[1] = 10;
    w.boxes.clear();
    w.areas.clear();
    w.camera_position = {32768, 3000, 52000};
    w.camera_rotation = looking(0.35, 0.35);
    w.extra_draw = nullptr;
    w.after_init = nullptr;
    w.avatars_drawn = false;
    w.shadow_maps = 0;
    frame_input_sources s;
    s.read_inputs = [](frame_inputs& out) { out = world().inputs; };
    set_frame_input_sources(s);
    area_table_source table;
    table.read_areas = read_world_areas;
    table.current_area = [] { return area_here; };
    set_area_table_source(table);
    area_object_source objects;
    objects.read_slot = read_box_slot;
    set_area_object_source(objects);
    set_full_resolution_tracing(true);
  }

  void TearDown() override {
    stop_traced();
    set_area_table_source({});
    set_area_object_source({});
    set_frame_input_sources({});
    set_full_resolution_tracing(false);
    headless_render::TearDown();
  }

  // Runs `release` on the render thread, then stops the renderer.
  void stop_traced(void (*release)() = nullptr) {
    world().drawing = false;
    if (running_) on_render_thread([release] {
        if (release) release();
        release_land();
        gfx_release_buffer(world().cube);
        world().cube = 0;
      });
    running_ = false;
    gfx_stop_engine();
    forget_builtin_meshes();
  }

  // Starts the ray-traced renderer with the built-in resources and draws the world.
  void start_traced() {
    render_log& log = log_of_render();
    {
      std::lock_guard<std::mutex> hold(log.lock);
      log.each_update = [] {
        gfx_set_depth_range(62.5f, 1024000.0f);
        gfx_set_camera(world().camera_position, world().camera_rotation, {0, 0, 0});
        gfx_set_shadow_map_count(world().shadow_maps);
        render_frame_list_rotate();
      };
      log.draw = [] {
        if (!world().drawing) return;
        run_draw({true, world().avatars_drawn});
        if (world().extra_draw) world().extra_draw();
      };
    }
    gfx_set_render_host(host());
    ASSERT_EQ(gfx_start_engine(logging_callbacks(false), true, false, false, 1, false), 0);
    running_ = true;
    ASSERT_TRUE(gfx_uses_ray_tracing());
    on_render_thread([] {
      run_builtin_init_steps();
      const std::vector<vertex_static> cube = cube_vertices();
      world().cube = gfx_create_vertex_buffer(int32_t(cube.size()), cube.data(), false);
      if (world().after_init) world().after_init();
    });
    world().drawing = true;
    wait_traced(3);
  }

  bool running_ = false;

  static rgba_image traced_picture() {
    int32_t w = 0, h = 0;
    rgba_image picture;
    picture.pixels = rt_read_presented(w, h);
    picture.width = uint32_t(w);
    picture.height = uint32_t(h);
    for (size_t i = 3; i < picture.pixels.size(); i += 4) picture.pixels[i] = 255;
    return picture;
  }

  static std::vector<uint32_t> id_image() {
    std::vector<uint32_t> ids(size_t(width) * size_t(height));
    on_render_thread([&] {
      for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) ids[size_t(y) * size_t(width) + size_t(x)] = gfx_read_object_id(x, y);
    });
    return ids;
  }

  // Per pixel: the box number of an area object's id, -2 for the land, -3
  // for the sky, -4 for an avatar, -1 for nothing or anything else.
  static std::vector<int32_t> object_image() {
    std::vector<int32_t> out(size_t(width) * size_t(height), -1);
    on_render_thread([&] {
      for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
          pick_entry e;
          if (!resolve_pick_id(gfx_read_object_id(x, y), e)) continue;
          int32_t& o = out[size_t(y) * size_t(width) + size_t(x)];
          if (e.bytes[0] == pick_area_object) o = get_u16le(&e.bytes[6]);
          if (e.bytes[0] == pick_land) o = -2;
          if (e.bytes[0] == pick_sky) o = -3;
          if (e.bytes[0] == pick_avatar) o = -4;
        }
    });
    return out;
  }
};

}  // namespace tavrin::test
