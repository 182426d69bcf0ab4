// The render flags the passes set under the ray-traced renderer, traced for
// real: each row draws a small scene twice, once with the branch's flags at
// work and once without them (the control), and checks what the flags
// change in the traced id or colour image:
// - the area walk: an area wholly outside the view is drawn with flag 4:
//   its objects have no id, yet a mirror shows them;
// - the object walk's part flags: a surface that cuts the land (0x10)
//   vanishes where the view continues into a deferred part (0x40) below it;
// - a draw with render flag 2 is neither traced nor rasterised, and the
//   draw after it still reads its own records;
// - the particle pass draws its batches at once, not through the
//   translucent list, and they show in the picture;
// - an avatar inside the view box is rasterised (its ids show); one outside
//   it is drawn with flag 4: no id, yet a mirror shows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "graphics/passes/avatar_pass.h"
#include "graphics/passes/avatar_source.h"
#include "graphics/passes/draw_statistics.h"
#include "graphics/passes/particle_emitter.h"
#include "graphics/passes/particle_pass.h"
#include "graphics/passes/particle_random.h"
#include "tests/graphics/passes/particle_definition_bytes.h"
#include "tests/graphics/rt/passes/traced_scene.h"

namespace tavrin::test {
namespace {

constexpr uint16_t part_cuts_land_flag = 0x40, part_deferred_1_flag = 0x20;

struct traced_result {
  rgba_image picture;
  std::vector<uint32_t> ids;       // raw ids
  std::vector<int32_t> objects;    // box numbers (traced_scene::object_image)
  draw_statistics statistics;      // of the last frame's main pass
};

// What the rows' scenes need besides the boxes.
struct row_world {
  uint32_t flag_2_draws = 0;  // draws of the extra cubes
  bool fountain = false;
  bool avatar = false;
  vec3 avatar_at{};
  float avatar_scale = 1;
  draw_statistics statistics;
  gpu_handle avatar_vertices = 0, avatar_indices = 0, avatar_bones = 0, red_skin = 0;
  avatar_frame frame;
  avatar_record record;
  std::atomic<uint32_t> particle_frames{0};
  definition_bytes fountain_definition;
};

row_world& rows() {
  static row_world r;
  return r;
}

constexpr uint32_t hidden_cube_id = 0x7001, after_cube_id = 0x7002;

// The mirror of the reference picture: left of the red box, showing what stands behind the camera.
void add_mirror() {
  add_box({.area = area_here, .x = 31576, .z = 57880, .size = {1.0f, 1.2f, 0.05f}, .yaw = -0.09f,
           .colour = 0xFFFFFFFFu, .metallic = 1, .smoothness = 1, .lift = 1500});
}

void add_red_box() { add_box({.area = area_here, .x = 34000, .z = 60000, .colour = 0xFF2020E0u}); }

// Two cubes drawn straight through the front end after the schedule: a
// yellow one before the red box (render flag 2 when flagged) and a green
// one to its right.
void draw_extra_cubes(bool flag_2) {
  material_record m{};
  m.colour[0] = m.colour[1] = 1;
  m.colour[3] = 1;
  m.ambient_on = m.sun_on = 1;
  mat4 at;
  mat4_identity(at);
  at.m[0] = at.m[5] = at.m[10] = 0.6f;
  at.m[12] = 33500;
  at.m[13] = 1200;
  at.m[14] = 57000;
  gfx_set_world_matrix(at.m);
  gfx_set_material(m);
  if (flag_2) gfx_set_render_flags(2);
  gfx_draw(world().cube, 0, 36, texture_set{}, hidden_cube_id);
  m.colour[0] = 0;
  at.m[12] = 37500;
  gfx_set_world_matrix(at.m);
  gfx_set_material(m);
  gfx_draw(world().cube, 0, 36, texture_set{}, after_cube_id);
}

// A fountain of 20 particles every 100 ms beside the red box; the frame
// clock counts the pass's frames of 33 ms, held after 2 s.
void start_fountain() {
  row_world& r = rows();
  definition_bytes& d = r.fountain_definition;
  d = definition_bytes{};
  namespace sa = particle_stage_at;
  d.i32(particle_at::nb_particles, 20).i32(particle_at::pause, 100);
  d.b[particle_at::sort] = 1;
  d.b[particle_at::ambiant] = 1;
  d.floats(particle_at::direction_angle, {0, 360}).floats(particle_at::height_angle, {70, 85});
  d.floats(particle_at::box, {-100, 0, -100, 100, 0, 100});
  d.stage_i32(0, sa::durations, 1500, 2000);
  d.stage_floats(0, sa::begin_speed, {5000, 6000}).stage_floats(0, sa::end_speed, {4000, 5000});
  d.stage_floats(0, sa::begin_acceleration, {0, -9810, 0, 0, -9810, 0});
  d.stage_floats(0, sa::end_acceleration, {0, -9810, 0, 0, -9810, 0});
  d.stage_floats(0, sa::begin_size, {250, 250, 300, 300}).stage_floats(0, sa::end_size, {400, 400, 500, 500});
  d.stage_u32(0, sa::begin_color, 0xF04080FF, 0xF060A0FF).stage_u32(0, sa::end_color, 0x80FFFFFF, 0x80FFFFFF);
  r.particle_frames = 0;
  seed_particle_random(2026);
  particle_pass_source s;
  s.camera = [](particle_camera& out) {
    const traced_world& w = world();
    out.position = {w.camera_position.x, w.camera_position.y, w.camera_position.z, 10, 10, 0};
    out.orientation = w.camera_rotation;
    quat_to_mat3(w.camera_rotation, out.rotation);
    return true;
  };
  s.clock = [](particle_clock& out) {
    const uint32_t frame = std::min<uint32_t>(rows().particle_frames++, 61);
    out = {100000 + 33 * frame, 0};
  };
  set_particle_pass_source(s);
  particle_placement at;
  at.translation = {36500, 0, 59000};
  at.area[0] = at.area[1] = 10;
  add_drawn_emitter(500, 0, at, d.data());
}

// An avatar of one body part: a skinned box of `scale` x (1 x 2 x 1 m) on
// bone 0 with a red skin.
void make_avatar() {
  row_world& r = rows();
  std::vector<vertex_skinned> body;
  std::vector<uint32_t> indices;
  for (const vertex_static& s : cube_vertices()) {
    vertex_skinned v{};
    v.position[0] = s.position[0] * 0.5f * r.avatar_scale;
    v.position[1] = (s.position[1] + box_half) * r.avatar_scale;
    v.position[2] = s.position[2] * 0.5f * r.avatar_scale;
    std::copy(std::begin(s.normal), std::end(s.normal), v.normal);
    v.tangent[0] = 1;
    v.weights[0] = 1;
    indices.push_back(uint32_t(body.size()));
    body.push_back(v);
  }
  r.avatar_vertices = gfx_create_land_buffer(int32_t(body.size()), body.data());
  r.avatar_indices = gfx_create_index_buffer(int32_t(indices.size()), indices.data(), false);
  r.avatar_bones = gfx_create_bone_buffer(1);
  mat4 identity;
  mat4_identity(identity);
  gfx_update_bone_buffer(r.avatar_bones, 1, identity.m);
  rgba_image red;
  red.width = red.height = 1;
  red.pixels = {230, 30, 30, 255};
  r.red_skin = gfx_create_texture(red, false, false, false);
  avatar_record& a = r.record;
  a = avatar_record{};
  a.session = 9;
  a.bones = r.avatar_bones;
  a.skin = r.red_skin;
  mat4_identity(a.world);
  a.world.m[12] = r.avatar_at.x;
  a.world.m[13] = r.avatar_at.y;
  a.world.m[14] = r.avatar_at.z;
  a.body[0] = {true, int32_t(indices.size()), r.avatar_vertices, r.avatar_indices};
  r.frame = avatar_frame{};
  r.frame.ray_traced = true;
  r.frame.list = {&a};
  r.frame.table_count = 1;
  avatar_source s;
  s.frame = []() -> avatar_frame& { return rows().frame; };
  set_avatar_source(s);
}

void release_row_resources() {
  row_world& r = rows();
  if (!r.red_skin) return;
  gfx_release_resource_b(r.avatar_vertices);
  gfx_release_resource_c(r.avatar_indices);
  gfx_release_resource(r.avatar_bones);
  gfx_release_texture(r.red_skin);
  r.avatar_vertices = r.avatar_indices = r.avatar_bones = r.red_skin = 0;
}

struct branch_row {
  const char* name;
  // The scene; `flagged` false is the control without the branch's flags.
  void (*build)(bool flagged);
  void (*check)(const traced_result& flagged, const traced_result& control);
};

size_t count_objects(const traced_result& r, int32_t number) {
  return size_t(std::count(r.objects.begin(), r.objects.end(), number));
}

bool magenta(const uint8_t* p) { return p[0] > 100 && p[2] > 100 && p[0] > p[1] + 50 && p[2] > p[1] + 50; }

size_t magenta_in(const traced_result& r, int32_t object) {
  size_t n = 0;
  for (size_t i = 0; i < r.objects.size(); ++i) n += r.objects[i] == object && magenta(&r.picture.pixels[i * 4]);
  return n;
}

size_t count_ids(const traced_result& r, uint32_t id) { return size_t(std::count(r.ids.begin(), r.ids.end(), id)); }

// Pixels (inside `mask`, when given) whose colour differs by more than 24 in a channel.
size_t differing_pixels(const traced_result& a, const traced_result& b, const std::vector<bool>* mask = nullptr) {
  size_t n = 0;
  for (size_t i = 0; i * 4 < a.picture.pixels.size(); ++i) {
    if (mask && !(*mask)[i]) continue;
    bool differs = false;
    for (size_t c = 0; c < 3; ++c)
      differs |= std::abs(int(a.picture.pixels[i * 4 + c]) - int(b.picture.pixels[i * 4 + c])) > 24;
    n += differs;
  }
  return n;
}

const branch_row branch_rows[] = {
    {"an area out of view is traced with flag 4 and shows in a mirror",
     [](bool flagged) {
       // A level camera facing a mirror 8 m north; a magenta tower of 12 x 20 x 12 m
       // 218 m behind it, in an area whose whole box lies behind the camera.
       world().camera_rotation = looking(0, 0);
       world().camera_position = {32768, 3000, 52000};
       world().areas.push_back({uint16_t(10 + 256 * 7), 0, 3});
       add_box({.area = area_here, .x = 32768, .z = 60000, .size = {1.5f, 1.2f, 0.05f}, .colour = 0xFFFFFFFFu,
                .metallic = 1, .smoothness = 1, .lift = 1800});
       if (flagged)
         add_box({.area = uint16_t(10 + 256 * 7), .x = 32768, .z = 30000, .size = {6, 10, 6}, .colour = 0xFFE020E0u});
     },
     [](const traced_result& flagged, const traced_result& control) {
       EXPECT_EQ(count_objects(flagged, 1), 0u) << "not rasterised: the tower has no id";
       EXPECT_GT(count_objects(flagged, 0), 2000u);
       EXPECT_EQ(flagged.objects, control.objects);
       EXPECT_EQ(magenta_in(control, 0), 0u);
       EXPECT_GT(magenta_in(flagged, 0), 20u) << "the mirror shows the tower";
     }},
    {"a surface cutting the land vanishes over a deferred part",
     [](bool flagged) {
       // A red box under a blue slab of 6 x 6 m just above it, seen from 12 m up.
       world().camera_position = {34000, 12000, 52000};
       world().camera_rotation = looking(0, 0.9);
       add_box({.area = area_here, .x = 34000, .z = 60000, .colour = 0xFF2020E0u,
                .part_flags = uint16_t(flagged ? part_deferred_1_flag : 0)});
       add_box({.area = area_here, .x = 34000, .z = 60000, .size = {3, 0.02f, 3}, .colour = 0xFFE02020u,
                .part_flags = uint16_t(flagged ? part_cuts_land_flag : 0), .lift = 2050});
     },
     [](const traced_result& flagged, const traced_result& control) {
       EXPECT_EQ(count_objects(control, 0), 0u) << "the opaque slab covers the box";
       EXPECT_GT(count_objects(control, 1), 2000u);
       EXPECT_GT(count_objects(flagged, 0), 500u) << "the slab vanishes where the box lies below it";
       EXPECT_GT(count_objects(flagged, 1), 200u) << "and shows elsewhere";
       EXPECT_EQ(count_objects(flagged, 0) + count_objects(flagged, 1),
                 count_objects(control, 0) + count_objects(control, 1));
     }},
    {"a draw with render flag 2 is not traced and the next draw keeps its records",
     [](bool flagged) {
       add_red_box();
       rows().flag_2_draws = flagged ? 2 : 1;
     },
     [](const traced_result& flagged, const traced_result& control) {
       EXPECT_GT(count_ids(control, hidden_cube_id), 300u);
       EXPECT_EQ(count_ids(flagged, hidden_cube_id), 0u) << "not rasterised";
       EXPECT_GT(count_objects(flagged, 0), count_objects(control, 0) + 300) << "the red box shows behind it";
       EXPECT_EQ(count_ids(flagged, after_cube_id), count_ids(control, after_cube_id));
       EXPECT_GT(count_ids(flagged, after_cube_id), 300u);
       // The draw after it is shaded from its own records: green, as in the control.
       std::vector<bool> after(flagged.ids.size());
       for (size_t i = 0; i < after.size(); ++i) after[i] = flagged.ids[i] == after_cube_id;
       EXPECT_EQ(differing_pixels(flagged, control, &after), 0u);
       size_t green = 0;
       for (size_t i = 0; i < after.size(); ++i)
         if (after[i]) green += flagged.picture.pixels[i * 4 + 1] > 2 * flagged.picture.pixels[i * 4];
       EXPECT_GT(green, count_ids(flagged, after_cube_id) * 9 / 10);
     }},
    {"particle batches are drawn at once and show",
     [](bool flagged) {
       add_red_box();
       rows().fountain = flagged;
     },
     [](const traced_result& flagged, const traced_result& control) {
       EXPECT_EQ(flagged.statistics.translucent_draws, 0u) << "no batch goes through the translucent list";
       EXPECT_GT(flagged.statistics.draw_calls, control.statistics.draw_calls) << "the batches are draws";
       EXPECT_GT(differing_pixels(flagged, control), 100u) << "the particles show";
     }},
    {"an avatar inside the view box is rasterised",
     [](bool flagged) {
       add_red_box();
       rows().avatar = flagged;
       rows().avatar_at = {32000, 0, 57000};
       rows().avatar_scale = 1;
     },
     [](const traced_result& flagged, const traced_result& control) {
       const size_t avatar_ids = count_objects(flagged, -4);
       EXPECT_GT(avatar_ids, 300u);
       EXPECT_EQ(count_objects(control, -4), 0u);
       EXPECT_GT(differing_pixels(flagged, control), avatar_ids * 9 / 10);
     }},
    {"an avatar outside the view box is traced with flag 4 and shows in a mirror",
     [](bool flagged) {
       add_mirror();
       // A giant of 5 x 10 x 5 m 110 m behind the camera, so far that its
       // view box of 74 m lies wholly behind the camera.
       rows().avatar = flagged;
       rows().avatar_at = {29606, 0, -58000};
       rows().avatar_scale = 5;
     },
     [](const traced_result& flagged, const traced_result& control) {
       EXPECT_EQ(count_objects(flagged, -4), 0u) << "not rasterised: no id of its own";
       EXPECT_EQ(flagged.objects, control.objects) << "nothing hidden by it";
       std::vector<bool> in_mirror(flagged.objects.size());
       for (size_t i = 0; i < in_mirror.size(); ++i) in_mirror[i] = flagged.objects[i] == 0;
       const size_t mirror = size_t(std::count(in_mirror.begin(), in_mirror.end(), true));
       ASSERT_GT(mirror, 1000u);
       size_t red = 0;
       for (size_t i = 0; i < in_mirror.size(); ++i) {
         const uint8_t* p = &flagged.picture.pixels[i * 4];
         if (in_mirror[i]) red += p[0] > 100 && p[0] > p[1] + 50 && p[0] > p[2] + 50;
       }
       EXPECT_GT(red, 20u) << "the mirror shows the red avatar";
       EXPECT_GE(differing_pixels(flagged, control, &in_mirror), red);
       EXPECT_EQ(differing_pixels(flagged, control), differing_pixels(flagged, control, &in_mirror))
           << "only the mirror changes";
     }},
};

class traced_branches : public traced_scene, public ::testing::WithParamInterface<size_t> {
 protected:
  void TearDown() override {
    stop_traced(release_row_resources);
    forget_row_sources();
    traced_scene::TearDown();
  }

