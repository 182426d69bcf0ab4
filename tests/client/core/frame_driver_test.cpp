// The engine callbacks driven by a test renderer on its own thread, in the
// renderer's order, with a fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "client/core/area_loading.h"
#include "client/core/client_stand_ins.h"
#include "client/core/client_state.h"
#include "client/core/client_window_event.h"
#include "client/core/frame_driver.h"
#include "client/core/mouse_input.h"
#include "client/core/preferences.h"
#include "foundation/role.h"
#include "tests/client/core/cache_fixture.h"
#include "client/core/cache_database.h"

namespace tavrin {
namespace {

// Calls the callbacks as the renderer does: init, then per frame the tick,
// update, shadow draw and draw, then release; on a thread of its own.
void run_test_renderer(uint32_t frames, uint32_t first_tick, uint32_t frame_ms, bool init_and_release = false) {
  // The lambda copies its parameters. Ticks run from first_tick in steps of frame_ms, so a later
  // call can continue a series by passing the next tick.
  std::thread renderer([=] {
    const engine_callbacks& c = client_engine_callbacks();
    if (init_and_release) c.init();
    for (uint32_t i = 0; i < frames; ++i) {
      set_frame_tick(first_tick + i * frame_ms);
      c.update();
      c.shadow_draw();
      c.draw();
    }
    if (init_and_release) c.release();
  });
  // Joined before returning, so the test can read the client's state and the call log without
  // racing the renderer.
  renderer.join();
}

// Each reading of the fake clock moves it on by 33, so code that waits for time to pass comes to
// an end without real waiting.
uint32_t fake_now = 0;
// Counts only the sleeps of exactly throttle_sleep_ms; sleeps of another length leave it
// unchanged.
uint32_t sleeps = 0;

class FrameDriver : public CacheFolder {
 protected:
  // The base fixture goes first because the database is opened at its cache path. The last step
  // empties the call log, so each test sees only the calls it causes.
  void SetUp() override {
    CacheFolder::SetUp();
    ASSERT_EQ(open_cache_database(cache_path()), 0);
    process_role = role_full_client;
    preferences = preferences_start_values();
    reset_client_window_state();
    reset_frame_driver();
    reset_mouse_input();
    fake_now = 5000;
    sleeps = 0;
    set_frame_clock({[] { return fake_now += 33; }, [](uint32_t ms) { sleeps += ms == throttle_sleep_ms ? 1 : 0; }});
    take_stand_in_calls();
  }
  void TearDown() override {
    set_frame_clock({});
    reset_client_window_state();
    CacheFolder::TearDown();
  }
  // Gives the index of the first entry with this name, or log.size() if there is none; callers
  // compare with log.size() to tell whether a step ran.
  static size_t position(const std::vector<std::string>& log, const std::string& name) {
    return size_t(std::find(log.begin(), log.end(), name) - log.begin());
  }
};

// Each case gives the state before one frame and the state expected after it, the steps that must
// appear in this order, and those that must not appear. Other steps may stand between the listed
// ones.
TEST_F(FrameDriver, EachStateRunsItsStepsInOrder) {
  struct {
    uint32_t state, next;
    std::vector<std::string> in_order;
    std::vector<std::string> absent;
  } cases[] = {
      {STATE_RESET_DIRECTX_LAYERS, OPEN_CONNECT_WINDOW,
       {"reset_sky_state", "gfx_set_shadow_map_count(0)", "run_waiting_view", "renderer_step", "loading_view_pass",
        "end_of_frame"},
       {"render_shadow_maps"}},
      {GAME_INIT_FIRST_FRAME, WORLD_RUNNING,
       {"media_frame_step", "pick_under_mouse(0,0,0,0,0,0,0)", "begin_render_frame", "move_own_avatar",
        "update_sky", "prepare_area_tiles", "render_shadow_maps", "renderer_step", "render_pass_object_lists(1)",
        "end_of_frame"},
       {"run_waiting_view", "reset_sky_state"}},
      {DISCONNECTED, SERVER_DISCONNECTED,
       // The move to 18 comes first, so the frame already draws the waiting view.
       {"gfx_set_shadow_map_count(0)", "run_waiting_view", "renderer_step", "loading_view_pass"},
       {"media_frame_step", "render_shadow_maps"}},
      {CHOOSING_SERVER, CHOOSING_SERVER,
       {"gfx_set_shadow_map_count(0)", "run_waiting_view", "loading_view_pass"},
       {"render_shadow_maps", "move_own_avatar"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    client_state = c.state;
    run_test_renderer(1, 1000, 16, true);
    EXPECT_EQ(client_state, c.next);
    std::vector<std::string> log = take_stand_in_calls();
    ASSERT_FALSE(log.empty());
    // With init and release requested, the log must open with a step of init and close with one of
    // release, which places the whole frame between them.
    EXPECT_EQ(log.front(), "set_hdr_output");
    EXPECT_EQ(log.back(), "renderer_release_steps");
    // Positions may not fall from one listed step to the next. As position finds the first entry,
    // a step logged twice is judged by its earlier call.
    size_t last = 0;
    for (const std::string& step : c.in_order) {
      size_t at = position(log, step);
      // Stops the test here, since a missing step would set last to log.size() and make the later
      // steps look out of order.
      ASSERT_LT(at, log.size()) << step << " did not run";
      EXPECT_GE(at, last) << step << " ran out of order";
      last = at;
    }
    for (const std::string& step : c.absent) EXPECT_EQ(position(log, step), log.size()) << step;
  }
}

// Two events and three frames: the first two frames pick at 1,2 with the pushed button value 1 and
// then 0. The third finds the ring empty and falls back to the last mouse position, 7,8.
TEST_F(FrameDriver, TheMouseRingFeedsThePickingOneEntryAFrame) {
  client_state = WORLD_RUNNING;
  last_mouse_x = 7;
  last_mouse_y = 8;
  push_mouse_event(1, 2, 2, 1);
  push_mouse_event(1, 2, 2, 0);
  run_test_renderer(3, 1000, 16);
  std::vector<std::string> log = take_stand_in_calls();
  std::vector<std::string> picks;
  for (const std::string& entry : log)
    if (entry.rfind("pick_under_mouse", 0) == 0) picks.push_back(entry);
  EXPECT_EQ(picks, (std::vector<std::string>{"pick_under_mouse(1,2,0,0,1,0,0)", "pick_under_mouse(1,2,0,0,0,0,0)",
                                             "pick_under_mouse(7,8,0,0,0,0,0)"}));
}

TEST_F(FrameDriver, EighteenHundredFramesInTheWorldClearTheStartCounter) {
  set_preference_u32(preference::start_count, 3);
  client_state = WORLD_RUNNING;
  // The counter is compared by its growth, so its value before the test does not matter.
  const uint32_t first_world_frame = world_frame.load();
  // One frame short of the limit the start counter must still be 3; the single frame that follows
  // clears it. That second run starts at the tick where the first left off, which keeps the last
  // interval at 16 ms and its half at 8.
  run_test_renderer(start_guard_frames - 1, 1000, 16);
  EXPECT_EQ(preference_u32(preference::start_count), 3u);
  run_test_renderer(1, 1000 + (start_guard_frames - 1) * 16, 16);
  EXPECT_EQ(in_world_frame_count(), start_guard_frames);
  EXPECT_EQ(world_frame.load() - first_world_frame, start_guard_frames) << "the area loading's frame counter";
  EXPECT_EQ(preference_u32(preference::start_count), 0u);
  EXPECT_EQ(halved_frame_time(), 8u) << "16 ms between two draws";
}

// A throttled frame makes 30 sleeps. In the world each comes with a world step, so the frame
// counter grows by 30 plus the frame's own, 31. At the connect window only a minimised client is
// throttled, and no world step runs.
TEST_F(FrameDriver, AHiddenClientMovesTheWorldWithoutDrawing) {
  struct {
    const char* what;
    bool minimised, foreground;
    uint32_t state;
    uint32_t sleeps, world_steps;
  } cases[] = {
      {"minimised in the world", true, true, WORLD_RUNNING, 30, 30},
      {"in the background in the world", false, false, WORLD_RUNNING, 30, 30},
      {"minimised at the connect window", true, true, CHOOSING_SERVER, 30, 0},
      {"in the background at the connect window", false, false, CHOOSING_SERVER, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    client_state = c.state;
    minimised_flag = c.minimised;
    foreground_flag = c.foreground;
    sleeps = 0;
    const uint32_t first_world_frame = world_frame.load();
    run_test_renderer(1, 1000, 16);
    std::vector<std::string> log = take_stand_in_calls();
    EXPECT_EQ(sleeps, c.sleeps);
    // The area loading's frame counter: every throttled step, and the frame's own in the world.
    EXPECT_EQ(world_frame.load() - first_world_frame, c.state == WORLD_RUNNING ? c.world_steps + 1 : 0u);
    EXPECT_EQ(size_t(std::count(log.begin(), log.end(), "render_pass_object_lists(0)")), size_t(c.world_steps));
    // Without throttling the frame time is not forced to the fixed value, so it is checked only
    // for the cases that sleep.
    if (c.sleeps) {
      EXPECT_EQ(halved_frame_time(), throttled_halved_frame_ms);
    }
  }
  minimised_flag = false;
  foreground_flag = true;
}

// Both requests are raised once before two frames. A single lights_list_pass in the log shows that
// the second frame does not answer again; for the particles the lowered flag is the evidence.
TEST_F(FrameDriver, StatisticsRequestsAreAnsweredOnce) {
  client_state = WORLD_RUNNING;
  particles_request = true;
  lights_list_request = true;
  run_test_renderer(2, 1000, 16);
  std::vector<std::string> log = take_stand_in_calls();
  EXPECT_EQ(std::count(log.begin(), log.end(), "lights_list_pass"), 1);
  EXPECT_FALSE(particles_request);
  int32_t x = 0, y = 0;
  last_mouse_x = 11;
  last_mouse_y = 12;
  client_engine_callbacks().mouse_position(x, y);
  EXPECT_EQ(x, 11);
  EXPECT_EQ(y, 12);
  EXPECT_EQ(client_engine_callbacks().overlay, nullptr);
}

// A running client notes stand-in steps every frame and never takes the log.
TEST(StandInLog, KeepsTheLatestCallsWithinItsLimit) {
  // Drops the entries left by earlier tests, which would otherwise count towards the limit.
  take_stand_in_calls();
  for (int i = 0; i < 250000; ++i) note_stand_in_call("frame_step(" + std::to_string(i) + ")");
  std::vector<std::string> calls = take_stand_in_calls();
  // Only a range is required, so the log may drop old entries in blocks. The last entry shows that
  // the newest calls are the ones kept.
  EXPECT_LE(calls.size(), 100000u);
  EXPECT_GE(calls.size(), 50000u);
  EXPECT_EQ(calls.back(), "frame_step(249999)");
  EXPECT_TRUE(take_stand_in_calls().empty());
}

}  // namespace
}  // namespace tavrin
