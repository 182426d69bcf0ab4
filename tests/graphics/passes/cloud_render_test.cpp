// The cloud layers drawn on the cloud cone by the raster renderer, compared
// with a reviewed reference picture: variants (5, 3), a fixed day and clock.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "foundation/calendar.h"
#include "graphics/front_end.h"
#include "graphics/gl/raster_engine.h"
#include "graphics/passes/builtin_meshes.h"
#include "graphics/passes/cloud_layers.h"
#include "graphics/passes/draw_schedule.h"
#include "graphics/passes/frame_inputs.h"
#include "graphics/passes/pass_calls.h"
#include "graphics/passes/pick_lists.h"
#include "platform/clock.h"
#include "tests/graphics/gl/render_fixture.h"
#include "tests/support/golden_picture.h"

namespace tavrin::test {
namespace {

const std::filesystem::path goldens = std::filesystem::path(TAVRIN_SOURCE_DIR) / "tests/graphics/passes/goldens";
constexpr golden_tolerance picture_tolerance{8, 0.005};

// Set by the test thread and read by the draw callback on the render thread, hence atomic.
std::atomic<bool> drawing{false};
quat camera_rotation{0, 0, 0, 1};

// 15 December 2026, 12:00 UTC; the cloud clock stands still.
uint64_t fixed_utc() {
  const int64_t days = int64_t(calendar_day_number(2026, 12, 15)) - 25202;
  return filetime_unix_epoch + uint64_t(days * 86400 + 12 * 3600) * 10000000ull;
}

void clouds_five_and_three(cloud_inputs& out) {
  out = cloud_inputs{};
  out.clouds_enabled = true;
  // The byte is 0x53 + 1 = 84; the added 1 sets it apart from 0, which selects the daily noise
  // variants.
  out.cloud_variants = (5 << 4 | 3) + 1;
  // The light comes from the same sky state as the frame inputs, so the shading of the clouds
  // agrees with the sky behind them.
  out.light_direction = sky_state_stand_in().sun_light_direction;
  out.upper_cloud_colour = {1.0f, 1.0f, 1.0f};
  out.lower_cloud_colour = {0.85f, 0.85f, 0.9f};
  out.camera_area[0] = out.camera_area[1] = 10;
  out.camera_position = {0, 1700, 0};
}

// The frame as the window shows it (no alpha).
rgba_image frame_picture_of_raster() {
  rgba_image picture;
  // The colour buffer is read on the render thread. The lambda writes to a local by reference, so
  // this relies on the call returning only after the job has run.
  headless_render::on_render_thread([&] {
    int32_t w = 0, h = 0;
    picture.pixels = raster_read_colour(w, h);
    picture.width = uint32_t(w);
    picture.height = uint32_t(h);
  });
  // Alpha is made opaque before the comparison, so that only the visible colours can differ from
  // the reference.
  for (size_t i = 3; i < picture.pixels.size(); i += 4) picture.pixels[i] = 255;
  return picture;
}

class cloud_render : public headless_render {
 protected:
  void SetUp() override {
    headless_render::SetUp();
    set_pass_calls(front_end_pass_calls());  // the drawing goes to the GPU, whatever ran before
    gfx_set_render_host(host());
    frame_input_sources frame;
    frame.read_inputs = [](frame_inputs& out) {
      out = frame_inputs{};
      out.sky = sky_state_stand_in();
      out.camera_position = {0, 1700, 0};
      out.camera_area[0] = out.camera_area[1] = 10;
    };
    set_frame_input_sources(frame);
    cloud_layer_source clouds;
    clouds.read_inputs = clouds_five_and_three;
    // A constant time gives the layers the same offsets in every frame, however many frames the
    // fade takes.
    clouds.utc_filetime = fixed_utc;
    set_cloud_layer_source(clouds);
  }
  // Drawing is switched off before the engine stops, and the input sources are cleared only after
  // the engine and the cloud layers that read them have stopped.
  void TearDown() override {
    drawing = false;
    gfx_stop_engine();
    stop_cloud_layers();
    forget_builtin_meshes();
    set_cloud_layer_source({});
    set_frame_input_sources({});
    headless_render::TearDown();
  }
};

TEST_F(cloud_render, TwoCloudLayersOverTheNoonSkyEqualTheReferencePicture) {
  render_log& log = log_of_render();
  {
    // The callbacks are shared with the render thread, so they are set under the log's lock and
    // before the engine starts.
    std::lock_guard<std::mutex> hold(log.lock);
    log.each_update = [] {
      gfx_set_depth_range(62.5f, 1024000.0f);
      gfx_set_camera({0, 1700, 0}, camera_rotation, {0, 0, 0});
      render_frame_list_rotate();
    };
    log.draw = [] {
      if (drawing) run_draw({true, false});
    };
  }
  ASSERT_EQ(gfx_start_engine(logging_callbacks(false), false, false, false, 1, false), 0);
  // The built-in meshes must be made before drawing is set to true; until then the draw callback
  // does nothing and cannot reach them.
  on_render_thread(run_builtin_init_steps);
  quat_from_angles(0.5, -0.2, 0.0, camera_rotation);
  drawing = true;
  // Frames until both layers have faded in.
  bool faded_in = false;
  for (wait_deadline d; d.open() && !faded_in;) {
    wait_frames(1);
    on_render_thread([&] {
      // rebuilding is also false before the first cloud frame. The day and the texture show that a
      // frame has run and that a finished set is in use.
      faded_in = cloud_pass().local_day != 0 && !cloud_pass().rebuilding &&
                 cloud_layer_record(false, upper_cloud_layer).texture != 0;
    });
  }
  ASSERT_TRUE(faded_in);
  // Two more frames make sure the picture read back was drawn after the fade ended.
  wait_frames(2);
  EXPECT_TRUE(matches_golden(frame_picture_of_raster(), goldens / "clouds_noon.png", picture_tolerance));
}

}  // namespace
}  // namespace tavrin::test
