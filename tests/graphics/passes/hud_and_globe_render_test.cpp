// The HUD of a fixture avatar over the sky and the land, the loading view's
// globe turned by the waiting view, and the engine's stop after a session
// in the world (llvmpipe, surfaceless EGL).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <vector>

#include "graphics/front_end.h"
#include "graphics/gl/gpu_resources.h"
#include "graphics/gl/raster_engine.h"
#include "graphics/passes/area_table_view.h"
#include "graphics/passes/builtin_bodies.h"
#include "graphics/passes/builtin_meshes.h"
#include "graphics/passes/draw_schedule.h"
#include "graphics/passes/frame_end.h"
#include "graphics/passes/frame_inputs.h"
#include "graphics/passes/hud_attachments.h"
#include "graphics/passes/land.h"
#include "graphics/passes/loading_globe.h"
#include "graphics/passes/pass_calls.h"
#include "graphics/passes/pick_lists.h"
#include "tests/graphics/gl/render_fixture.h"
#include "tests/support/golden_picture.h"

namespace tavrin::test {
namespace {

const std::filesystem::path goldens = std::filesystem::path(TAVRIN_SOURCE_DIR) / "tests/graphics/passes/goldens";
constexpr golden_tolerance picture_tolerance{8, 0.005};

frame_inputs scene_inputs;
std::atomic<int> drawing{0};  // 0 nothing, 1 the world, 2 the loading view
quat camera_rotation{0, 0, 0, 1};
vec3 camera_position, camera_offset;

quat looking(double heading, double pitch) {
  quat q;
  quat_from_angles(heading, pitch, 0.0, q);
  return q;
}

// ---- The fixture avatar's HUD: one orange square on joint 160 ------------------

constexpr float square_half = 60.0f;  // mm
gpu_handle square_vertices = 0;
hud_worn_slot worn[worn_slot_count];

void put_corner(std::vector<vertex_static>& out, float x, float y) {
  vertex_static v{};
  v.position[0] = x;
  v.position[1] = y;
  v.normal[2] = -1;
  v.tangent[0] = 1;
  v.colour[0] = 255;
  v.colour[1] = 150;
  v.colour[2] = 40;
  v.colour[3] = 255;
  out.push_back(v);
}

// Both windings, so that the square shows whichever way it faces.
void make_square() {
  std::vector<vertex_static> v;
  const float s = square_half;
  const float corners[6][2] = {{-s, -s}, {-s, s}, {s, s}, {-s, -s}, {s, s}, {s, -s}};
  for (const auto& c : corners) put_corner(v, c[0], c[1]);
  for (size_t i = 0; i < 6; i += 3) {
    v.push_back(v[i]);
    v.push_back(v[i + 2]);
    v.push_back(v[i + 1]);
  }
  square_vertices = gfx_create_vertex_buffer(int32_t(v.size()), v.data(), false);
}

// Camera space: 1 m ahead, towards the upper left of the view.
void wear_square() {
  hud_part part;
  part.enabled = 1;
  part.joint = 160;
  mat4_identity(part.placement);
  part.placement.m[12] = -160.0f;
  part.placement.m[13] = 120.0f;
  part.placement.m[14] = 1000.0f;
  part.vertices = square_vertices;
  hud_group group;
  group.vertex_count = 12;
  for (float& c : group.colour) c = 1.0f;
  group.alpha = 1.0f;
  part.groups.push_back(group);
  worn[3].parts = {part};
}

void bind_fixture_hud() {
  hud_source s;
  s.own_avatar = [](hud_avatar& avatar) {
    avatar.session = 7;
    avatar.slots = worn;
    return true;
  };
  s.camera = [](vec3 rows[3], vec3& position) {
    mat4 m;
    quat_to_mat4(camera_rotation, m);
    for (int r = 0; r < 3; ++r) rows[r] = {m.m[r * 4], m.m[r * 4 + 1], m.m[r * 4 + 2]};
    position = camera_position;
  };
  s.window_aspect = [] { return float(headless_render::width) / float(headless_render::height); };
  s.own_wears_screen_parts = [] { return !worn[3].parts.empty(); };
  set_hud_source(s);
}

// Land areas around area (10, 10), as the land picture shows them.
void land_areas(std::vector<area_view>& out) {
  out.clear();
  for (int x = 8; x <= 12; ++x) out.push_back({uint16_t(x + 256 * 11), 0, 3});
  out.push_back({uint16_t(10 + 256 * 10), 0, 3});
}

void look_at_the_land() {
  area_table_source table;
  table.read_areas = land_areas;
  table.current_area = [] { return uint16_t(10 + 256 * 10); };
  set_area_table_source(table);
  scene_inputs.camera_area[0] = scene_inputs.camera_area[1] = 10;
  camera_position = {32768, 3000, 52000};
  camera_rotation = looking(0.35, 0.35);
}

// ---- The loading view: the waiting view's orbit at a fixed angle -----------------
// The waiting view stands 200 mm from the globe's centre, looking at it.

constexpr float waiting_angle = 1.2f;  // radians

void orbit_the_globe() {
  camera_rotation = looking(waiting_angle, 0);
  camera_offset = {float(-200.0 * std::sin(waiting_angle)), 0, float(-200.0 * std::cos(waiting_angle))};
  camera_position = camera_offset;
  set_waiting_view_angle_source([] { return waiting_angle; });
}

// ---- The engine's stop --------------------------------------------------------------

gpu_resource_counts before_builtins, after_release;

void release_and_count() {
  run_release_steps();
  after_release = gpu_resource_totals();
}

class world_views : public headless_render {
 protected:
  void SetUp() override {
    headless_render::SetUp();
    set_pass_calls(front_end_pass_calls());  // the drawing goes to the GPU, whatever ran before
    gfx_set_render_host(host());
    scene_inputs = frame_inputs{};
    scene_inputs.sky = sky_state_stand_in();
    frame_input_sources s;
    s.read_inputs = [](frame_inputs& out) { out = scene_inputs; };
    set_frame_input_sources(s);
    for (hud_worn_slot& slot : worn) slot.parts.clear();
    camera_offset = {};
  }
  void TearDown() override {
    drawing = 0;
    if (raster_running()) on_render_thread([] {
        release_land();
        gfx_release_buffer(square_vertices);
        square_vertices = 0;
      });
    gfx_stop_engine();
    forget_builtin_meshes();
    set_area_table_source({});
    set_frame_input_sources({});
    set_hud_source({});
    set_waiting_view_angle_source(nullptr);
    headless_render::TearDown();
  }