  static void forget_row_sources() {
    set_avatar_source({});
    set_particle_pass_source({});
    particle_emitters() = particle_emitter_list{};
  }

  traced_result trace(bool flagged) {
    traced_world& w = world();
    row_world& r = rows();
    r.flag_2_draws = 0;
    r.fountain = r.avatar = false;
    w.boxes.clear();
    w.areas = {{area_here, 0, 3}, {area_north, 0, 3}};
    w.camera_position = {32768, 3000, 52000};
    w.camera_rotation = looking(0.35, 0.35);
    branch_rows[GetParam()].build(flagged);
    if (r.fountain) start_fountain();
    w.extra_draw = [] {
      row_world& rw = rows();
      if (rw.flag_2_draws) draw_extra_cubes(rw.flag_2_draws == 2);
      rw.statistics = frame_draw_statistics();
    };
    w.avatars_drawn = r.avatar;
    w.after_init = r.avatar ? make_avatar : nullptr;
    start_traced();
    if (r.fountain)
      while (r.particle_frames < 64) wait_traced(1);
    wait_traced(2);
    traced_result out;
    // The scene stands still now: every frame gives the same picture, ids and statistics.
    out.picture = traced_picture();
    out.ids = id_image();
    out.objects = object_image();
    on_render_thread([&] { out.statistics = rows().statistics; });
    stop_traced(release_row_resources);
    forget_row_sources();
    return out;
  }
};

TEST_P(traced_branches, change_what_is_traced) {
  const traced_result flagged = trace(true);
  const traced_result control = trace(false);
  ASSERT_EQ(flagged.picture.pixels.size(), size_t(width) * height * 4);
  ASSERT_EQ(control.picture.pixels.size(), size_t(width) * height * 4);
  branch_rows[GetParam()].check(flagged, control);
}

std::string row_name(const ::testing::TestParamInfo<size_t>& info) {
  std::string name = branch_rows[info.param].name;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name.substr(0, 60);
}

INSTANTIATE_TEST_SUITE_P(Passes, traced_branches, ::testing::Range(size_t(0), std::size(branch_rows)), row_name);

}  // namespace
}  // namespace tavrin::test
