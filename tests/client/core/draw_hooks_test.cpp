// The frame driver with the 3D view's steps bound: each hook runs in the
// place of its stand-in, with the world state and the avatar condition.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "client/core/cache_database.h"
#include "client/core/client_stand_ins.h"
#include "client/core/client_state.h"
#include "client/core/client_window_event.h"
#include "client/core/draw_hooks.h"
#include "client/core/frame_driver.h"
#include "client/core/mouse_input.h"
#include "client/core/preferences.h"
#include "foundation/role.h"
#include "tests/client/core/cache_fixture.h"

namespace tavrin {
namespace {

std::string world_word(bool in_world, bool avatars) {
  return std::string(in_world ? "(world" : "(outside") + (avatars ? ",avatars)" : ",no avatars)");
}

client_draw_hooks noting_hooks() {
  client_draw_hooks h;
  h.init = [] { note_stand_in_call("hook:init"); };
  h.shadow_draw = [](bool w, bool a) { note_stand_in_call("hook:shadow_draw" + world_word(w, a)); };
  h.draw = [](bool w, bool a) { note_stand_in_call("hook:draw" + world_word(w, a)); };
  h.hidden_round = [] { note_stand_in_call("hook:hidden_round"); };
  h.rotate_pick_lists = [] { note_stand_in_call("hook:rotate_pick_lists"); };
  h.update_attached_lights = [] { note_stand_in_call("hook:update_attached_lights"); };
  h.recenter_lights = [] { note_stand_in_call("hook:recenter_lights"); };
  h.prepare_gpu_uploads = [] { note_stand_in_call("hook:prepare_gpu_uploads"); };
  // Writes both flags as words, so a call with the wrong range or world state has a different name
  // in the log and is not found.
  h.depth_range = [](bool close_range, bool in_world) {
    note_stand_in_call(std::string("hook:depth_range(") + (close_range ? "near" : "far") +
                       (in_world ? ",world)" : ",outside)"));
  };
  return h;
}

class DrawHooks : public CacheFolder {
 protected:
  void SetUp() override {
    CacheFolder::SetUp();
    ASSERT_EQ(open_cache_database(cache_path()), 0);
    process_role = role_full_client;
    preferences = preferences_start_values();
    reset_client_window_state();
    reset_frame_driver();
    reset_mouse_input();
    set_client_draw_hooks(noting_hooks());
    // Comes last, so that whatever the resets above noted is not taken for part of the frame.
    take_stand_in_calls();
  }
  void TearDown() override {
    // An empty set of hooks unbinds them, so that tests after this one do not run these hooks.
    set_client_draw_hooks({});
    reset_client_window_state();
    CacheFolder::TearDown();
  }
  // One frame as the renderer calls it, with init and release, on a thread of its own.
  static std::vector<std::string> one_frame() {
    std::thread renderer([] {
      const engine_callbacks& c = client_engine_callbacks();
      c.init();
      set_frame_tick(1000);
      c.update();
      c.shadow_draw();
      c.draw();
      c.release();
    });
    // The log is read only after the join, when the frame is complete and no other thread is
    // writing to it.
    renderer.join();
    return take_stand_in_calls();
  }
};

// Gives the first occurrence, or log.size() when the name is missing; the test uses that value to
// prove absence.
size_t position(const std::vector<std::string>& log, const std::string& name) {
  return size_t(std::find(log.begin(), log.end(), name) - log.begin());
}

TEST_F(DrawHooks, BoundStepsRunInThePlaceOfTheirStandIns) {
  struct row {
    uint32_t state;
    std::vector<std::string> in_order;
    std::vector<std::string> absent;
  };
  const row rows[] = {
      {GAME_INIT_FIRST_FRAME,
       {"hook:init", "media_frame_step", "hook:depth_range(far,world)", "pick_under_mouse(0,0,0,0,0,0,0)",
        "hook:rotate_pick_lists", "update_avatars",
        "hook:update_attached_lights", "update_camera", "hook:recenter_lights", "update_sky",
        "hook:shadow_draw(world,avatars)", "hook:prepare_gpu_uploads", "hook:draw(world,avatars)", "end_of_frame"},
       {"renderer_setup_steps", "begin_render_frame", "recentre_lights", "render_shadow_maps",
        "render_pass_object_lists(1)", "prepare_gpu_uploads"}},
      {CHOOSING_SERVER,
       {"hook:init", "hook:depth_range(far,outside)", "run_waiting_view", "hook:draw(outside,avatars)",
        "end_of_frame"},
       {"hook:shadow_draw(world,avatars)", "hook:rotate_pick_lists", "loading_view_pass",
        "hook:depth_range(far,world)", "hook:prepare_gpu_uploads"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.state);
    client_state = r.state;
    const std::vector<std::string> log = one_frame();
    size_t last = 0;
    for (const std::string& step : r.in_order) {
      const size_t at = position(log, step);
      // Must come before the order check: a missing step has the position log.size(), which would
      // pass as being later than the last one.
      ASSERT_LT(at, log.size()) << step << " did not run";
      EXPECT_GE(at, last) << step << " ran out of order";
      last = at;
    }
    for (const std::string& step : r.absent) EXPECT_EQ(position(log, step), log.size()) << step;
    // Counted separately because position() stops at the first occurrence and would not notice a
    // second upload step.
    const auto uploads = std::count(log.begin(), log.end(), "hook:prepare_gpu_uploads");
    EXPECT_EQ(uploads, r.state == GAME_INIT_FIRST_FRAME ? 1 : 0)
        << "once per frame in the world";
  }
}

}  // namespace
}  // namespace tavrin
