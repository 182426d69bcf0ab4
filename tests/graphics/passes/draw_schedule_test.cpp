/*
 * Checks which calls the drawing passes make, in which order and with which values, by putting a
 * recording table in place of the front end. The fixture installs that table and an input source
 * that copies the inputs variable; a test changes inputs, runs a whole schedule or a single pass,
 * and compares what rec holds. The statistics, the pick lists, the main pass flag and the frame's
 * lights are shared state outside rec, so the tests set or reset them where they matter. The last
 * tests also cover the conversions of fog and table lights, which need no front end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "graphics/passes/draw_schedule.h"
#include "graphics/passes/draw_statistics.h"
#include "graphics/passes/light_selection.h"
#include "graphics/passes/pass_calls.h"
#include "graphics/passes/pick_lists.h"
#include "graphics/passes/shadow_matrix.h"
#include "graphics/passes/sky_passes.h"

namespace tavrin {
namespace {

// A front end that records what the passes ask of it.
struct recording {
  // Order matters here: the schedule tests compare the whole list, so a new recorded call in a
  // pass changes their expected lists.
  std::vector<std::string> calls;
  std::vector<uint32_t> draw_ids;
  bool ray_traced = false;
  fog_values fog{};
  vec3 ambient, sun_colour, sun_direction;
  material_record last_material{};
  std::vector<shader_light> lights;
  uint8_t block[48]{};
};
recording rec;

std::string on_off(bool a, bool b) { return std::string("(") + (a ? "1" : "0") + "," + (b ? "1" : "0") + ")"; }

// Entries not assigned here stay empty, so a pass that begins to use another call needs an entry
// in this table.
pass_calls recording_calls() {
  pass_calls c{};
  c.set_shadow_matrices = [](const float m[16]) {
    // Tells the two uploads of a frame apart: sixteen zeros against a real matrix.
    bool zero = true;
    for (int i = 0; i < 16; ++i) zero = zero && m[i] == 0;
    rec.calls.push_back(zero ? "shadow_matrices(zero)" : "shadow_matrices(frame)");
  };
  c.set_depth_state = [](bool t, bool w) { rec.calls.push_back("depth" + on_off(t, w)); };
  c.set_depth_state_high = [](bool e, bool i) { rec.calls.push_back("stencil" + on_off(e, i)); };
  c.clear_stencil = [] { rec.calls.push_back("clear_stencil"); };
  c.set_fog = [](float s, float e, const vec3& colour, float x) {
    rec.fog = {s, e, colour, x};
    rec.calls.push_back("fog");
  };
  // Material, world matrix, ambient and sun light add nothing to calls, so the expected lists do
  // not mention them; tests read the last values instead.
  c.set_material = [](const material_record& m) { rec.last_material = m; };
  c.set_world_matrix = [](const float*) {};
  c.set_blend_mode = [](int32_t mode) { rec.calls.push_back("blend(" + std::to_string(mode) + ")"); };
  c.set_ambient_light = [](const vec3& colour) { rec.ambient = colour; };
  c.set_sun_light = [](const vec3& colour, const vec3& direction) {
    rec.sun_colour = colour;
    rec.sun_direction = direction;
  };
  c.set_lights = [](int32_t count, const shader_light* lights) {
    // Copies the lights, so the tests do not depend on the caller's array after the call.
    rec.lights.assign(lights, lights + count);
    rec.calls.push_back("lights(" + std::to_string(count) + ")");
  };
  c.set_renderer_block = [](const uint8_t* block) {
    std::copy(block, block + 48, rec.block);
    rec.calls.push_back("renderer_block");
  };
  c.draw = [](gpu_handle, int32_t, int32_t, const texture_set&, uint32_t id) {
    rec.draw_ids.push_back(id);
    rec.calls.push_back("draw");
  };
  c.draw_indexed = [](gpu_handle, int32_t, gpu_handle, int32_t, int32_t, const texture_set&, uint32_t id) {
    rec.draw_ids.push_back(id);
    rec.calls.push_back("draw_indexed");
  };
  c.uses_ray_tracing = [] { return rec.ray_traced; };
  c.step = [](const char* name) { rec.calls.push_back(name); };
  c.pixel_factor = [] { return 0.0f; };
  c.set_uv_transform = [](const float*) { rec.calls.push_back("uv"); };
  return c;
}

frame_inputs inputs;

struct schedule_fixture : ::testing::Test {
  void SetUp() override {
    rec = recording{};
    inputs = frame_inputs{};
    inputs.sky = sky_state_stand_in();
    set_pass_calls(recording_calls());
    frame_input_sources s;
    s.read_inputs = [](frame_inputs& out) { out = inputs; };
    set_frame_input_sources(s);
    // Pick lists and shader lights outlive a test, so each one begins with empty lists and a newly
    // rotated frame.
    reset_pick_lists();
    render_frame_list_rotate();
    frame_shader_lights().clear();
  }
  void TearDown() override {
    set_pass_calls(front_end_pass_calls());
    set_frame_input_sources({});
    frame_shader_lights().clear();
  }
};

// The sky at night: the moon and the sun both in view.
void night_sky() {
  // Heights of -0.5 and -0.1 lie well under the limits at which the moon and sun discs disappear.
  inputs.sky.moon_disc_direction = {0, -0.5f, 0.86f};
  inputs.sky.sun_disc_direction = {0, -0.1f, 0.99f};
  inputs.sky.night_brightness = 1;
}

TEST_F(schedule_fixture, TheDrawCallbackInTheWorldRunsItsStepsInOrder) {
  night_sky();
  // An identity matrix is not all zeros, so the second upload is recorded as the frame's matrix.
  mat4_identity(frame_shadow_state().shadow_matrix);
  run_draw({true, true});
  const std::vector<std::string> expected = {
      "shadow_matrices(zero)", "fog", "draw_indexed",            // sky dome
      "depth(0,0)", "stencil(0,1)", "blend(3)", "draw_indexed", "blend(0)",  // moon
      "stencil(1,0)", "blend(3)", "draw", "blend(0)",          // stars
      "stencil(0,0)", "draw",                                  // sun
      "uv" /* cloud layers: none */, "lights(0)", "shadow_matrices(frame)", "depth(1,1)", "clear_stencil",
      /* area objects: no areas */ "draw_avatars",
      "lights(0)" /* land; markers off */,
      "run_3d_sound_step", "depth(1,1)" /* translucent pass */, "depth(0,0)",
      /* no report asked */ "run_mesh_editor_step"};
  EXPECT_EQ(rec.calls, expected);
  EXPECT_EQ(main_pass_flag, 1);
  // The four draws are the dome, the moon, the stars and the sun.
  EXPECT_EQ(frame_draw_statistics().draw_calls, 4u);
  EXPECT_EQ(rec.draw_ids.front(), current_pick_slot().first_id) << "the dome is pickable";
  // The moon, stars and sun are drawn without a pick id; of the sky, only the dome can be picked.
  for (size_t i = 1; i < rec.draw_ids.size(); ++i) EXPECT_EQ(rec.draw_ids[i], no_pick_id);
}