  void start(render_callbacks callbacks) {
    {
      std::lock_guard<std::mutex> hold(log_of_render().lock);
      log_of_render().each_update = [] {
        gfx_set_depth_range(62.5f, 1024000.0f);
        gfx_set_camera(camera_position, camera_rotation, camera_offset);
        render_frame_list_rotate();
      };
      log_of_render().draw = [] {
        if (drawing == 1) run_draw({true, false});
        if (drawing == 2) run_draw({false, false});
      };
    }
    ASSERT_EQ(gfx_start_engine(callbacks, false, false, false, 1, false), 0);
    on_render_thread([] {
      before_builtins = gpu_resource_totals();
      run_builtin_init_steps();
      make_square();
    });
  }

  void show_the_hud_over_the_land() {
    look_at_the_land();
    bind_fixture_hud();
    on_render_thread(wear_square);
    drawing = 1;
    wait_frames(3);
  }
};

rgba_image frame_picture() {
  rgba_image picture;
  headless_render::on_render_thread([&] {
    int32_t w = 0, h = 0;
    picture.pixels = raster_read_colour(w, h);
    picture.width = uint32_t(w);
    picture.height = uint32_t(h);
  });
  for (size_t i = 3; i < picture.pixels.size(); i += 4) picture.pixels[i] = 255;
  return picture;
}

TEST_F(world_views, AHudSquareOfTheOwnAvatarHangsOverTheLand) {
  start(logging_callbacks(false));
  show_the_hud_over_the_land();
  EXPECT_EQ(hud_drawn.load(), 1);
  EXPECT_TRUE(matches_golden(frame_picture(), goldens / "hud_over_land.png", picture_tolerance));
}

TEST_F(world_views, TheLoadingGlobeTurnsWithTheWaitingView) {
  orbit_the_globe();
  start(logging_callbacks(false));
  drawing = 2;
  wait_frames(3);
  EXPECT_TRUE(matches_golden(frame_picture(), goldens / "loading_globe_orbit.png", picture_tolerance));
}

// After the release callback only the built-in objects the release leaves
// are alive (beside the square this test made itself); a second start
// draws the same picture.
TEST_F(world_views, StoppingLeavesOnlyTheKeptBuiltinsAndASecondStartDrawsTheSame) {
  render_callbacks callbacks = logging_callbacks(false);
  callbacks.release = release_and_count;
  start(callbacks);
  show_the_hud_over_the_land();
  const rgba_image first = frame_picture();
  drawing = 0;
  gfx_stop_engine();

  // Kept: the default bones; the cloud cone, the sun, the moon (vertices and
  // indices), the stars, the quad indices, the screen quad and the speaking
  // marker's vertices; the sun's, moon's, stars' and speaking marker's textures.
  EXPECT_EQ(after_release.bone_slots - before_builtins.bone_slots, 1);
  EXPECT_EQ(after_release.buffers - before_builtins.buffers, 8 + 1) << "and the test's square";
  EXPECT_EQ(after_release.textures - before_builtins.textures, 4);

  forget_builtin_meshes();  // as the program's stop of the 3D view does
  square_vertices = 0;
  start(logging_callbacks(false));
  show_the_hud_over_the_land();
  EXPECT_TRUE(matches_golden(first, goldens / "hud_over_land.png", picture_tolerance));
  EXPECT_TRUE(matches_golden(frame_picture(), goldens / "hud_over_land.png", picture_tolerance));
}

}  // namespace
}  // namespace tavrin::test
