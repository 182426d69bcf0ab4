// The loading radius of the channel-6 steps with an injected frame counter,
// and the other short steps (animation requests, tutorial).
#include "client/core/area_loading.h"

#include <gtest/gtest.h>

#include "client/core/area_table.h"
#include "client/core/channel2_events.h"
#include "client/core/channel6_steps.h"
#include "client/core/client_events.h"
#include "client/core/client_login.h"
#include "client/core/dialog_notes.h"
#include "client/core/own_position.h"
#include "client/core/preferences.h"
#include "foundation/bytes.h"
#include "foundation/role.h"
#include "tests/client/core/cache_fixture.h"
#include "tests/client/core/fake_client_io.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

// Drives the loading step frame by frame: each test starts with the full client role, an empty
// area table and the avatar at 100,100, then alternates frames() with answer_all().
class AreaLoading : public CacheFolder {
 protected:
  void SetUp() override {
    CacheFolder::SetUp();
    ASSERT_EQ(open_cache_database(cache_path()), 0);
    login_state().local_server_id = 1;
    process_role = role_full_client;
    clear_area_table();
    // The source reads the member at each call, so a test can change idle after SetUp. TearDown
    // removes the source because the lambda holds this.
    set_download_idle_source([this] { return idle; });
    world_frame = 1000;
    view_range = 3;
    radius_jump = 0;
    walk_to(100, 100);
    // Runs after the role and the avatar's position are set, so the reset sees both.
    reset_area_loading();
  }
  void TearDown() override {
    set_download_idle_source({});
    clear_area_table();
    area_loading() = area_loading_state{};
    CacheFolder::TearDown();
  }
  void walk_to(uint8_t x, uint8_t y) {
    own_position_record r;
    r.area_x = x;
    r.area_z = y;
    place_own_avatar(r);
  }
  // Runs the step once per frame for n frames.
  void frames(uint32_t n) {
    // The counter moves before each step, so frames(7) followed by frames(1) ends on exactly the
    // eighth frame.
    for (uint32_t i = 0; i < n; ++i) {
      ++world_frame;
      update_area_loading_radius();
    }
  }
  // Marks every pending area entered (the server's answer).
  void answer_all() {
    for (uint32_t i = 0; i < area_entry_count(); ++i) area_entry_at(int32_t(i)).entered = 1;
    area_loading().busy = 0;
  }
  download_idle_view idle;
  fake_client_io io;
  fake_io_scope scope{io, 3};
};

TEST_F(AreaLoading, TheTargetFollowsTheViewRange) {
  // Ranges 0 and 3 both give 6, the lower bound, while range 10 gives 11.
  struct target_case {
    int32_t range, target, minimum;
  } cases[] = {{0, 6, 6}, {3, 6, 6}, {10, 11, 11}};
  for (const target_case& c : cases) {
    view_range = c.range;
    frames(1);
    EXPECT_EQ(area_loading().target, c.target) << c.range;
    EXPECT_EQ(area_loading().minimum_target, c.minimum) << c.range;
  }
}

TEST_F(AreaLoading, TheRadiusGrowsWhenIdleAndShrinksByTheDistanceWalked) {
  frames(1);
  EXPECT_EQ(area_loading().radius, 1) << "the first move from the reset areas";
  answer_all();
  // answer_all() advances no frame, so these seven are counted from the change to radius 1 and are
  // one short of the eight that growth needs.
  frames(7);
  EXPECT_EQ(area_loading().radius, 1);
  frames(1);
  EXPECT_EQ(area_loading().radius, 2) << "8 frames after the last change";
  // Three more rounds of eight frames take the radius from 2 to 5, still under the target of 6 for
  // view range 3.
  for (int i = 0; i < 3; ++i) {
    answer_all();
    frames(8);
  }
  EXPECT_EQ(area_loading().radius, 5);
  answer_all();
  // One area in x takes 1 off the radius, 5 to 4. That change also restarts the wait: seven frames
  // keep 4 and the eighth gives 5.
  walk_to(101, 100);
  frames(1);
  EXPECT_EQ(area_loading().radius, 4) << "one area walked";
  EXPECT_EQ(area_loading().last_avatar_area, (cache_area{101, 100}));
  answer_all();
  frames(7);
  EXPECT_EQ(area_loading().radius, 4);
  frames(1);
  EXPECT_EQ(area_loading().radius, 5);
}

