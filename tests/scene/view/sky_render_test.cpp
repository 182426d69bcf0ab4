// The sky, the light and the land of the environment drawn at fixed UTC
// times (llvmpipe, surfaceless EGL): dawn, noon and dusk over flat land with
// the world's colours, without and with the two cloud layers, and a domain
// with its own land texture and fog.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <vector>

#include "foundation/bytes.h"
#include "graphics/front_end.h"
#include "graphics/gl/raster_engine.h"
#include "graphics/passes/area_table_view.h"
#include "foundation/calendar.h"
#include "graphics/passes/builtin_meshes.h"
#include "graphics/passes/cloud_layers.h"
#include "graphics/passes/draw_schedule.h"
#include "graphics/passes/frame_inputs.h"
#include "graphics/passes/land.h"
#include "graphics/passes/pick_lists.h"
#include "platform/clock.h"
#include "scene/view/cloud_values.h"
#include "scene/view/environment.h"
#include "scene/view/land_textures.h"
#include "scene/view/sky.h"
#include "scene/view/sky_clock.h"
#include "tests/graphics/gl/render_fixture.h"
#include "tests/support/golden_picture.h"

namespace tavrin::test {
namespace {

// Draws whole frames with the raster engine and compares the colours read back with golden
// pictures. The fixture gives the sky, land, cloud and frame modules sources that return fixed
// values, so a picture depends on the domain environment and the camera alone. A test sets both,
// then calls picture_when_settled, which starts the engine, lets update_sky run each frame on the
// render thread until nothing changes any more, and reads the pixels. The globals below are shared
// with the render thread, so camera_rotation is set before the engine starts. Between pictures the
// land, the sky and the engine are taken down again.
const std::filesystem::path goldens = std::filesystem::path(TAVRIN_SOURCE_DIR) / "tests/scene/view/goldens";
constexpr golden_tolerance picture_tolerance{8, 0.005};

// 15 June 2024, 14:00; the third field is left 0 and the day comes fourth.
calendar_time fixed_utc{2024, 6, 0, 15, 14, 0, 0, 0};
uint32_t fixed_tick = 1000;
quat camera_rotation{0, 0, 0, 1};
// Written by the test thread and read by the draw callback on the render thread, hence atomic.
std::atomic<bool> drawing_world{false};
const vec3 camera_position{32768, 3000, 52000};

calendar_time utc_now() { return fixed_utc; }
uint32_t tick_now() { return fixed_tick; }

bool camera_record(position_record& out) {
  out = position_record{};
  out.position = camera_position;
  // Area (10, 10) has to agree with read_inputs, cloud_sky_inputs, land_areas and the current area
  // given in SetUp.
  out.area_x = out.area_y = 10;
  return true;
}

void read_inputs(frame_inputs& in) {
  in.camera_area[0] = in.camera_area[1] = 10;
  in.camera_level = 0;
  in.camera_position = camera_position;
  // Until update_sky has computed a first sky there is nothing to convert, and in.sky stays as the
  // caller made it.
  if (sky_computed()) in.sky = sky_for_drawing(current_sky_state(), environment().current.underwater_fog_level);
}

// Land areas around area (10, 10).
void land_areas(std::vector<area_view>& out) {
  out.clear();
  // An area's number is x + 256 * y, so the camera's area (10, 10) is 2570. The 28 areas reach
  // three columns to each side of it, one row below and two above.
  for (int y = 9; y <= 12; ++y)
    for (int x = 7; x <= 13; ++x) out.push_back({uint16_t(x + 256 * y), 0, 3});
}

bool always_cached(const uint8_t*) { return true; }
bool default_picture(rgba_image& out) {
  out = load_picture_resource(default_land_picture);
  return true;
}
// The domain's own texture: red-brown tiles with light joints.
bool tiles_picture(const uint8_t*, rgba_image& out) {
  out.width = out.height = 64;
  out.pixels.resize(64 * 64 * 4);
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64; ++x) {
      uint8_t* p = &out.pixels[(y * 64 + x) * 4];
      // The first two of every 16 texels in either direction are joint, which gives 4 x 4 tiles: x
      // = 16 and 17 are joint, x = 18 is tile again unless y lies in a joint.
      const bool joint = x % 16 < 2 || y % 16 < 2;
      p[0] = joint ? 210 : 150;
      p[1] = joint ? 200 : 70;
      p[2] = joint ? 190 : 50;
      p[3] = 255;
    }
  return true;
}
gpu_handle create_texture(const rgba_image& picture, bool srgb) { return gfx_create_texture(picture, false, true, srgb); }

// The cloud layers read the environment and the frame's sky as the
// program's sky binding hands them over; the cloud clock stands at the
// fixed UTC.
void cloud_sky_inputs(cloud_inputs& out) {
  out = cloud_inputs{};
  const environment_state& e = environment();
  out.clouds_enabled = e.clouds_enabled;
  out.cloud_variants = e.cloud_variants;
  // The noise variants come from the cloud values, not from the environment, which holds only the
  // domain's own variants byte.
  out.noise_variants[0] = clouds().noise_upper;
  out.noise_variants[1] = clouds().noise_lower;
  out.noise_changed = clouds().noise_changed;
  const sky_state_record& sky = current_sky_state();
  out.light_direction = sky.light_direction;
  out.upper_cloud_colour = sky.upper_cloud_colour;
  out.lower_cloud_colour = sky.lower_cloud_colour;
  out.sky_alpha = sky.sky_alpha;
  out.sky_hidden = sky.sky_hidden != 0;
  out.camera_area[0] = out.camera_area[1] = 10;
  out.camera_position = camera_position;
}
uint64_t fixed_filetime() {
  // The result is added to filetime_unix_epoch, so the day number has to be brought to a count
  // from that same epoch first.
  const int64_t days = int64_t(calendar_day_number(fixed_utc.year, fixed_utc.month, fixed_utc.day)) - 25202;
  // Seconds times ten million gives the 100 ns units of a FILETIME. Only the hour is added to the
  // days, so fixed_utc has to stand at a full hour here.
  return filetime_unix_epoch + uint64_t(days * 86400 + fixed_utc.hour * 3600) * 10000000ull;
}
void bind_clouds() {
  cloud_layer_source source;
  source.read_inputs = cloud_sky_inputs;
  // The layers write back through these two: they clear the noise flag that cloud_sky_inputs
  // reports and set the target toward which the cloud value moves.
  source.clear_noise_changed = [] { clouds().noise_changed = false; };
  source.set_cloud_target = [](float target) { clouds().target = target; };
  source.utc_filetime = fixed_filetime;
  set_cloud_layer_source(source);
}
bool clouds_settled() {
  // The value is compared with its target for equality; that can come true because the easing ends
  // exactly on the target instead of only nearing it.
  return cloud_pass().local_day != 0 && !cloud_pass().rebuilding &&
         cloud_layer_record(false, upper_cloud_layer).texture != 0 &&
         cloud_layer_record(false, lower_cloud_layer).texture != 0 && clouds().value == clouds().target;
}

// The angles go in as heading, pitch and a roll of 0. A negative pitch lifts the view, as in the
// cloud test.
quat looking(double heading, double pitch) {
  quat q;
  quat_from_angles(heading, pitch, 0.0, q);
  return q;
}

class sky_render : public headless_render {
 protected:
  // The base fixture comes first because host() is taken from it. Every source set here is emptied
  // again in TearDown.
  void SetUp() override {
    headless_render::SetUp();
    gfx_set_render_host(host());
    set_sky_clock({utc_now, tick_now});
    sky_sources sky;
    sky.camera_record = camera_record;
    set_sky_sources(sky);
    land_texture_hooks land;
    land.is_cached = always_cached;
    // tiles_picture ignores the key it is asked for, so each picture read through this hook shows
    // the same tiles.
    land.read_picture = tiles_picture;
    land.default_picture = default_picture;
    land.create_texture = create_texture;
    land.release_texture = gfx_release_texture;
    set_land_texture_hooks(land);
    set_land_materials_source(sky_land_materials);
    frame_input_sources inputs;
    inputs.read_inputs = read_inputs;
    set_frame_input_sources(inputs);
    area_table_source table;
    table.read_areas = land_areas;
    table.current_area = [] { return uint16_t(10 + 256 * 10); };
    set_area_table_source(table);
    reset_sky();
  }
  void TearDown() override {
    // The looping tests have stopped the engine themselves by now, and without a render thread
    // there is nowhere to run this. When the engine still runs, the land goes before it does, as
    // its textures were made on that thread.
    if (raster_running()) on_render_thread([] {
        release_land();
        reset_sky();
      });
    // The engine stops before the sources are emptied, since its frames call them.
    gfx_stop_engine();
    stop_cloud_layers();
    forget_builtin_meshes();
    reset_sky();
    set_cloud_layer_source({});
    set_area_table_source({});
    set_frame_input_sources({});
    set_land_materials_source(nullptr);
    set_land_texture_hooks({});
    set_sky_sources({});
    set_sky_clock({});
    headless_render::TearDown();
  }