TEST_F(schedule_fixture, OutsideTheWorldOnlyTheLoadingViewAndTheFrameEndRun) {
  // The second flag is true, yet no avatars are drawn, because that step also needs the world. The
  // loading view's draw is recorded but does not enter the statistics.
  run_draw({false, true});
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"lights(0)", "fog", "draw_indexed", "run_mesh_editor_step"}));
  EXPECT_EQ(frame_draw_statistics().draw_calls, 0u);
}

TEST_F(schedule_fixture, TheShadowDrawCountsNothingAndAvatarsFollowTheirCondition) {
  struct row {
    schedule_state state;
    std::vector<std::string> calls;
  };
  const row rows[] = {
      // Area objects (no areas: no calls), avatars, land (its lights).
      {{true, true}, {"draw_avatars", "lights(0)"}},
      {{true, false}, {"lights(0)"}},
      {{false, true}, {}},
  };
  for (const row& r : rows) {
    rec.calls.clear();
    // Set to 1 first, so that the check below proves the shadow draw itself cleared it.
    main_pass_flag = 1;
    run_shadow_draw(r.state);
    EXPECT_EQ(rec.calls, r.calls);
    if (r.state.in_world) {
      EXPECT_EQ(main_pass_flag, 0);
    }
  }
}

TEST_F(schedule_fixture, ShadowPassDrawsTakePickIdsButCountNoStatistic) {
  reset_draw_statistics();
  main_pass_flag = 0;
  // The pick count is compared with its earlier value, while the statistics start from zero. The
  // dome drawn with the flag at 0 takes an id but is not counted, so after the second dome the
  // total is still one draw.
  const uint32_t before = current_pick_slot().count;
  draw_sky_dome();
  EXPECT_EQ(current_pick_slot().count, before + 1);
  EXPECT_EQ(frame_draw_statistics().draw_calls, 0u);
  main_pass_flag = 1;
  draw_sky_dome();
  EXPECT_EQ(frame_draw_statistics().draw_calls, 1u);
  EXPECT_EQ(frame_draw_statistics().vertices, 425u);
}

