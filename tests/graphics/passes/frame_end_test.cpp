/*
 * Checks the work done at the end of a frame: queued chat lines are delivered or dropped, frames
 * are counted per second, and graphics resources are freed in a fixed order. The recording hooks
 * write into one shared chat record, so a test fills that record, calls the function and reads the
 * outcome back from it. The fixture clears the record and the statistics before a test and puts
 * default hooks back after it. The release test runs outside the fixture and does its own setup
 * and cleanup.
 */
#include "graphics/passes/frame_end.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "graphics/passes/builtin_bodies.h"
#include "graphics/passes/builtin_meshes.h"
#include "graphics/passes/land.h"
#include "graphics/passes/pass_calls.h"

namespace tavrin {
namespace {

struct chat_record {
  bool pending = false;
  std::deque<pending_chat_line> queue;
  std::vector<int32_t> delivered, dropped;
  std::vector<std::pair<int32_t, int32_t>> notes;
  bool statistics_open = false;
  std::vector<int32_t> located_objects;
  std::vector<uint32_t> counted_seconds;  // each closed second's frames, as the hook saw them
};
chat_record chat;

// The hooks capture nothing and reach their data through the global record, so swapping them in
// the middle of a test keeps what was recorded so far.
frame_end_hooks recording_hooks(bool chat_edition) {
  frame_end_hooks h;
  h.chat_edition = chat_edition;
  // Taking the flag also clears it, so a flag raised once is seen by one flush only.
  h.take_pending_flag = [] {
    const bool was = chat.pending;
    chat.pending = false;
    return was;
  };
  h.next_pending_line = [](pending_chat_line& line) {
    if (chat.queue.empty()) return false;
    line = chat.queue.front();
    chat.queue.pop_front();
    return true;
  };
  h.deliver_line = [](const pending_chat_line& line) { chat.delivered.push_back(line.object_id); };
  h.drop_line = [](const pending_chat_line& line) { chat.dropped.push_back(line.object_id); };
  // 0 means found and -1 not found; only ids listed in located_objects count as being in the
  // scene.
  h.find_object_location = [](int32_t id) {
    for (int32_t located : chat.located_objects)
      if (located == id) return 0;
    return -1;
  };
  h.statistics_window_open = [] { return chat.statistics_open; };
  h.notify_dialog = [](int32_t dialog, int32_t value) { chat.notes.emplace_back(dialog, value); };
  h.second_counted = [](const frame_statistics& s) {
    // ring_index has already moved past the second just closed, so its count lies one slot back.
    // The mask wraps into four slots: at ring_index 4 it picks slot 3, at 5 slot 0.
    chat.counted_seconds.push_back(s.frame_rate_ring[(s.ring_index - 1) & 3]);
  };
  return h;
}

class frame_end_fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    chat = chat_record{};
    reset_frame_statistics();
    set_frame_end_hooks(recording_hooks(false));
  }
  void TearDown() override { set_frame_end_hooks(frame_end_hooks{}); }
};

pending_chat_line line_of(uint32_t by_object, int32_t object_id) {
  pending_chat_line line;
  line.said_by_object = by_object;
  line.object_id = object_id;
  return line;
}

TEST_F(frame_end_fixture, LinesOfObjectsOutsideTheSceneAreDroppedInTheFullEditionOnly) {
  struct case_row {
    bool chat_edition;
    uint32_t by_object;
    int32_t object_id;
    bool located;
    bool kept;
  };
  const case_row rows[] = {
      {false, 1, 7, false, false},  // an object that left the scene
      {false, 1, 7, true, true},    // an object still in the scene
      {false, 0, 7, false, true},   // an avatar's line
      {false, 1, -1, false, true},  // no object id
      {true, 1, 7, false, true},    // the chat edition keeps everything
  };
  for (const case_row& row : rows) {
    // SetUp empties the record for each row but also installs the full edition's hooks, so the
    // row's own edition must be set after it.
    SetUp();
    set_frame_end_hooks(recording_hooks(row.chat_edition));
    if (row.located) chat.located_objects.push_back(row.object_id);
    chat.queue.push_back(line_of(row.by_object, row.object_id));
    chat.pending = true;
    render_flush_pending();
    EXPECT_EQ(chat.delivered.size(), row.kept ? 1u : 0u) << row.by_object << " " << row.object_id;
    EXPECT_EQ(chat.dropped.size(), row.kept ? 0u : 1u);
    EXPECT_TRUE(chat.queue.empty());
    // The dialog is told once per flush, even when the only line was dropped.
    EXPECT_EQ(chat.notes, (std::vector<std::pair<int32_t, int32_t>>{{1000, 100}}));
  }
}

TEST_F(frame_end_fixture, NothingIsTakenWhileThePendingByteIsClear) {
  chat.queue.push_back(line_of(0, -1));
  render_flush_pending();
  EXPECT_EQ(chat.queue.size(), 1u);
  EXPECT_TRUE(chat.notes.empty());
}