  // The engine drawing the world; the environment settles (its land
  // textures loaded and installed, no blend running, and with `with_clouds`
  // both cloud layers made and faded in, the cloud value at its target)
  // before the picture.
  rgba_image picture_when_settled(const land_key& key, bool with_clouds = false) {
    {
      // The callbacks are replaced under the log's lock, which the closing brace releases before
      // the engine starts.
      std::lock_guard<std::mutex> hold(log_of_render().lock);
      log_of_render().each_update = [] {
        gfx_set_depth_range(62.5f, 1024000.0f);
        gfx_set_camera(camera_position, camera_rotation, {0, 0, 0});
        render_frame_list_rotate();
        update_sky();
      };
      log_of_render().draw = [] {
        // Draws nothing until the built-in init steps have run and the flag is set.
        if (drawing_world) run_draw({true, false});
      };
    }
    EXPECT_EQ(gfx_start_engine(logging_callbacks(false), false, false, false, 1, false), 0);
    on_render_thread(run_builtin_init_steps);
    drawing_world = true;
    bool settled = false;
    // The count is bounded so that an environment that never settles fails the test instead of
    // hanging it.
    for (int i = 0; i < 100000 && !settled; ++i) {
      wait_frames(1);
      on_render_thread([&] {
        // Read on the render thread because update_sky changes this state there. The key is needed
        // besides the blend flag, which can also be clear before the textures are in.
        settled = land_textures_now().current_key == key && !environment().transition_running &&
                  (!with_clouds || clouds_settled());
      });
    }
    EXPECT_TRUE(settled);
    // A few more frames, so that the picture read next was drawn with the settled state.
    wait_frames(3);
    rgba_image picture;
    on_render_thread([&] {
      int32_t w = 0, h = 0;
      picture.pixels = raster_read_colour(w, h);
      picture.width = uint32_t(w);
      picture.height = uint32_t(h);
    });
    // Alpha is every fourth byte from index 3; setting it to 255 leaves only the colours to the
    // comparison.
    for (size_t i = 3; i < picture.pixels.size(); i += 4) picture.pixels[i] = 255;
    // Drawing stops and a frame passes before the caller releases the land.
    drawing_world = false;
    wait_frames(1);
    return picture;
  }
};

// The world's colours at a fixed hour of a domain without colours of its
// own; `clouds` the domain's cloud variants byte.
void world_at(uint8_t hour, uint8_t minute, uint8_t clouds = 0) {
  // All flags stay 0, so the domain brings no colours. The extras are hour, minute, fog, cloud
  // variants and a last byte left 0.
  uint8_t domain[domain_environment_size] = {};
  const uint8_t extras[domain_extras_size] = {hour, minute, 0, clouds, 0};
  set_domain_environment(domain, extras);
}

struct time_row {
  const char* name;
  uint8_t hour, minute;
  double heading;  // toward the sun
};

TEST_F(sky_render, DawnNoonAndDuskOverFlatLand) {
  // Local noon is 14:00 on a fixed hour; the sun rises toward 06:00 and
  // sets toward 22:00.
  const time_row rows[] = {
      {"sky_dawn.png", 6, 40, 1.2},
      {"sky_noon.png", 14, 0, 3.1},
      {"sky_dusk.png", 21, 20, 5.1},
  };
  for (const time_row& r : rows) {
    SCOPED_TRACE(r.name);
    // After a reset the domain's environment applies at once. A later one would blend over ticks,
    // and fixed_tick stands still here, so that blend would never end.
    reset_sky();
    world_at(r.hour, r.minute);
    camera_rotation = looking(r.heading, 0.12);
    const rgba_image picture = picture_when_settled(land_key{});
    EXPECT_TRUE(matches_golden(picture, goldens / r.name, picture_tolerance));
    on_render_thread([] {
      release_land();
      reset_sky();
    });
    gfx_stop_engine();
    forget_builtin_meshes();
  }
}

TEST_F(sky_render, DawnNoonAndDuskWithTheCloudLayersOverFlatLand) {
  // Upper layer variant 5, lower layer variant 3; the view lifted to show
  // both layers over the land.
  constexpr uint8_t five_and_three = (5 << 4 | 3) + 1;
  const time_row rows[] = {
      {"sky_clouds_dawn.png", 6, 40, 1.2},
      {"sky_clouds_noon.png", 14, 0, 3.1},
      {"sky_clouds_dusk.png", 21, 20, 5.1},
  };
  bind_clouds();
  for (const time_row& r : rows) {
    SCOPED_TRACE(r.name);
    reset_sky();
    // The variants byte is 5 * 16 + 3 + 1 = 84: one more than the packed pair, so 0 remains free
    // for a domain without variants.
    world_at(r.hour, r.minute, five_and_three);
    camera_rotation = looking(r.heading, -0.1);
    const rgba_image picture = picture_when_settled(land_key{}, true);
    EXPECT_TRUE(matches_golden(picture, goldens / r.name, picture_tolerance));
    on_render_thread([] {
      release_land();
      reset_sky();
    });
    gfx_stop_engine();
    // The same order as in TearDown: engine, cloud layers, meshes.
    stop_cloud_layers();
    forget_builtin_meshes();
  }
}

TEST_F(sky_render, DomainWithItsOwnLandTextureAndFog) {
  uint8_t domain[domain_environment_size] = {};
  domain[domain_environment_at::land_flag] = 1;
  domain[0] = 0x42;  // the domain's land texture
  const float land_colour[3] = {1, 1, 1};
  for (int i = 0; i < 3; ++i) put_f32le(domain + domain_environment_at::land_colour + 4 * i, land_colour[i]);
  put_f32le(domain + domain_environment_at::sea_colour, 0.3f);
  put_f32le(domain + domain_environment_at::sea_colour + 4, 0.4f);
  put_f32le(domain + domain_environment_at::sea_colour + 8, 0.5f);
  put_f32le(domain + domain_environment_at::underwater_fog_level, 9.0f);
  const uint8_t extras[domain_extras_size] = {15, 0, 12, 0, 0};
  set_domain_environment(domain, extras);
  land_key key{};
  // Must equal the key bytes written into the domain above, or the wait for the land textures
  // never ends.
  key[0] = 0x42;
  camera_rotation = looking(3.1, 0.12);
  EXPECT_TRUE(matches_golden(picture_when_settled(key), goldens / "sky_domain_fog.png", picture_tolerance));
}

}  // namespace
}  // namespace tavrin::test