TEST_F(schedule_fixture, AHiddenSkyDrawsAGreyDomeNoBodiesAndASunWithoutDirection) {
  // Both discs would be in view here, so their absence comes from the hidden sky alone.
  night_sky();
  inputs.sky.sky_hidden = true;
  inputs.sky.hidden_sky_colour = {0.2f, 0.3f, 0.4f};
  run_draw({true, false});
  int draws = 0;
  for (const std::string& c : rec.calls) draws += c == "draw" || c == "draw_indexed";
  // The one draw left is the dome.
  EXPECT_EQ(draws, 1);
  set_sky_lighting();
  EXPECT_EQ(rec.sun_direction.x, 0);
  EXPECT_EQ(rec.sun_direction.y, 0);
  EXPECT_EQ(rec.sun_direction.z, 0);
  EXPECT_EQ(rec.ambient.z, 0.4f);
  rec.calls.clear();
  draw_sky_dome();
  // The grey is in the material; the hidden sky's colour reaches the dome as ambient light.
  EXPECT_EQ(rec.last_material.colour[0], 0.5f);
  EXPECT_EQ(rec.ambient.x, 0.2f);
}

TEST_F(schedule_fixture, MoonAndSunDiscsShowOnlyBelowTheirHeights) {
  struct row {
    float moon_y, sun_y;
    int draws;
  };
  // The moon's limit lies between 0.46 and 0.47 and the sun's between 0.19 and 0.2. The middle
  // rows move one disc at a time past its limit, so each limit is checked separately.
  const row rows[] = {{0.46f, 0.19f, 2}, {0.47f, 0.19f, 1}, {0.46f, 0.2f, 1}, {0.9f, 0.9f, 0}};
  for (const row& r : rows) {
    inputs.sky.moon_disc_direction = {0, r.moon_y, 0};
    inputs.sky.sun_disc_direction = {0, r.sun_y, 0};
    rec.calls.clear();
    draw_moon();
    draw_sun();
    int draws = 0;
    for (const std::string& c : rec.calls) draws += c == "draw" || c == "draw_indexed";
    EXPECT_EQ(draws, r.draws) << r.moon_y << " " << r.sun_y;
  }
}

TEST_F(schedule_fixture, UnderRayTracingTheDomeFillsTheRendererBlockAndNoBodyIsDrawn) {
  night_sky();
  rec.ray_traced = true;
  inputs.sky.sky_colour = {0.5f, 0.25f, 1.0f};
  inputs.sky.sky_alpha = 0.5f;
  run_draw({true, false});
  int draws = 0;
  for (const std::string& c : rec.calls) draws += c == "draw" || c == "draw_indexed";
  EXPECT_EQ(draws, 0);
  float colour[3], half[3];
  uint32_t id;
  // The block holds a colour at byte 0, a second colour at 16 and the pick id at 32. Red is 0.5 x
  // alpha 0.5 = 0.25; the second blue is 1.0 x 0.5 halved again, also 0.25.
  std::memcpy(colour, rec.block, 12);
  std::memcpy(half, rec.block + 16, 12);
  std::memcpy(&id, rec.block + 32, 4);
  EXPECT_EQ(colour[0], 0.25f);
  EXPECT_EQ(half[2], 0.25f);
  EXPECT_EQ(id, current_pick_slot().first_id);
  // With lighting off the whole block is cleared, the pick id included.
  inputs.lighting_on = false;
  draw_sky_dome();
  for (uint8_t b : rec.block) EXPECT_EQ(b, 0);
}

