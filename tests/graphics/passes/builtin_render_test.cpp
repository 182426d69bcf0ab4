// The built-in resources made on the GPU, and the sky, the globe and the
// land with the built-in ground texture drawn with them (llvmpipe,
// surfaceless EGL).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/compression/program_resources.h"
#include "graphics/front_end.h"
#include "graphics/gl/raster_engine.h"
#include "graphics/mesh_statistics.h"
#include "graphics/passes/builtin_bodies.h"
#include "graphics/passes/builtin_meshes.h"
#include "graphics/passes/area_object_source.h"
#include "graphics/passes/area_table_view.h"
#include "graphics/passes/draw_schedule.h"
#include "graphics/passes/frame_inputs.h"
#include "graphics/passes/land.h"
#include "graphics/passes/particle_pass.h"
#include "graphics/passes/pass_calls.h"
#include "graphics/passes/particle_random.h"
#include "graphics/passes/pick_lists.h"
#include "tests/graphics/gl/render_fixture.h"
#include "tests/graphics/passes/particle_definition_bytes.h"
#include "tests/support/golden_picture.h"

namespace tavrin::test {
namespace {

const std::filesystem::path goldens = std::filesystem::path(TAVRIN_SOURCE_DIR) / "tests/graphics/passes/goldens";
constexpr golden_tolerance picture_tolerance{8, 0.005};

// Copied out by the read_inputs callback. SetUp resets it, so a test changes it in its own body,
// before the engine starts.
frame_inputs scene_inputs;
// Gates run_draw in the draw callback. Tests raise it once the camera, the sources and any box
// buffer are in place, and lower it at the end, since it outlives the fixture and the next engine
// would otherwise draw before its built-ins are made.
std::atomic<bool> drawing_world{false};
// TearDown does not reset this one, so every test that compares a picture sets it.
quat camera_rotation{0, 0, 0, 1};
vec3 camera_position;

// Coloured boxes standing on the land: one cube mesh of 2 m, drawn as
// parts of scripted slots through the object walk's source.
struct scripted_box {
  float x, z;           // in its area (mm); it stands on the ground
  uint16_t area;
  uint32_t colour;      // bytes red, green, blue, alpha
  std::array<uint8_t, 32> material{};
  // The part handed to the draw code points at this matrix and at the material, distance and bones
  // below and above it, so they live in the box and not in read_box_slot.
  mat4 placement{};
  float camera_distance = -1;
  gpu_handle bones = 0;
};
// A box's index is its slot number and the offset of its object id. Boxes are added before the
// engine starts: growing the vector later would move the storage the parts point into.
std::vector<scripted_box> boxes;
gpu_handle box_vertices = 0;
// Half the edge in mm, and also the height of the centre that puts the underside at y = 0.
constexpr float box_half = 1000.0f;

void put_corner(std::vector<vertex_static>& out, const vec3& p, const vec3& n) {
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
std::vector<vertex_static> cube_vertices() {
  const vec3 normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  std::vector<vertex_static> out;
  for (const vec3& n : normals) {
    // The first edge direction must not be parallel to the normal, or the cross product would be
    // zero and the face would collapse to a line. The two y faces therefore take x, the others y.
    const vec3 u = n.y != 0 ? vec3{1, 0, 0} : vec3{0, 1, 0};
    vec3 v;
    vec3_cross(u, n, v);
    auto corner = [&](float s, float t) {
      return vec3{(n.x + u.x * s + v.x * t) * box_half, (n.y + u.y * s + v.y * t) * box_half,
                  (n.z + u.z * s + v.z * t) * box_half};
    };
    // For the normal +z, u is +y and v is +x, so a, b, c, d are (-1,-1), (1,-1), (1,1), (-1,1) in
    // x and y, times box_half. The two triangles share the diagonal from a to c.
    const vec3 a = corner(-1, -1), b = corner(-1, 1), c = corner(1, 1), d = corner(1, -1);
    for (const vec3& p : {a, b, c, a, c, d}) put_corner(out, p, n);
  }
  return out;
}

void make_scripted_boxes() {
  const std::vector<vertex_static> cube = cube_vertices();
  // Makes a GPU buffer, so it runs on the render thread once the engine is up. add_box touches CPU
  // data only and can come earlier.
  box_vertices = gfx_create_vertex_buffer(int32_t(cube.size()), cube.data(), false);
}

void release_scripted_boxes() {
  gfx_release_buffer(box_vertices);
  box_vertices = 0;
  boxes.clear();
}

void add_box(uint16_t area, float x, float z, uint32_t colour) {
  scripted_box b{x, z, area, colour};
  b.material[11] = 1;  // enabled
  // Little-endian storage puts the lowest byte first: 0xFF2020E0 becomes E0 20 20 FF, which is red
  // 224, green 32, blue 32, alpha 255.
  put_u32le(&b.material[12], colour);
  boxes.push_back(b);
}

// Each box is the only part of the object with the box's number.
bool read_box_slot(int32_t area_index, int32_t number, slot_view& out) {
  // A slot number is an index into boxes in every area, so a number past the end is refused, and
  // so is one whose box does not stand in the area matched for area_index. Area numbers are x +
  // 256 x z: 2570 for (10, 10) and 2826 for (10, 11).
  if (size_t(number) >= boxes.size() || boxes[size_t(number)].area != (area_index == 0 ? 10 + 256 * 10 : 10 + 256 * 11))
    return false;
  scripted_box& b = boxes[size_t(number)];
  // Parts and groups are appended below, so whatever the caller's view held before has to go
  // first.
  out = slot_view{};
  // Ids start at 100: the red box is 100 and the green one 101, which the rope's definition and
  // its target hook rely on.
  out.object_id = uint32_t(100 + number);
  part_view p;
  mat4_identity(b.placement);
  // Elements 12 to 14 hold the translation, relative to the corner of the box's own area.
  b.placement.m[12] = b.x;
  b.placement.m[13] = box_half;
  b.placement.m[14] = b.z;
  p.placement = &b.placement;
  p.camera_distance = &b.camera_distance;
  p.material = b.material.data();
  p.bones = &b.bones;
  p.has_mesh = true;
  p.vertices = box_vertices;
  p.group_count = 1;
  group_view g;
  // Six faces of two triangles each, drawn without an index buffer.
  g.vertex_count = 36;
  // Half the diagonal of the cube, 1000 x 1.7321 = 1732.1 mm, with the square root of 3 rounded up
  // so that the corners stay inside the sphere.
  g.radius = box_half * 1.7321f;
  for (int k = 0; k < 3; ++k) {
    g.bounds_min[k] = -box_half;
    g.bounds_max[k] = box_half;
  }
  out.parts.push_back(p);
  out.groups.push_back(g);
  return true;
}

// The camera's area and the one north of it hold the boxes; land around them.
void box_areas(std::vector<area_view>& out) {
  out.clear();
  // This area has to stay first: read_box_slot takes index 0 for area (10, 10).
  out.push_back({uint16_t(10 + 256 * 10), 0, 3});
  out.push_back({uint16_t(10 + 256 * 11), 0, 3});
  for (int x : {8, 9, 11, 12}) out.push_back({uint16_t(x + 256 * 11), 0, 3});
  // Each area announces as many slots as there are boxes, so a box has the same number wherever it
  // stands.
  for (area_view& a : out) a.slot_count = int32_t(boxes.size());
}

// Fixture that installs the input sources, lets a test prepare its scene and start the engine
// through start_with_builtins, and takes everything down again. The sources read this file's
// globals, so a scene is set by assigning to those.
class builtin_render : public headless_render {
 protected:
  void SetUp() override {
    headless_render::SetUp();
    gfx_set_render_host(host());
    set_pass_calls(front_end_pass_calls());  // the drawing goes to the GPU, whatever ran before
    scene_inputs = frame_inputs{};
    scene_inputs.sky = sky_state_stand_in();
    frame_input_sources s;
    s.read_inputs = [](frame_inputs& out) { out = scene_inputs; };
    set_frame_input_sources(s);
  }
  void TearDown() override {
    // GPU buffers are released on the render thread, which must happen before the engine stops. A
    // test that never started the engine skips this.
    if (raster_running()) on_render_thread([] {
        release_land();
        release_scripted_boxes();
      });
    gfx_stop_engine();
    // The handles belong to the engine that has just stopped and mean nothing to the next one.
    forget_builtin_meshes();
    // The sources are shared by the whole process. They are cleared after the stop, when no frame
    // can be reading them.
    set_area_table_source({});
    set_area_object_source({});
    // The sky and globe tests set no position and count on the origin.
    camera_position = {};
    set_frame_input_sources({});
    set_particle_pass_source({});
    particle_emitters() = particle_emitter_list{};
    headless_render::TearDown();
  }

  // Installs the callbacks before the engine starts, so that its first frame already finds them,
  // then makes the built-in resources on the render thread. The draw callback does nothing until
  // drawing_world is raised.
  void start_with_builtins() {
    render_log& log = log_of_render();
    {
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
    on_render_thread(run_builtin_init_steps);
  }
};

rgba_image frame_picture() {
  rgba_image picture;
  // The lambda writes to locals by reference, which works because on_render_thread returns only
  // after it has run.
  headless_render::on_render_thread([&] {
    int32_t w = 0, h = 0;
    picture.pixels = raster_read_colour(w, h);
    picture.width = uint32_t(w);
    picture.height = uint32_t(h);
  });
  // The window shows no alpha: the picture is compared as shown.
  for (size_t i = 3; i < picture.pixels.size(); i += 4) picture.pixels[i] = 255;
  return picture;
}

TEST_F(builtin_render, InitMakesEveryResourceAndCountsTheSkyMeshesAndTextures) {
  // The statistics add up over the process, so the test compares differences and not totals.
  const uint32_t pixels_before = mesh_statistics().texture_pixels, vertices_before = mesh_statistics().mesh_vertices;
  start_with_builtins();
  const builtin_meshes& m = builtin();
  for (gpu_handle h : {m.default_bones, m.globe.vertices, m.globe.indices, m.globe.textures.base, m.globe.textures.bump,
                       m.sky_dome.vertices, m.ground_texture, m.cloud_cone.vertices, m.sun.vertices, m.sun.texture,
                       m.moon.vertices, m.moon.texture, m.stars.vertices, m.stars.texture, m.move_gizmo.slots[0].vertices,
                       m.move_gizmo.slots[1].vertices, m.move_gizmo.indices, m.rotate_gizmo.vertices,
                       m.rotate_gizmo.indices, m.quad_indices, m.screen_quad, m.speaking_marker.texture,
                       m.speaking_marker.vertices})
    EXPECT_NE(h, no_gpu_handle);
  EXPECT_EQ(m.globe.vertex_count, 1225);
  EXPECT_EQ(m.globe.index_count, 6912);
  EXPECT_EQ(m.sky_dome.index_count, 2304);
  EXPECT_EQ(m.cloud_cone.vertex_count, 144);
  EXPECT_EQ(m.moon.index_count, 6912);
  EXPECT_EQ(m.stars.vertex_count, 5000 * 6);
  EXPECT_EQ(m.move_gizmo.index_count, 144);
  EXPECT_EQ(cloud_layer_parameters[1][1].cells, 32);
  EXPECT_EQ(cloud_layer_parameters[0][0].cells, 8);
  // Sky dome, cloud cone, sun, moon (by its index count) and stars; the sun, moon and star textures.
  EXPECT_EQ(mesh_statistics().mesh_vertices - vertices_before, 2304u + 144u + 6u + 6912u + 30000u);
  // Only the sky's meshes and textures are expected in the sums. The globe, the gizmos and the
  // ground texture are made by the same steps, and counting one of them would break the exact
  // match.
  EXPECT_EQ(mesh_statistics().texture_pixels - pixels_before, 650u * 649u + 512u * 256u + 32u * 32u);
  const builtin_body& full = builtin_body_record(0);
  const builtin_body& second = builtin_body_record(1);
  EXPECT_EQ(full.joint_count, 159u);
  EXPECT_EQ(second.joint_count, 159u);
  for (int32_t entry : {0, 1, 5, 10}) {
    EXPECT_NE(full.parts[entry].vertices, no_gpu_handle) << entry;
    EXPECT_GT(full.parts[entry].index_count, 0) << entry;
  }
  // An entry without a mesh keeps the null handle; not every part of a body is filled.
  EXPECT_EQ(full.parts[2].vertices, no_gpu_handle);
  EXPECT_NE(second.parts[0].vertices, no_gpu_handle);
}

// Decoding needs no engine, so none is started here.
TEST_F(builtin_render, EveryBuiltinPictureDecodesAtItsSize) {
  struct row {
    int32_t id;
    uint32_t width, height;
  };
  const row rows[] = {{1100, 512, 256}, {1101, 318, 159}, {1900, 128, 128}, {2010, 650, 649},
                      {2020, 512, 256}, {5510, 32, 32},   {8000, 157, 157}};
  for (const row& r : rows) {
    const rgba_image picture = load_picture_resource(r.id);
    EXPECT_EQ(picture.width, r.width) << r.id;
    EXPECT_EQ(picture.height, r.height) << r.id;
  }
}

// Angles are in radians and a positive pitch looks down: the land is seen with 0.35 from 3 m above
// it, the sky with -0.6.
quat looking(double heading, double pitch, double) {  // the third: no roll
  quat q;
  quat_from_angles(heading, pitch, 0.0, q);
  return q;
}

// The sky at night: the moon high in the south-east, stars, a dark sky.
sky_state night_sky() {
  sky_state s = sky_state_stand_in();
  s.sky_colour = {0.02f, 0.03f, 0.08f};
  s.ambient_colour = {0.02f, 0.02f, 0.04f};
  s.sun_colour = {0, 0, 0};
  std::swap(s.sun_disc_direction, s.moon_disc_direction);
  std::swap(s.sun_orientation, s.moon_orientation);
  s.moon_light_direction = {0.75f, -0.3f, -0.55f};  // from behind the viewer: a nearly full moon
  s.night_brightness = 1.0f;
  s.fog_colour = {0.01f, 0.01f, 0.03f};
  return s;
}

// The globe of the loading view, turned to show a continent, lit from the upper left.
void draw_globe() {
  const builtin_meshes& m = builtin();
  mat4 world;
  quat turn;
  quat_from_angles(2.2, 0.3, 0.0, turn);
  quat_to_mat4(turn, world);
  // The translation is written after quat_to_mat4 has filled the matrix. It puts the globe
  // straight ahead of a camera at the origin with the identity rotation.
  world.m[14] = 170.0f;
  gfx_set_world_matrix(world.m);
  material_record material{};
  for (float& c : material.colour) c = 1.0f;
  material.ambient_on = material.sun_on = 1;
  gfx_set_material(material);
  gfx_set_ambient_light({0.25f, 0.25f, 0.3f});
  gfx_set_sun_light({1.0f, 1.0f, 0.95f}, {0.6f, -0.5f, 0.6f});
  // Without a pick id the globe does not resolve to anything under the pointer.
  gfx_draw_indexed(m.globe.vertices, 0, m.globe.indices, 0, m.globe.index_count, m.globe.textures, no_pick_id);
}

TEST_F(builtin_render, SkyAtNoonEqualsTheReferencePicture) {
  start_with_builtins();
  camera_rotation = looking(3 * 3.14159265 / 4, -0.6, 0);
  drawing_world = true;
  // The frame under way when the flag goes up may already have passed its check of it, so one
  // frame is not enough to be sure the world was drawn.
  wait_frames(2);
  EXPECT_TRUE(matches_golden(frame_picture(), goldens / "sky_noon.png", picture_tolerance));
  drawing_world = false;
}

TEST_F(builtin_render, SkyAtNightWithMoonAndStarsEqualsTheReferencePicture) {
  // Set before the engine starts, while no frame is reading the inputs.
  scene_inputs.sky = night_sky();
  start_with_builtins();
  camera_rotation = looking(3 * 3.14159265 / 4, -0.45, 0);
  drawing_world = true;
  wait_frames(2);
  EXPECT_TRUE(matches_golden(frame_picture(), goldens / "sky_night.png", picture_tolerance));
  drawing_world = false;
}

TEST_F(builtin_render, LoadingGlobeEqualsTheReferencePicture) {
  start_with_builtins();
  camera_rotation = {0, 0, 0, 1};
  {
    std::lock_guard<std::mutex> hold(log_of_render().lock);
    // Replaces the gated world drawing, so drawing_world stays false here. The engine's frames use
    // the same log, hence the lock, which is released before waiting for them.
    log_of_render().draw = draw_globe;
  }
  wait_frames(2);
  EXPECT_TRUE(matches_golden(frame_picture(), goldens / "loading_globe.png", picture_tolerance));
}

// Land areas around area (10, 10): a row of five and one behind the
// camera; an open area without domain to the east (64 repeats).
void land_areas(std::vector<area_view>& out) {
  // The row lies at z 11, ahead of the camera's area at z 10; for x = 8 the number is 8 + 256 x 11
  // = 2824.
  out.clear();
  for (int x = 8; x <= 12; ++x) out.push_back({uint16_t(x + 256 * 11), 0, 3});
  out.push_back({uint16_t(10 + 256 * 10), 0, 3});
  out.push_back({uint16_t(11 + 256 * 10), 1, 0});
}

// Sets the area table, the camera's area and level, and its position and rotation in one go. It
// only assigns state, so it is called before the engine starts.
void look_at_the_land(int8_t level, float height, double pitch) {
  area_table_source table;
  table.read_areas = land_areas;
  table.current_area = [] { return uint16_t(10 + 256 * 10); };
  set_area_table_source(table);
  // Must name the same area as current_area above, since the camera position below is relative to
  // it.
  scene_inputs.camera_area[0] = scene_inputs.camera_area[1] = 10;
  scene_inputs.camera_level = level;
  // An area is 65536 mm wide, so x is its middle and z leaves 13536 mm to the northern edge.
  camera_position = {32768, height, 52000};
  camera_rotation = looking(0.35, pitch, 0);
}

TEST_F(builtin_render, LandAboveGroundEqualsTheReferencePicture) {
  look_at_the_land(0, 3000, 0.35);
  start_with_builtins();
  drawing_world = true;
  wait_frames(3);
  EXPECT_TRUE(matches_golden(frame_picture(), goldens / "land_above.png", picture_tolerance));
  drawing_world = false;
}

void look_at_the_boxes() {
  // Comes first because it installs land_areas as the table; the table set below then replaces it,
  // while the camera stays.
  look_at_the_land(0, 3000, 0.35);
  area_table_source table;
  table.read_areas = box_areas;
  table.current_area = [] { return uint16_t(10 + 256 * 10); };
  set_area_table_source(table);
  area_object_source objects;
  objects.read_slot = read_box_slot;
  set_area_object_source(objects);
  const uint16_t here = 10 + 256 * 10, north = 10 + 256 * 11;
  // The order fixes the numbers: red 0, green 1, blue 2, yellow 3, glass 4. The pick test and the
  // rope depend on them.
  add_box(here, 34000, 60000, 0xFF2020E0u);   // red
  add_box(north, 30000, 2000, 0xFF20E020u);   // green
  add_box(north, 38000, 6000, 0xFFE02020u);   // blue
  add_box(north, 34000, 14000, 0xFF20E0E0u);  // yellow
  // From the camera at x 32768, z 52000 the glass is 3232 mm to the side at 12000 ahead, and the
  // blue box 5232 at 19536 (its z of 6000 plus one area). Both ratios are about 0.27, so they
  // share a line of sight.
  add_box(here, 36000, 64000, 0x80FFC040u);   // light blue glass in front of the blue box
}

TEST_F(builtin_render, ColouredBoxesStandOnTheLand) {
  look_at_the_boxes();
  start_with_builtins();
  // Before drawing_world goes up, or read_box_slot would hand out boxes with a null vertex buffer.
  on_render_thread(make_scripted_boxes);
  drawing_world = true;
  wait_frames(3);
  EXPECT_TRUE(matches_golden(frame_picture(), goldens / "boxes_on_land.png", picture_tolerance));
  drawing_world = false;
}

TEST_F(builtin_render, TheIdsUnderPixelsResolveToTheBoxesTheLandAndTheSky) {
  look_at_the_boxes();
  start_with_builtins();
  on_render_thread(make_scripted_boxes);
  drawing_world = true;
  wait_frames(3);
  struct row {
    int32_t x, y;
    uint8_t kind;
    uint16_t object_number;  // kind 3
  };
  // Pixels count from the upper left: the sky rows have y 5 and the land rows 150 and more. The
  // glass, number 4, is expected nowhere.
  const row rows[] = {
      {120, 70, pick_area_object, 0},  // red
      {100, 95, pick_area_object, 0},  // red, lower
      {28, 45, pick_area_object, 1},   // green
      {88, 27, pick_area_object, 3},   // yellow
      {138, 26, pick_area_object, 2},  // blue: the id behind the glass is the blue box's
      {140, 60, pick_area_object, 0},  // red, right edge
      {200, 150, pick_land, 0},
      {40, 160, pick_land, 0},
      {300, 5, pick_sky, 0},
      {10, 5, pick_sky, 0},
  };
  for (const row& r : rows) {
    pick_entry e;
    bool found = false;
    // Reading the id and resolving it happen in one job on the render thread, so both refer to the
    // same frame's lists.
    on_render_thread([&] { found = resolve_pick_id(gfx_read_object_id(r.x, r.y), e); });
    // An assertion, because the entry's bytes are worth checking only when the id was found.
    ASSERT_TRUE(found) << r.x << "," << r.y;
    EXPECT_EQ(e.bytes[0], r.kind) << r.x << "," << r.y;
    if (r.kind != pick_area_object) continue;
    EXPECT_EQ(e.bytes[1], 0) << "part index";
    // Bytes 4 and 5 hold the area and bytes 6 and 7 the slot number, both little-endian. The
    // yellow box gives 3 and 2826.
    EXPECT_EQ(get_u16le(&e.bytes[6]), r.object_number) << r.x << "," << r.y;
    EXPECT_EQ(get_u16le(&e.bytes[4]), boxes[r.object_number].area);
  }
  drawing_world = false;
}

TEST_F(builtin_render, LandSeenFromBelowGroundFacesDown) {
  // One level down, 3 m under the land: the quads face the camera from above.
  look_at_the_land(-1, 65536 - 3000, -0.35);
  // Levels are 65536 mm apart, so the height of 62536 on level -1 lies 3000 below the ground of
  // level 0. The negative pitch looks up at it.
  start_with_builtins();
  drawing_world = true;
  wait_frames(3);
  EXPECT_TRUE(matches_golden(frame_picture(), goldens / "land_below.png", picture_tolerance));
  drawing_world = false;
}

// A fountain behind the glass box: 20 particles every 100 ms for 2 s of
// 33 ms frames (the frame clock counts the pass's frames), then held.
std::atomic<uint32_t> particle_frames{0};
// The emitter is given a pointer into these bytes, so they live outside start_fountain.
definition_bytes fountain_definition;

void start_fountain() {
  definition_bytes& d = fountain_definition;
  d = definition_bytes{};
  namespace sa = particle_stage_at;
  d.i32(particle_at::nb_particles, 20).i32(particle_at::pause, 100);
  d.b[particle_at::sort] = 1;
  d.b[particle_at::ambiant] = 1;
  d.floats(particle_at::direction_angle, {0, 360}).floats(particle_at::height_angle, {70, 85});
  d.floats(particle_at::box, {-100, 0, -100, 100, 0, 100});
  d.stage_i32(0, sa::durations, 1500, 2000);
  d.stage_floats(0, sa::begin_speed, {5000, 6000}).stage_floats(0, sa::end_speed, {4000, 5000});
  // Least and greatest acceleration are the same vector, 9810 mm/s2 downwards, so the spread of
  // the fountain comes from the angles, speeds and lifetimes alone.
  d.stage_floats(0, sa::begin_acceleration, {0, -9810, 0, 0, -9810, 0});
  d.stage_floats(0, sa::end_acceleration, {0, -9810, 0, 0, -9810, 0});
  d.stage_floats(0, sa::begin_size, {150, 150, 200, 200}).stage_floats(0, sa::end_size, {300, 300, 400, 400});
  d.stage_u32(0, sa::begin_color, 0xC04080FF, 0xE060A0FF).stage_u32(0, sa::end_color, 0x10FFFFFF, 0x10FFFFFF);
  particle_frames = 0;
  // A fixed seed makes the random draws repeat, without which no reference picture could match.
  seed_particle_random(2026);
  particle_pass_source s;
  s.camera = [](particle_camera& out) {
    out.position = {camera_position.x, camera_position.y, camera_position.z, 10, 10, 0};
    out.orientation = camera_rotation;
    quat_to_mat3(camera_rotation, out.rotation);
    return true;
  };
  s.clock = [](particle_clock& out) {
    // The counter keeps rising while the time stops at frame 61: 61 x 33 = 2013 ms after the
    // start. Time follows frames and not the wall clock, so a slow machine gets the same picture.
    const uint32_t frame = std::min<uint32_t>(particle_frames++, 61);
    out = {100000 + 33 * frame, 0};
  };
  set_particle_pass_source(s);
  particle_placement at;
  // The z of 67000 reaches 1464 mm past the area's edge although the area stays (10, 10). The
  // fountain thus stands between the glass, whose back is at 65000, and the blue box, whose front
  // is at 70536.
  at.translation = {36500, 0, 67000};
  at.area[0] = at.area[1] = 10;
  add_drawn_emitter(500, 0, at, fountain_definition.data());
}

TEST_F(builtin_render, FountainBehindTheGlassIsSortedWithIt) {
  look_at_the_boxes();
  start_fountain();
  start_with_builtins();
  on_render_thread(make_scripted_boxes);
  // The loop below waits for 64 clock reads. Reads 0 to 61 advance the time, so by then at least
  // two frames have run with it held.
  drawing_world = true;
  while (particle_frames < 64) wait_frames(1);
  wait_frames(2);
  EXPECT_TRUE(matches_golden(frame_picture(), goldens / "fountain_behind_glass.png", picture_tolerance));
  drawing_world = false;
}

// A rope of 10 m from the top of the red box to the top of the green one,
// 8.5 m away: it sags between them.
definition_bytes rope_definition;

void start_rope() {
  definition_bytes& d = rope_definition;
  d = definition_bytes{};
  namespace sa = particle_stage_at;
  // The leash names the green box by its object id, 100 + 1. Mesh number 1 has to reach the hook
  // as part 0, the only part it answers for.
  d.i32(particle_at::nb_particles, 1).i32(particle_at::leash_id, 101).i32(particle_at::leash_mesh_nr, 1);
  // In metres, unlike the positions, which are in mm.
  d.f32(particle_at::leash_length, 10);
  d.b[particle_at::ambiant] = 1;
  d.stage_floats(0, sa::begin_size, {300, 300, 300, 300}).stage_floats(0, sa::end_size, {300, 300, 300, 300});
  d.stage_u32(0, sa::begin_color, 0xFF103060, 0xFF103060).stage_u32(0, sa::end_color, 0xFF103060, 0xFF103060);
  particle_pass_source s;
  s.camera = [](particle_camera& out) {
    out.position = {camera_position.x, camera_position.y, camera_position.z, 10, 10, 0};
    out.orientation = camera_rotation;
    quat_to_mat3(camera_rotation, out.rotation);
    return true;
  };
  set_particle_pass_source(s);
  particle_scene_hooks scene;
  scene.leash_target = [](int32_t id, int32_t part, local_position& out) {
    if (id != 101 || part != 0) return false;
    // The top of the green box, 2 x box_half high. From the red box it is 4000 mm away in x and
    // 65536 + 2000 - 60000 = 7536 in z, a distance of 8532, which leaves about 1.5 m of the rope
    // for the sag.
    out = {30000, 2000, 2000, 10, 11, 0};
    return true;
  };
  set_particle_scene_hooks(scene);
  particle_placement at;
  at.translation = {34000, 2000, 60000};
  at.area[0] = at.area[1] = 10;
  // Object 100 is the red box, and the translation above is the middle of its top.
  add_drawn_emitter(100, 0, at, rope_definition.data());
}

TEST_F(builtin_render, RopeBetweenTwoBoxes) {
  look_at_the_boxes();
  start_rope();
  start_with_builtins();
  on_render_thread(make_scripted_boxes);
  drawing_world = true;
  wait_frames(3);
  EXPECT_TRUE(matches_golden(frame_picture(), goldens / "rope_between_boxes.png", picture_tolerance));
  drawing_world = false;
  // TearDown leaves these hooks alone, so the test removes its own.
  set_particle_scene_hooks({});
}

}  // namespace
}  // namespace tavrin::test