TEST_F(AreaLoading, ABusyDownloadQueueSlowsGrowthToOneAreaPer3600Frames) {
  idle.idle_for_growth = false;
  frames(1);
  answer_all();
  // The radius became 1 on the first frame, so 3599 more are one short of the slow interval.
  frames(3599);
  EXPECT_EQ(area_loading().radius, 1);
  frames(1);
  EXPECT_EQ(area_loading().radius, 2);
}

TEST_F(AreaLoading, TheJumpByteGoesToTheTargetAtOnce) {
  // Without the jump, the eight frames below would bring the radius only to 2, not to the target
  // of 6.
  radius_jump = 1;
  frames(1);
  answer_all();
  frames(8);
  EXPECT_EQ(area_loading().radius, area_loading().target);
}

TEST_F(AreaLoading, TheChatEditionNeverLoads) {
  process_role = role_chat;
  // SetUp has already reset under the full client role, so the reset is repeated for the new one.
  reset_area_loading();
  frames(20);
  EXPECT_FALSE(is_world_loading());
  EXPECT_EQ(area_entry_count(), 0u);
  EXPECT_TRUE(io.puts.empty());
}

TEST_F(AreaLoading, AStopRequestWithAMissingContainerIsAskedForAndDropped) {
  // The job is 23 bytes: type in 0 to 3, a 16-bit number at 4, sixteen signature bytes from 6 and
  // the start or stop byte at 22.
  std::vector<uint8_t> job(23, 0);
  put_u32le(job.data(), EVENT_TYPE_START_STOP_ANIMATION);
  put_u16le(job.data() + 4, 77);
  std::memset(job.data() + 6, 0x5A, 16);
  job[22] = 0;  // stop
  treat_event_start_stop_animation(2, 3, job.data(), uint32_t(job.size()));
  // Empties the event queue, so that the last check sees only events raised after this point.
  take_client_events();
  treat_animation_requests();
  auto asked = io.jobs_of(6002100);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].size(), 23u);
  EXPECT_EQ(asked[0][4], 4);
  EXPECT_EQ(asked[0][5], 7);
  io.puts.clear();
  animation_request_step();  // the container arrived (it is still not cached)
  treat_animation_requests();
  EXPECT_TRUE(io.puts.empty()) << "the stop request was dropped";
  EXPECT_TRUE(take_client_events().empty());
}

TEST_F(AreaLoading, TheTutorialsLastStepClosesItsWindowAndIsNeverEvaluatedAgain) {
  std::vector<std::pair<int32_t, int32_t>> notes;
  set_dialog_note_probe([&](int32_t id, int32_t value) { notes.push_back({id, value}); });
  set_preference_u32(preference::tutorial_step, 5);
  help_page_opened = true;
  tutorial_window_open = true;
  // One full period of calls is enough for the step to be evaluated once.
  for (uint32_t i = 0; i < tutorial_period_steps; ++i) follow_tutorial();
  EXPECT_EQ(preference_u32(preference::tutorial_step), tutorial_last_step);
  EXPECT_EQ(notes, (std::vector<std::pair<int32_t, int32_t>>{{29, close_note}}));
  for (uint32_t i = 0; i < 3 * tutorial_period_steps; ++i) follow_tutorial();
  EXPECT_EQ(notes.size(), 1u);
  // The probe holds a reference to the local notes, so it must go before the test returns.
  set_dialog_note_probe({});
  help_page_opened = tutorial_window_open = false;
}

}  // namespace
}  // namespace tavrin
