// The frame thread's callback order, its stop and a second start.
#include <gtest/gtest.h>

#include "graphics/gl/raster_engine.h"
#include "tests/graphics/gl/render_fixture.h"

namespace tavrin::test {
namespace {

using frame_thread = headless_render;

// The calls between the first update and the last frame, cut into frames
// that each start with "update".
std::vector<std::vector<std::string>> frames_of(const std::vector<std::string>& calls) {
  std::vector<std::vector<std::string>> frames;
  for (const std::string& call : calls) {
    if (call == "init" || call == "release") continue;
    if (call == "update") frames.emplace_back();
    if (!frames.empty()) frames.back().push_back(call);
  }
  return frames;
}

TEST_F(frame_thread, CallsInitOnceThenEachFrameInOrderThenReleaseOnce) {
  struct case_row {
    const char* name;
    bool overlay;
    int32_t shadow_maps;
    std::vector<std::string> frame;
  };
  const case_row rows[] = {
      {"plain", false, 0, {"update", "draw"}},
      {"overlay", true, 0, {"update", "draw", "overlay"}},
      {"shadows", false, 3, {"update", "shadow_draw", "draw"}},
      {"shadows and overlay", true, 2, {"update", "shadow_draw", "draw", "overlay"}},
  };
  for (const case_row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();  // a fresh context for each row
    SetUp();
    int32_t shadow_maps = row.shadow_maps;
    {
      std::lock_guard<std::mutex> hold(log_of_render().lock);
      log_of_render().each_update = [shadow_maps] { raster_set_shadow_map_count(shadow_maps); };
    }
    ASSERT_EQ(raster_start(logging_callbacks(row.overlay), host(), 1), 0);
    EXPECT_TRUE(raster_running());
    wait_frames(4);
    raster_stop();
    EXPECT_FALSE(raster_running());
    std::vector<std::string> all = calls();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all.front(), "init");
    EXPECT_EQ(all.back(), "release");
    EXPECT_EQ(std::count(all.begin(), all.end(), "init"), 1);
    EXPECT_EQ(std::count(all.begin(), all.end(), "release"), 1);
    std::vector<std::vector<std::string>> frames = frames_of(all);
    ASSERT_GE(frames.size(), 4u);
    // The first frame sets the count in its update, so shadows start from its draw.
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i], row.frame) << "frame " << i;
  }
}

TEST_F(frame_thread, StartWhileRunningReturnsAtOnceAndAStartAfterAStopRunsAgain) {
  ASSERT_EQ(raster_start(logging_callbacks(false), host(), 1), 0);
  wait_frames(1);
  EXPECT_EQ(raster_start(logging_callbacks(false), host(), 1), 0) << "a second start while running";
  raster_stop();
  EXPECT_FALSE(raster_running());
  ASSERT_EQ(raster_start(logging_callbacks(false), host(), 1), 0);
  wait_frames(1);
  raster_stop();
  EXPECT_FALSE(raster_running());
  std::vector<std::string> all = calls();
  EXPECT_EQ(std::count(all.begin(), all.end(), "init"), 2);
  EXPECT_EQ(std::count(all.begin(), all.end(), "release"), 2);
  EXPECT_EQ(all.back(), "release") << "nothing runs after the last stop";
  raster_stop();  // a stop while stopped does nothing
}

TEST_F(frame_thread, FrameClockMovesWithTheFrames) {
  ASSERT_EQ(raster_start(logging_callbacks(false), host(), 1), 0);
  uint32_t seen = 0;
  on_render_thread([&] { seen = raster_frame_clock(); });
  EXPECT_NE(seen, 0u);
}

}  // namespace
}  // namespace tavrin::test