TEST(SkyPasses, FogEndAndExponentFollowDensityAndTheDomainsCustomFog) {
  struct row {
    float density;
    domain_fog environment;
    float end;
    float exponent;
    float red;
  };
  // Density 10 gives 2^21.33, an end at about 2.64 million. With the custom flag, red 51 / 255 =
  // 0.2 scales 0.5 to 0.1, and the byte 0x30 enters as the power 3, giving about 0.39. The last
  // row has the same values without the flag, and they are ignored.
  const row rows[] = {
      {0, {}, 1e11f, 0.3f, 0.5f},
      {10, {}, float(std::exp2(36.0 - 14.666666984558105)), 0.3f, 0.5f},
      {0, {custom_fog_flag, {51, 255, 255}, 0x30}, 1e11f, float(0.1 * std::pow(1.58, 3)), 0.1f},
      {0, {0, {51, 255, 255}, 0x30}, 1e11f, 0.3f, 0.5f},
  };
  for (const row& r : rows) {
    sky_state sky;
    sky.fog_density = r.density;
    sky.fog_colour = {0.5f, 0.5f, 0.5f};
    const fog_values f = frame_fog(sky, r.environment);
    EXPECT_EQ(f.start, 31.25f);
    EXPECT_FLOAT_EQ(f.end, r.end) << r.density;
    EXPECT_FLOAT_EQ(f.exponent, r.exponent);
    EXPECT_FLOAT_EQ(f.colour.x, r.red);
  }
}

TEST(SkyPasses, TableLightsBecomeShaderLights) {
  table_light point;
  point.colour[0] = 255;
  point.colour[1] = 51;
  point.intensity = 255;
  point.range = 4000;
  point.position = {1, 2, 3};
  point.direction = {0, 0, 1};
  shader_light r = to_shader_light(point);
  EXPECT_FLOAT_EQ(r.color[0], 1.0f);
  // Colour bytes are divided by 255: 51 becomes 0.2.
  EXPECT_FLOAT_EQ(r.color[1], 0.2f);
  EXPECT_EQ(r.range, 4000.0f);
  EXPECT_FLOAT_EQ(r.attenuation, 1.0f);
  EXPECT_EQ(r.cone, 0.0f);
  EXPECT_EQ(r.direction[2], 0.0f) << "a point light keeps no direction";
  struct row {
    uint8_t cone;
    double factor;
  };
  // The power is 255 minus the cone byte, so 255 gives 0.1 and 200 gives 0.1 x 1.065248^55, about
  // 3.2. A cone other than 0 also makes the light keep its direction.
  for (const row& c : {row{255, 0.1}, row{1, 0.1 * std::pow(1.065248, 254)}, row{200, 0.1 * std::pow(1.065248, 55)}}) {
    table_light spot = point;
    spot.cone = c.cone;
    r = to_shader_light(spot);
    EXPECT_FLOAT_EQ(r.cone, float(c.factor));
    EXPECT_EQ(r.direction[2], 1.0f);
  }
}

TEST_F(schedule_fixture, TheLightTableIsUploadedNearestFirstUpToTheShadersRoom) {
  // Static, so that the callbacks can use them without capturing.
  static int32_t table_size = 0;
  static uint8_t reset_area[2];
  frame_input_sources s;
  s.read_inputs = [](frame_inputs& out) {
    out = inputs;
    out.camera_area[0] = 7;
    out.camera_area[1] = 9;
  };
  s.read_lights = [](std::vector<table_light>& out) {
    out.assign(size_t(table_size), table_light{});
    // The range carries the light's place in the table, starting at 1, so an uploaded light can be
    // traced back to its entry.
    for (int32_t i = 0; i < table_size; ++i) out[size_t(i)].range = uint16_t(i + 1);
  };
  s.reset_lights = [](const uint8_t area[2], int8_t) {
    reset_area[0] = area[0];
    reset_area[1] = area[1];
  };
  set_frame_input_sources(s);
  for (int32_t size : {0, 3, 128, 512}) {
    table_size = size;
    upload_light_table();
    ASSERT_EQ(rec.lights.size(), size_t(std::min(size, 128)));
    if (size) {
      // The lights share one position, so distance cannot reorder them: from a table of 512 the
      // last one uploaded is entry 128.
      EXPECT_EQ(rec.lights.back().range, float(rec.lights.size()));
    }
  }
  // The reset passes on the area of the camera, taken from the frame inputs.
  reset_light_table();
  EXPECT_EQ(reset_area[0], 7);
  EXPECT_EQ(reset_area[1], 9);
}

}  // namespace
}  // namespace tavrin
