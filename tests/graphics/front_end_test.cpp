// The front end: the render-thread check, the operations any thread may
// call, and the values the start and the operations clamp.
#include <gtest/gtest.h>

#include "foundation/crash_report.h"
#include "graphics/front_end.h"
#include "graphics/rt/frame_loop.h"
#include "tests/graphics/gl/render_fixture.h"
#include "tests/graphics/gl/trace_capture.h"

namespace tavrin::test {
namespace {

// Adds the front end's own needs to the headless fixture: a private report folder and the render
// host are in place before a test body starts the engine, and the engine is stopped before the
// base fixture is torn down.
class front_end : public headless_render {
 protected:
  void SetUp() override {
    // The threadsafe style runs the test binary again for each death test instead of continuing in
    // a bare fork, which matters in a process that has a render thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    headless_render::SetUp();
    // The process id keeps test processes that run side by side out of each other's folder.
    reports_ = std::filesystem::temp_directory_path() / ("graphics_reports_" + std::to_string(::getpid()));
    std::filesystem::create_directories(reports_);
    set_crash_report_folder(reports_.string());
    gfx_set_render_host(host());
  }
  void TearDown() override {
    // Several tests end with the engine still running and rely on this stop. It also runs after
    // tests that never started the engine or have already stopped it.
    gfx_stop_engine();
    headless_render::TearDown();
    set_crash_report_folder("");
    std::filesystem::remove_all(reports_);
  }
  std::filesystem::path reports_;
};

const float grey[3] = {0.5f, 0.5f, 0.5f};
const float identity_matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

TEST_F(front_end, AnyOperationBeforeTheEngineStartedIsAProgramError) {
  struct row {
    const char* name;
    void (*call)();
  };
  // The lambdas capture nothing, so they convert to the plain function pointer in row. This is why
  // grey and identity_matrix live at namespace scope.
  const row rows[] = {
      {"gfx_set_clear_colour", [] { gfx_set_clear_colour(grey); }},
      {"gfx_set_depth_range", [] { gfx_set_depth_range(1, 2); }},
      {"gfx_set_camera", [] { gfx_set_camera({}, {0, 0, 0, 1}, {}); }},
      {"gfx_set_world_matrix", [] { gfx_set_world_matrix(identity_matrix); }},
      {"gfx_read_object_id", [] { gfx_read_object_id(0, 0); }},
      {"gfx_set_vsync", [] { gfx_set_vsync(false); }},
      {"gfx_get_sample_count", [] { gfx_get_sample_count(); }},
  };
  // Each call runs in a child process of its own, so one row's abort can't stop the rows after it.
  for (const row& r : rows) EXPECT_DEATH(r.call(), "before the engine started") << r.name;
}

TEST_F(front_end, AnOperationFromAnotherThreadOnceTheRenderThreadIsFixedIsAProgramError) {
  // The engine starts inside the death statement, so it runs in the child only. The first
  // operation fixes the render thread, and the same operation from the test's thread must then
  // abort with the expected text.
  EXPECT_DEATH(
      {
        ASSERT_EQ(gfx_start_engine(logging_callbacks(false), false, false, false, 1, false), 0);
        on_render_thread([] { gfx_set_clear_colour(grey); });
        gfx_set_clear_colour(grey);
      },
      "outside the render thread");
  // The world matrix has its own quick path for the render thread's calls.
  EXPECT_DEATH(
      {
        ASSERT_EQ(gfx_start_engine(logging_callbacks(false), false, false, false, 1, false), 0);
        on_render_thread([] { gfx_set_world_matrix(identity_matrix); });
        gfx_set_world_matrix(identity_matrix);
      },
      "outside the render thread");
}

TEST_F(front_end, WindowThreadOperationsWorkWhileTheRendererRuns) {
  ASSERT_EQ(gfx_start_engine(logging_callbacks(false), false, false, false, 4, false), 0);
  on_render_thread([] { gfx_set_clear_colour(grey); });
  gfx_set_vsync(false);
  gfx_set_vsync(true);
  EXPECT_EQ(gfx_get_sample_count(), 4);
  int32_t counts[5] = {};
  int32_t count = 0;
  gfx_get_msaa_modes(counts, count);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(counts[0], 1);
  EXPECT_EQ(counts[1], 4);
  EXPECT_TRUE(engine_started());
  EXPECT_NE(render_thread_id(), 0u);
}

TEST_F(front_end, ShadowMapCountIsClamped) {
  ASSERT_EQ(gfx_start_engine(logging_callbacks(false), false, false, false, 1, false), 0);
  // Each row holds the requested count and the kept one. The range is 0 to 5, so 9 becomes 5 and
  // -1 becomes 0, while 0, 3 and 5 pass unchanged.
  const int32_t rows[][2] = {{9, 5}, {-1, 0}, {0, 0}, {3, 3}, {5, 5}};
  for (const auto& row : rows) {
    // No row expects -7, so a job that never ran can't pass by accident.
    int32_t kept = -7;
    on_render_thread([&] {
      gfx_set_shadow_map_count(row[0]);
      kept = raster_shadow_map_count();
    });
    EXPECT_EQ(kept, row[1]) << row[0];
  }
}

TEST_F(front_end, SampleCountsOutsideThePowersOfTwoRunWithOne) {
  // 32 is a power of two and still runs with one sample, as do the odd, zero and negative
  // requests; none is rounded to a nearer count.
  for (int32_t samples : {3, 0, -4, 32}) {
    SCOPED_TRACE(samples);
    ASSERT_EQ(gfx_start_engine(logging_callbacks(false), false, false, false, samples, false), 0);
    EXPECT_EQ(gfx_get_sample_count(), 1);
    gfx_stop_engine();
  }
}

TEST_F(front_end, RayTracedPreferenceStartsTheRayTracedRenderer) {
  // Taken before the start, so that the lines the start traces are in its text.
  trace_mark mark;
  ASSERT_EQ(gfx_start_engine(logging_callbacks(false), true, false, false, 1, false), 0);
  EXPECT_TRUE(rt_running());
  EXPECT_FALSE(raster_running());
  EXPECT_TRUE(gfx_uses_ray_tracing());
  int32_t counts[5] = {};
  int32_t count = 0;
  gfx_get_msaa_modes(counts, count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(gfx_get_sample_count(), 1);
  EXPECT_EQ(mark.text().find("raster renderer starts"), std::string::npos) << mark.text();
}

TEST_F(front_end, ViewDepthRangeFollowsTheCloseRangeFlag) {
  ASSERT_EQ(gfx_start_engine(logging_callbacks(false), false, false, false, 1, false), 0);
  struct row {
    bool close_range, in_world;
    float near_distance, far_distance;
  };
  // The rows share one engine and depend on their order. Only close_range together with in_world
  // gives the near set, a hundredth of the usual distances: 62.5 becomes 0.625 and 1024000 becomes
  // 10240. The third row keeps the flag but leaves the world, and gets the usual range back.
  const row rows[] = {
      {false, true, 62.5f, 1024000.0f},   // the first call applies
      {true, true, 0.625f, 10240.0f},     // the flag changed
      {true, false, 62.5f, 1024000.0f},   // leaving the world clears it
      {false, false, 62.5f, 1024000.0f},
  };
  for (const row& r : rows) {
    render_camera camera;
    on_render_thread([&] {
      set_view_depth_range(r.close_range, r.in_world);
      camera = raster_camera();
    });
    EXPECT_EQ(camera.near_distance, r.near_distance);
    EXPECT_EQ(camera.far_distance, r.far_distance);
  }
}

}  // namespace
}  // namespace tavrin::test
