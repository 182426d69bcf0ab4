// End to end on the raster renderer (llvmpipe, surfaceless EGL): 20 flat
// squares drawn by the area object pass with their pick ids; a left click at
// the pixel centre of each sends exactly its touch, with the point refined
// on the mesh within 1 mm of the analytic hit; a right click on land posts
// the land's menu.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <vector>

#include "foundation/bytes.h"
#include "geometry/world_position.h"
#include "graphics/front_end.h"
#include "graphics/gl/raster_engine.h"
#include "graphics/passes/area_object_source.h"
#include "graphics/passes/area_table_view.h"
#include "graphics/passes/builtin_meshes.h"
#include "graphics/passes/draw_schedule.h"
#include "graphics/passes/frame_inputs.h"
#include "graphics/passes/land.h"
#include "graphics/passes/pick_lists.h"
#include "tests/graphics/gl/render_fixture.h"
#include "tests/scene/view/picking_fixture.h"

namespace tavrin::test {
namespace {

// The area key has x in the low byte and y in the high byte, here 10 and 10, giving 2570.
constexpr uint16_t here = 10 + 256 * 10;
constexpr int columns = 5, rows = 4, square_count = columns * rows;
// The half side must match the 500 mm of flat_square_blob: the picture is drawn from these
// numbers, while the click is refined on the blob.
constexpr float square_half = 500.0f, square_height = 300.0f;

frame_inputs scene_inputs;
// Set by the test's thread and read by the draw callback on the render thread, hence atomic.
std::atomic<bool> drawing_world{false};
quat camera_rotation{0, 0, 0, 1};
vec3 camera_position{32768, 6000, 52000};

// Owns the data that read_square_slot hands out by pointer, so it has to outlive the call. The
// squares vector is sized in SetUp and must not be resized while frames are drawn.
struct drawn_square {
  vec3 centre;
  std::array<uint8_t, 32> material{};
  mat4 placement{};
  float camera_distance = -1;
  gpu_handle bones = 0;
};
std::vector<drawn_square> squares;
gpu_handle square_vertices = 0;

// Five columns centred on x = 32768 and four rows going away from z = 56000. Square 7 is column 2,
// row 1, so it lies at (32768, 57500). Steps of 1500 mm between squares 1000 mm wide leave gaps of
// 500 mm, so neighbours don't touch.
vec3 centre_of(int i) {
  return {32768.0f + float(i % columns - 2) * 1500.0f, square_height, 56000.0f + float(i / columns) * 1500.0f};
}

// Ids start at 5000 so that they can't be mistaken for slot numbers, which run from 0 to 19.
uint32_t object_id_of(int i) { return 5000u + uint32_t(i); }

// The square's top face, seen from above, as the drawing side's vertices.
std::vector<vertex_static> square_vertex_list() {
  std::vector<vertex_static> out;
  const vec3 a{-square_half, 0, -square_half}, b{-square_half, 0, square_half}, c{square_half, 0, square_half},
      d{square_half, 0, -square_half};
  // Both triangles are wound so that (b - a) × (c - a) points up, matching the normal. Unlike the
  // blob, this has no underside.
  for (const vec3& p : {a, b, c, a, c, d}) {
    vertex_static v{};
    v.position[0] = p.x, v.position[1] = p.y, v.position[2] = p.z;
    v.normal[1] = 1;
    v.tangent[0] = 1;
    v.colour[0] = v.colour[1] = v.colour[2] = v.colour[3] = 255;
    out.push_back(v);
  }
  return out;
}

bool read_square_slot(int32_t area_index, int32_t number, slot_view& out) {
  // Index 0 is the squares' area because areas_of_the_squares lists it first.
  if (area_index != 0 || number < 0 || number >= square_count) return false;
  drawn_square& s = squares[size_t(number)];
  out = slot_view{};
  out.object_id = object_id_of(number);
  // The placement is built in the stored square, not in a local, because the part keeps a pointer
  // to it.
  mat4_identity(s.placement);
  s.placement.m[12] = s.centre.x, s.placement.m[13] = s.centre.y, s.placement.m[14] = s.centre.z;
  part_view p;
  p.placement = &s.placement;
  p.camera_distance = &s.camera_distance;
  p.material = s.material.data();
  p.bones = &s.bones;
  p.has_mesh = true;
  p.vertices = square_vertices;
  p.group_count = 1;
  group_view g;
  g.vertex_count = 6;
  // 1.5 * 500 = 750 mm, a little more than the 707 mm from the centre to a corner, so the sphere
  // encloses the square.
  g.radius = square_half * 1.5f;
  for (int k = 0; k < 3; ++k) {
    g.bounds_min[k] = -square_half;
    g.bounds_max[k] = square_half;
  }
  // The loop above gave y the same ±500 as the other axes; the square is flat, so its height range
  // is put back to 0 afterwards.
  g.bounds_min[1] = g.bounds_max[1] = 0;
  for (int k = 0; k < 4; ++k) g.colour[k] = 1.0f;
  out.parts.push_back(p);
  out.groups.push_back(g);
  return true;
}

void areas_of_the_squares(std::vector<area_view>& out) {
  out.clear();
  out.push_back({here, 0, 3});
  out.back().slot_count = square_count;
  // Five neighbouring areas, x 8 to 12 in row 11, follow with no squares of their own. They lie
  // beyond the squares' area in the direction of growing z.
  for (int x = 8; x <= 12; ++x) out.push_back({uint16_t(x + 256 * 11), 0, 3});
}

struct pixel_sum {
  double x = 0, y = 0;
  int count = 0;
};

// Keeps two descriptions of the same squares in step: the one the renderer draws from, through the
// area sources, and the one picking looks up, through the fixture's areas. SetUp prepares both,
// but the engine runs only once a test calls start.
class PickingRender : public headless_render {
 protected:
  void SetUp() override {
    headless_render::SetUp();
    gfx_set_render_host(host());
    scene_inputs = frame_inputs{};
    scene_inputs.sky = sky_state_stand_in();
    scene_inputs.camera_area[0] = scene_inputs.camera_area[1] = 10;
    frame_input_sources sources;
    sources.read_inputs = [](frame_inputs& out) { out = scene_inputs; };
    set_frame_input_sources(sources);
    area_table_source table;
    table.read_areas = areas_of_the_squares;
    table.current_area = [] { return here; };
    set_area_table_source(table);
    area_object_source objects;
    objects.read_slot = read_square_slot;
    set_area_object_source(objects);
    quat_from_angles(0.0, 0.7, 0.0, camera_rotation);

    // Resets the fixture's world, so the camera and avatar are moved to area (10, 10) after it.
    // The fixture's own square in area (3, 4) is not among the areas listed for drawing.
    set_up_picking_scene(true);
    world_of_test().camera.area_x = 10;
    world_of_test().camera.area_y = 10;
    world_of_test().own = world_of_test().camera;
    squares.assign(square_count, drawn_square{});
    for (int i = 0; i < square_count; ++i) {
      squares[size_t(i)].centre = centre_of(i);
      squares[size_t(i)].material[11] = 1;  // enabled
      put_u32le(&squares[size_t(i)].material[12], 0xFF30A0E0u);
      // Uses the same slot number, id and centre as the drawn square; a difference would make the
      // pick name one object and the touch another.
      show_square_at(here, uint16_t(i), object_id_of(i), centre_of(i), square_signature);
    }
  }
  void TearDown() override {
    // Drawing is switched off before the vertex buffer goes, because frames would otherwise still
    // use it. The buffer is released on the render thread while the engine is still running, and
    // the engine is stopped only after that.
    drawing_world = false;
    if (raster_running()) on_render_thread([] {
        gfx_release_buffer(square_vertices);
        square_vertices = 0;
        release_land();
      });
    gfx_stop_engine();
    forget_builtin_meshes();
    set_area_table_source({});
    set_area_object_source({});
    set_frame_input_sources({});
    tear_down_picking_scene();
    headless_render::TearDown();
  }
  void start() {
    render_log& log = log_of_render();
    {
      // The callbacks are shared with the render thread, so they are swapped under the log's lock.
      std::lock_guard<std::mutex> hold(log.lock);
      log.each_update = [] {
        gfx_set_depth_range(62.5f, 1024000.0f);
        gfx_set_camera(camera_position, camera_rotation, {0, 0, 0});
        render_frame_list_rotate();
      };
      log.draw = [] {
        if (drawing_world) run_draw({true, false});
      };
    }
    ASSERT_EQ(gfx_start_engine(logging_callbacks(false), false, false, false, 1, false), 0);
    on_render_thread([] {
      run_builtin_init_steps();
      const std::vector<vertex_static> v = square_vertex_list();
      square_vertices = gfx_create_vertex_buffer(int32_t(v.size()), v.data(), false);
    });
    // Switched on only now that the vertex buffer exists. The wait lets frames with the squares go
    // by before a test reads any ids.
    drawing_world = true;
    wait_frames(3);
  }
};

TEST_F(PickingRender, ClicksOnTwentySquaresSendTheirTouchesAndARightClickOnLandItsMenu) {
  start();
  // Where each square shows, and a pixel of land.
  std::map<uint16_t, pixel_sum> shown;
  int32_t land_x = -1, land_y = -1;
  // Looks at every second pixel in both directions, a quarter of the picture, and sums positions
  // by slot number. The first land pixel found is kept for the right click.
  on_render_thread([&] {
    for (int32_t y = 0; y < height; y += 2)
      for (int32_t x = 0; x < width; x += 2) {
        pick_entry e;
        if (!resolve_pick_id(gfx_read_object_id(x, y), e)) continue;
        if (e.bytes[0] == pick_land && land_x < 0) land_x = x, land_y = y;
        if (e.bytes[0] != pick_area_object) continue;
        // Bytes 6 and 7 of an area object's entry hold its slot number, as script_part_pick writes
        // them.
        pixel_sum& s = shown[get_u16le(&e.bytes[6])];
        s.x += x, s.y += y, ++s.count;
      }
  });
  ASSERT_EQ(shown.size(), size_t(square_count)) << "every square is in view";
  picking_world& w = world_of_test();
  for (const auto& [number, sum] : shown) {
    // A square seen in perspective is still convex, so the mean of its pixels falls inside it and
    // rounding gives a pixel to click.
    const int32_t x = int32_t(std::lround(sum.x / sum.count)), y = int32_t(std::lround(sum.y / sum.count));
    screen_ray ray;
    w.jobs.clear();
    // The ray is read in the same render-thread task as the click, so no frame can change the
    // camera between them.
    on_render_thread([&] {
      gfx_screen_ray(x, y, ray);
      const uint8_t press[5] = {1, 0, 0, 0, 0}, release[5] = {};
      mouse_step(x, y, press);
      // The release ends the click, so the next square's press counts as a new one. Press and
      // release together must produce a single job.
      mouse_step(x, y, release);
    });
    ASSERT_EQ(w.jobs.size(), 1u) << "square " << number << " at " << x << "," << y;
    const std::vector<uint8_t>& job = w.jobs[0].bytes;
    ASSERT_EQ(job.size(), 33u);
    EXPECT_EQ(w.jobs[0].channel, 2);
    EXPECT_EQ(get_u32le(&job[0]), 2100000u);
    EXPECT_EQ(get_u32le(&job[4]), object_id_of(number));
    EXPECT_EQ(job[8], 0);
    // The analytic hit of the pixel's ray with the square's plane.
    const double t = (double(square_height) - ray.start.y) / (double(ray.end.y) - ray.start.y);
    // t is the fraction of the segment at which it reaches the square's height. A ray from y =
    // 6000 to y = -6000 meets 300 at t = 5700 / 12000 = 0.475.
    const double hx = ray.start.x + (double(ray.end.x) - ray.start.x) * t;
    const double hz = ray.start.z + (double(ray.end.z) - ray.start.z) * t;
    const vec3 c = centre_of(number);
    // East and north carry the area in their top byte, which is bytes 12 and 20 of the job, and
    // the place in 1/256 mm below it. In area 10, x = 32768 is 0x0A800000, and the mask leaves
    // 0x800000 / 256 = 32768. Height uses all 32 bits: 300 mm is 76800.
    const double east = double(get_u32le(&job[9]) & 0xFFFFFF) / 256.0, up = double(get_u32le(&job[13])) / 256.0,
                 north = double(get_u32le(&job[17]) & 0xFFFFFF) / 256.0;
    EXPECT_EQ(job[12], 10) << "area x";
    EXPECT_EQ(job[20], 10) << "area y";
    EXPECT_NEAR(east, hx, 1.0);
    EXPECT_NEAR(north, hz, 1.0);
    EXPECT_NEAR(up, square_height, 1.0);
    // The last twelve bytes are the hit relative to the square's centre, as signed whole
    // millimetres. The middle one is 0 because the square is flat.
    EXPECT_NEAR(double(int32_t(get_u32le(&job[21]))), hx - c.x, 1.0);
    EXPECT_EQ(int32_t(get_u32le(&job[25])), 0);
    EXPECT_NEAR(double(int32_t(get_u32le(&job[29]))), hz - c.z, 1.0);
  }
  ASSERT_GE(land_x, 0) << "some land is in view";
  // Drops whatever the left clicks posted, so the comparison below sees the right click alone.
  w.commands.clear();
  on_render_thread([&] {
    const uint8_t right_click[5] = {0, 0, 1, 0, 0};
    mouse_step(land_x, land_y, right_click);
  });
  EXPECT_EQ(w.commands, (std::vector<uint32_t>{32001}));
}

}  // namespace
}  // namespace tavrin::test