TEST_F(frame_end_fixture, AStallRestartsTheSecondInsteadOfCatchingUp) {
  chat.statistics_open = true;
  count_frames_per_second(5000);  // the first frame opens the first second
  // Ten frames, 5100 to 6000. The last comes 1000 ms after the start, closes the second and is
  // counted in it. The frame at 5000 already filled slot 0, so this second lands in slot 1.
  for (uint32_t t = 5100; t <= 6000; t += 100) count_frames_per_second(t);
  // Held by reference, so the checks after the stall read the updated counters.
  const frame_statistics& s = kept_frame_statistics();
  EXPECT_EQ(s.ring_index, 2u);
  EXPECT_EQ(s.frame_rate_ring[1], 10u);
  count_frames_per_second(16000);  // after a ten-second stall
  EXPECT_EQ(s.ring_index, 3u) << "one entry, not ten";
  EXPECT_EQ(s.frame_rate_ring[2], 1u);
  // The next second starts at the late frame itself; stepping on from 6000 in whole seconds would
  // leave nine more to close.
  EXPECT_EQ(s.second_start, 16000u);
  for (uint32_t t = 16250; t <= 17000; t += 250) count_frames_per_second(t);
  EXPECT_EQ(s.ring_index, 4u);
  EXPECT_EQ(s.frame_rate_ring[3], 4u) << "only the frames since the stall ended";
  // One notice for each closed second: at 5000, 6000, 16000 and 17000.
  EXPECT_EQ(chat.notes.size(), 4u);
  EXPECT_EQ(chat.notes.back(), (std::pair<int32_t, int32_t>{16, 100}));
}

TEST_F(frame_end_fixture, EachClosedSecondIsHandedOutOnceWithItsFrames) {
  count_frames_per_second(5000);  // the first frame opens the first second
  // Five frames close the second at 6000, then two close the next at 7000. The frame at 7900 waits
  // until the one at 20000 closes its second, which gives the last 2.
  for (uint32_t t = 5200; t <= 6000; t += 200) count_frames_per_second(t);
  for (uint32_t t = 6500; t <= 7000; t += 500) count_frames_per_second(t);
  count_frames_per_second(7900);  // within the third second: not handed out yet
  count_frames_per_second(20000);  // after a stall: one second, not thirteen
  EXPECT_EQ(chat.counted_seconds, (std::vector<uint32_t>{1, 5, 2, 2}));
}

TEST_F(frame_end_fixture, TheStatisticsWindowIsWokenOnlyWhenOpen) {
  count_frames_per_second(5000);
  count_frames_per_second(6000);
  // The second is counted even with the window closed; only the notice is left out.
  EXPECT_EQ(kept_frame_statistics().ring_index, 2u);
  EXPECT_TRUE(chat.notes.empty());
}

std::vector<gpu_handle> released;

TEST(release_steps, RunInOrderAndSkipHandlesNeverBuilt) {
  released.clear();
  pass_calls calls{};
  calls.release_buffer = [](gpu_handle h) { released.push_back(h); };
  // Texture handles are recorded with 1000 added, so that the single list shows which call
  // released what: ground texture 5 appears as 1005.
  calls.release_texture = [](gpu_handle h) { released.push_back(h + 1000); };
  set_pass_calls(calls);
  // The meshes are shared by the whole test program, so they are copied here and put back at the
  // end.
  const builtin_meshes kept_meshes = builtin();
  builtin_meshes& b = builtin();
  b = builtin_meshes{};
  b.sky_dome.vertices = 1;
  land().buffer_a = 3;  // buffer B never built
  b.sky_dome.indices = 4;
  b.ground_texture = 5;
  b.globe.vertices = 6;
  b.globe.indices = 7;
  b.globe.textures.base = 8;
  b.globe.textures.bump = 9;
  b.move_gizmo.slots[0].vertices = 10;
  b.move_gizmo.slots[1].vertices = 11;
  b.move_gizmo.indices = 12;
  b.rotate_gizmo.vertices = 13;
  b.rotate_gizmo.indices = 14;
  builtin_body_record(1).parts[2].vertices = 15;
  builtin_body_record(1).parts[2].indices = 16;
  builtin_body_record(1).joint_count = 3;
  // The hook below captures nothing, so the flag has to be static; it is cleared separately
  // because a static is initialised only once.
  static bool areas_freed;
  areas_freed = false;
  frame_end_hooks hooks;
  hooks.free_area_lists = [] {
    areas_freed = true;
    // All bits set, a value no handle here has, marks where the area lists are freed in the order.
    released.push_back(~gpu_handle{0});
  };
  set_frame_end_hooks(hooks);
  run_release_steps();
  EXPECT_TRUE(areas_freed);
  EXPECT_EQ(released, (std::vector<gpu_handle>{1, 3, 4, 1005, ~gpu_handle{0}, 6, 7, 1008, 1009, 10, 11, 12, 13, 14, 15, 16}));
  EXPECT_EQ(builtin_body_record(1).joint_count, 0u) << "the body records are zeroed";
  EXPECT_EQ(builtin_body_record(1).parts[2].vertices, 0u);
  b = kept_meshes;
  land() = land_state{};
  set_frame_end_hooks(frame_end_hooks{});
  set_pass_calls(front_end_pass_calls());
}

}  // namespace
}  // namespace tavrin
