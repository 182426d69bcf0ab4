/*
 * Checks the loading view: when its frames switch the window's background mode, and how the globe
 * is lit as the waiting view turns. Stubbed graphics calls keep the last sun, material and draw
 * arguments in one global record. The frame counter and background mode outlive a single test, so
 * the fixture resets the loading view both before and after.
 */
#include "graphics/passes/loading_globe.h"

#include <gtest/gtest.h>

#include <cmath>

#include "graphics/passes/builtin_meshes.h"
#include "graphics/passes/pass_calls.h"

namespace tavrin {
namespace {

struct globe_record {
  vec3 sun_colour, sun_direction;
  material_record material{};
  // Starts at -1, which no real draw passes, so a draw with a count of 0 still differs from no
  // draw.
  int32_t index_count = -1;
  uint32_t object_id = 0;
  int32_t draws = 0;
};
globe_record seen;

pass_calls globe_calls() {
  pass_calls c{};
  c.set_world_matrix = [](const float*) {};
  c.set_sun_light = [](const vec3& colour, const vec3& direction) {
    seen.sun_colour = colour;
    seen.sun_direction = direction;
  };
  c.set_material = [](const material_record& m) { seen.material = m; };
  c.set_lights = [](int32_t, const shader_light*) {};
  c.set_fog = [](float, float, const vec3&, float) {};
  c.draw_indexed = [](gpu_handle, int32_t, gpu_handle, int32_t, int32_t count, const texture_set&, uint32_t id) {
    seen.index_count = count;
    seen.object_id = id;
    ++seen.draws;
  };
  return c;
}

class loading_fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    seen = globe_record{};
    reset_loading_view_for_test();
    set_pass_calls(globe_calls());
  }
  void TearDown() override {
    set_waiting_view_angle_source(nullptr);
    reset_loading_view_for_test();
    set_pass_calls(front_end_pass_calls());
  }
};

TEST_F(loading_fixture, TheBackgroundModeChangesOnTheSecondLoadingFrameOnly) {
  const uint32_t expected[] = {0, 2, 2};  // after frames 1, 2, 3
  for (uint32_t mode : expected) {
    run_loading_frame();
    EXPECT_EQ(window_background_mode(), mode) << "frame " << loading_frame_counter();
  }
  // A mode set from outside after the switch must survive the fourth frame.
  set_window_background_mode(1);
  run_loading_frame();
  EXPECT_EQ(window_background_mode(), 1u) << "the switch happens once";
  // One globe draw in each of the four frames.
  EXPECT_EQ(seen.draws, 4);
}

TEST_F(loading_fixture, TheSunKeepsFortyDegreesToTheTurningView) {
  // 0.6981317 is 40 degrees in radians, so a view angle of 1.0 puts the sun at 0.3018683: x is
  // about 0.297 and z about 0.955, while y stays at 0.25.
  set_waiting_view_angle_source([] { return 1.0f; });
  draw_loading_globe();
  EXPECT_NEAR(seen.sun_direction.x, std::sin(1.0f - 0.6981317f), 1e-6);
  EXPECT_FLOAT_EQ(seen.sun_direction.y, 0.25f);
  EXPECT_NEAR(seen.sun_direction.z, std::cos(1.0f - 0.6981317f), 1e-6);
  EXPECT_FLOAT_EQ(seen.sun_colour.x, 1.0f);
  EXPECT_EQ(seen.material.sun_on, 1);
  EXPECT_EQ(seen.material.ambient_on, 0);
  EXPECT_EQ(seen.index_count, builtin().globe.index_count);
  EXPECT_EQ(seen.object_id, 0xFFFFFFu);
}

}  // namespace
}  // namespace tavrin
