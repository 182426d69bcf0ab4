#include "server/core/channel_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_server_io.h"
#include "foundation/bytes.h"
#include "server/core/sessions.h"
#include "trace_capture.h"

namespace tavrin {
namespace {

using test::fake_server_io;
using test::scripted_result;

// Every step appends "name@time" to the log; some steps take time.
struct step_log {
  std::vector<std::string> entries;
  std::vector<uint32_t> times(const std::string& name) const {
    std::vector<uint32_t> t;
    for (const std::string& e : entries) {
      size_t at = e.find('@');
      if (e.substr(0, at) == name) t.push_back(uint32_t(std::stoul(e.substr(at + 1))));
    }
    return t;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> n;
    for (const std::string& e : entries) n.push_back(e.substr(0, e.find('@')));
    return n;
  }
};
step_log* log_ = nullptr;
fake_server_io* io_ = nullptr;
uint32_t activity_cost_ms = 0;
bool cleanup_done = true;
int32_t ready_result = 0;
bool ready_more = false;

void note(const char* name) { log_->entries.push_back(std::string(name) + "@" + std::to_string(io_->now)); }

std::vector<uint32_t>* ended_sessions_ = nullptr;

void note_end(const char* name, uint32_t session) {
  note(name);
  ended_sessions_->push_back(session);
}

// Session-end lists whose channels interleave, so that each channel's
// entries are picked out of the list in order.
constexpr session_end_step dropped_steps[] = {
    {6, [](uint32_t s) { note_end("drop_6a", s); }, "drop_6a"},
    {0, [](uint32_t s) { note_end("drop_0a", s); }, "drop_0a"},
    {2, [](uint32_t s) { note_end("drop_2", s); }, "drop_2"},
    {7, [](uint32_t s) { note_end("drop_7a", s); }, "drop_7a"},
    {0, [](uint32_t s) { note_end("drop_0b", s); }, "drop_0b"},
    {6, [](uint32_t s) { note_end("drop_6b", s); }, "drop_6b"},
    {7, [](uint32_t s) { note_end("drop_7b", s); }, "drop_7b"},
    {6, [](uint32_t s) { note_end("drop_6c", s); }, "drop_6c"},
};
constexpr session_end_step released_steps[] = {
    {7, [](uint32_t s) { note_end("release_7a", s); }, "release_7a"},
    {0, [](uint32_t s) { note_end("release_0", s); }, "release_0"},
    {6, [](uint32_t s) { note_end("release_6a", s); }, "release_6a"},
    {2, [](uint32_t s) { note_end("release_2", s); }, "release_2"},
    {7, [](uint32_t s) { note_end("release_7b", s); }, "release_7b"},
    {6, [](uint32_t s) { note_end("release_6b", s); }, "release_6b"},
};

// The process's hooks with every step the loops call replaced by one that
// logs; received jobs still go through the server's dispatch table.
server_hooks logging_hooks() {
  server_hooks h = core_hooks();
  h.dispatch_job = [](uint8_t channel, uint32_t session, const std::vector<uint8_t>& job) {
    note("job");
    return handle_job(server_dispatch_table(), channel, session, job.data(),
                      uint32_t(job.size()));
  };
  h.relay_send_moves = [] { note("relay"); };
  h.mix_voice = [] { note("voice"); };
  h.run_activity_pass = [] {
    note("activity");
    io_->now += activity_cost_ms;
  };
  h.begin_transaction = [] { note("begin"); };
  h.end_transaction = [] { note("end"); };
  h.treat_some_events = [] { note("events"); };
  h.flush_journal = [] { note("journal"); };
  h.deliver_chat_lines_to_scripts = [] { note("chat"); };
  h.step_script_tcp_slots = [] { note("tcp"); };
  h.treat_elapsed_timers = [] { note("timers"); };
  h.expire_member_bans = [] { note("bans"); };
  h.expire_loaded_areas = [](uint32_t) { note("loaded_areas"); };
  h.periodic_cleanup_server = [] {
    note("cleanup");
    return cleanup_done;
  };
  h.sweep_sea_objects = [] {
    note("sea");
    return true;
  };
  h.run_object_moves = [] { note("object_moves"); };
  h.stop_due_particles = [] { note("particles"); };
  h.flush_vehicle_moves = [] { note("vehicle_moves"); };
  h.send_queued_messages_and_timeouts = [] { note("messages"); };
  h.step_avatar_appearance = [] { note("appearance"); };
  h.reply_load_containers = [](uint8_t, uint32_t, bool& more) {
    note("ready_a");
    more = ready_more;
    return ready_result;
  };
  h.reply_enter_multiple_areas = [](uint8_t, uint32_t, bool& more) {
    note("ready_b");
    more = false;
    return 0;
  };
  h.reply_load_containers_slow = h.reply_load_containers;
  h.send_event_get_backup = h.reply_enter_multiple_areas;
  h.relay_webcam_step = [] { note("webcam"); };
  h.poll_peer_servers = [] { note("poll"); };
  h.on_session_dropped = dropped_steps;
  h.on_session_released = released_steps;
  return h;
}

std::vector<uint8_t> job_of(uint32_t type, uint32_t size) {
  std::vector<uint8_t> job(size, 0);
  put_u32le(job.data(), type);
  return job;
}

class ChannelLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = &log;
    io_ = &io;
    ended_sessions_ = &ended_sessions;
    activity_cost_ms = 0;
    cleanup_done = true;
    ready_result = 0;
    ready_more = false;
    test::captured_trace_path();
  }
  // Runs passes until the fake clock reaches `until`.
  void run_until(channel_loop& loop, uint32_t until) {
    while (int32_t(io.now - until) < 0) loop.pass();
  }
  // The session-end steps in the log, in order.
  std::vector<std::string> ends() const {
    std::vector<std::string> e;
    for (const std::string& name : log.names())
      if (name.starts_with("drop_") || name.starts_with("release_")) e.push_back(name);
    return e;
  }
  static std::vector<uint32_t> gaps(const std::vector<uint32_t>& t) {
    std::vector<uint32_t> g;
    for (size_t i = 1; i < t.size(); ++i) g.push_back(t[i] - t[i - 1]);
    return g;
  }
  fake_server_io io;
  step_log log;
  std::vector<uint32_t> ended_sessions;
};

TEST_F(ChannelLoopTest, Channel0RelayEvery16AndVoiceEvery40) {
  channel_loop loop(0, logging_hooks());
  uint32_t start = io.now;
  run_until(loop, start + 1600);
  // Idle: every get_job waits 16 ms, and each time-out forces the relay.
  for (auto& t : io.timeouts) EXPECT_EQ(t.second, 16u);
  for (uint32_t g : gaps(log.times("relay"))) EXPECT_EQ(g, 16u);
  // The n-th voice tick comes at the first 16-ms pass at or after start + 40 n.
  std::vector<uint32_t> voice = log.times("voice");
  ASSERT_GE(voice.size(), 38u);
  for (size_t i = 0; i < voice.size(); ++i) {
    uint32_t due = start + 40 * uint32_t(i + 1);
    EXPECT_GE(voice[i], due);
    EXPECT_LT(voice[i], due + 16);
  }
}

TEST_F(ChannelLoopTest, Channel0BusyRelayKeepsItsPeriodAndVoiceSkipsAfterAStall) {
  channel_loop loop(0, logging_hooks());
  uint32_t start = io.now;
  // Jobs every 5 ms: the relay runs when 16 ms have passed, not at every pass.
  for (int i = 0; i < 40; ++i) io.script.push_back({0, 1, job_of(REQUEST_TYPE_AVATAR_MOVE_ACK, 4), 5});
  while (!io.script.empty()) loop.pass();
  for (uint32_t g : gaps(log.times("relay"))) {
    EXPECT_GE(g, 16u);
    EXPECT_LE(g, 20u);
  }
  // A 100-ms stall: one voice tick, then the rhythm resumes from that time.
  io.script.push_back({0, 1, job_of(REQUEST_TYPE_AVATAR_MOVE_ACK, 4), 100});
  loop.pass();
  uint32_t stall_end = io.now;
  log.entries.clear();
  (void)start;
  run_until(loop, stall_end + 200);
  std::vector<uint32_t> voice = log.times("voice");
  ASSERT_GE(voice.size(), 3u);
  EXPECT_EQ(voice[0], stall_end);  // one tick for the whole stall
  EXPECT_EQ(voice[1], stall_end + 48);  // due at +40, seen at the next 16-ms pass
  EXPECT_EQ(voice[2], stall_end + 80);  // the rhythm counts from the stall's end
}

TEST_F(ChannelLoopTest, EachChannelRunsItsSessionEndStepsInListOrder) {
  struct end_case {
    uint8_t channel;
    std::vector<std::string> steps;  // dropped, then released
  };
  const end_case cases[] = {
      {0, {"drop_0a", "drop_0b", "release_0"}},
      {2, {"drop_2", "release_2"}},
      {6, {"drop_6a", "drop_6b", "drop_6c", "release_6a", "release_6b"}},
      {7, {"drop_7a", "drop_7b", "release_7a", "release_7b"}},
      {1, {}},
      {5, {}},
  };
  for (const end_case& c : cases) {
    SCOPED_TRACE(int(c.channel));
    channel_loop loop(c.channel, logging_hooks());
    log.entries.clear();
    ended_sessions.clear();
    io.script.push_back({2, 5, {}});
    io.script.push_back({3, 5, {}});
    loop.pass();
    loop.pass();
    EXPECT_EQ(ends(), c.steps);
    EXPECT_EQ(ended_sessions, std::vector<uint32_t>(c.steps.size(), 5u));
  }
}

TEST_F(ChannelLoopTest, Channel2ActivityOnceASecondNeverCloserThan750) {
  channel_loop loop(2, logging_hooks());
  uint32_t start = io.now;
  run_until(loop, start + 5000);
  std::vector<uint32_t> runs = log.times("activity");
  ASSERT_GE(runs.size(), 5u);
  EXPECT_EQ(runs[0], start);  // at once
  for (uint32_t g : gaps(runs)) {
    EXPECT_GE(g, 1000u);
    EXPECT_LE(g, 1050u);
  }
  // A 5-second stall: the missed runs are not piled up; runs come at least
  // 750 ms after the end of the previous one until the schedule is kept again.
  log.entries.clear();
  activity_cost_ms = 100;
  io.script.push_back({4, 0, {}, 5000});
  uint32_t stall_from = io.now;
  run_until(loop, stall_from + 12000);
  runs = log.times("activity");
  ASSERT_GE(runs.size(), 8u);
  for (uint32_t g : gaps(runs)) EXPECT_GE(g, 750u + activity_cost_ms);
  EXPECT_LE(runs.size(), 13u);
}

TEST_F(ChannelLoopTest, Channel2EventRequestsMakeTheWorldTickDue) {
  channel_loop loop(2, logging_hooks());
  loop.pass();
  channel6_next_tick = io.now + 100000;
  // A touch from a logged-in session (a hidden administrator's, so that it
  // goes no further than the tick).
  io.active[7] = true;
  session_of(7).set_login_state(login_done);
  session_of(7).set_u8(session_admin_flags + admin_flag_hidden, 1);
  io.script.push_back({0, 7, job_of(REQUEST_TYPE_EVENT_TOUCH, 33), 0});
  uint32_t before = io.now;
  loop.pass();
  EXPECT_EQ(channel6_next_tick.load(), before);
  // From a connection that is not logged in the touch is refused untouched.
  session_of(7).clear();
  channel6_next_tick = io.now + 100000;
  uint32_t untouched = channel6_next_tick.load();
  io.script.push_back({0, 7, job_of(REQUEST_TYPE_EVENT_TOUCH, 33), 0});
  loop.pass();
  EXPECT_EQ(channel6_next_tick.load(), untouched);
  // Another request, or a touch of the wrong size, leaves the tick alone.
  for (auto job : {job_of(REQUEST_TYPE_GET_AREA_INFO, 6), job_of(REQUEST_TYPE_EVENT_TOUCH, 32)}) {
    uint32_t later = io.now + 100000;
    channel6_next_tick = later;
    io.script.push_back({0, 7, job, 0});
    loop.pass();
    EXPECT_EQ(channel6_next_tick.load(), later);
  }
  io.script.push_back({2, 7, {}});
  io.script.push_back({3, 7, {}});
  loop.pass();
  loop.pass();
  EXPECT_EQ(ends(), (std::vector<std::string>{"drop_2", "release_2"}));
}

TEST_F(ChannelLoopTest, Channel6TickRunsInOneTransactionInOrder) {
  channel_loop loop(6, logging_hooks());
  loop.pass();
  std::vector<std::string> expected = {
      "begin",                                      // the transaction
      "journal",      "chat",      "tcp", "timers",  // the opening steps
      "bans",         "loaded_areas",                // the minute tasks
      "object_moves", "particles", "vehicle_moves",  // the world before the events
      "events",       "messages",  "end", "appearance"};
  EXPECT_EQ(log.names(), expected);
  // The batch opens after the minute tasks and closes after the transaction.
  EXPECT_EQ(io.batch_depth, 0);
  EXPECT_EQ(io.batches, 1);
  EXPECT_EQ(io.timeouts.back(), std::make_pair(uint8_t(6), 112u + 16u));
}

TEST_F(ChannelLoopTest, Channel6TickPeriodAndLongTasks) {
  channel_loop loop(6, logging_hooks());
  uint32_t start = io.now;
  run_until(loop, start + 700000);
  std::vector<uint32_t> ticks = log.times("journal");
  for (uint32_t g : gaps(ticks)) EXPECT_GE(g, 112u);
  std::vector<uint32_t> minutes = log.times("bans");
  ASSERT_GE(minutes.size(), 11u);
  EXPECT_EQ(minutes[0], start);
  for (uint32_t g : gaps(minutes)) {
    EXPECT_GE(g, 60000u);
    EXPECT_LT(g, 60000u + 130u);
  }
  EXPECT_EQ(log.times("loaded_areas").size(), minutes.size());
  std::vector<uint32_t> cleanup = log.times("cleanup");
  ASSERT_EQ(cleanup.size(), 2u);
  EXPECT_GE(cleanup[0] - start, 300000u);
  EXPECT_LT(cleanup[0] - start, 300000u + 130u);
  std::vector<uint32_t> ten = log.times("sea");
  ASSERT_EQ(ten.size(), 1u);
  EXPECT_GE(ten[0] - start, 600000u);
}

TEST_F(ChannelLoopTest, Channel6LateTickIsNotCaughtUpAndCleanupRepeatsUntilDone) {
  channel_loop loop(6, logging_hooks());
  loop.pass();
  // A job that arrives after a one-second stall: one tick, then 112 ms on.
  io.script.push_back({0, 3, job_of(REQUEST_TYPE_CHANGE_SETTINGS, 17), 1000});
  loop.pass();
  log.entries.clear();
  uint32_t late = io.now;
  loop.pass();
  loop.pass();
  std::vector<uint32_t> ticks = log.times("journal");
  ASSERT_EQ(ticks.size(), 2u);
  EXPECT_EQ(ticks[0], late);
  EXPECT_GE(ticks[1] - ticks[0], 112u);

  // The cleanup runs at every tick until it reports completion.
  cleanup_done = false;
  run_until(loop, late + 301000);
  size_t runs_before = log.times("cleanup").size();
  EXPECT_GE(runs_before, 5u);
  cleanup_done = true;
  uint32_t done_at = io.now;
  run_until(loop, done_at + 1000);
  std::vector<uint32_t> cleanup = log.times("cleanup");
  EXPECT_LE(cleanup.back() - done_at, 130u);
  run_until(loop, done_at + 200000);
  EXPECT_EQ(log.times("cleanup").back(), cleanup.back());
}

TEST_F(ChannelLoopTest, Channel6EventsPendingAfterShotOrMessage) {
  channel_loop loop(6, logging_hooks());
  loop.pass();
  for (uint32_t type : {uint32_t(REQUEST_TYPE_SHOT), uint32_t(REQUEST_TYPE_INTERTAVRIN_MESSAGE)}) {
    log.entries.clear();
    io.script.push_back({0, 3, job_of(type, 7), 0});
    loop.pass();  // takes the job
    loop.pass();  // runs the events first
    std::vector<std::string> names = log.names();
    auto job = std::find(names.begin(), names.end(), "job");
    ASSERT_LE(job + 4, names.end());
    EXPECT_EQ(std::vector<std::string>(job + 1, job + 4),
              (std::vector<std::string>{"begin", "events", "end"}));
  }
}

TEST_F(ChannelLoopTest, ReadyToSendOnChannels6And7) {
  for (uint8_t channel : {uint8_t(6), uint8_t(7)}) {
    SCOPED_TRACE(int(channel));
    channel_loop loop(channel, logging_hooks());
    io.room_requests.clear();
    io.disconnects.clear();
    test::trace_capture trace;
    ready_more = true;
    ready_result = 0;
    io.script.push_back({1, 12, {}});
    loop.pass();
    EXPECT_EQ(io.room_requests, (std::vector<std::pair<uint8_t, uint32_t>>{{channel, 12}}));
    EXPECT_TRUE(io.disconnects.empty());
    // A failing first step: traced by name, disconnect, the second step skipped.
    ready_more = false;
    ready_result = -1;
    log.entries.clear();
    io.script.push_back({1, 12, {}});
    loop.pass();
    EXPECT_EQ(log.times("ready_b").size(), 0u);
    EXPECT_EQ(io.disconnects, (std::vector<std::pair<uint32_t, bool>>{{12, false}}));
    std::string name = channel == 6 ? "reply_load_containers" : "reply_load_containers_slow";
    EXPECT_NE(trace.text().find("session=12 : error: " + name + "() failed"), std::string::npos);
    EXPECT_NE(trace.text().find("session=12 : end READY_TO_SEND"), std::string::npos);
  }
}

TEST_F(ChannelLoopTest, Channel7PollsWhenQuietAndStepsTheWebcamRelayAlways) {
  channel_loop loop(7, logging_hooks());
  // A job of the wrong size: dispatched, refused before any handler runs.
  io.script.push_back({0, 2, job_of(REQUEST_TYPE_ASK_CHANGED_HOME_SERVERS, 11), 0});
  io.script.push_back({2, 2, {}});
  io.script.push_back({3, 2, {}});
  for (int i = 0; i < 4; ++i) loop.pass();
  EXPECT_EQ(log.names(),
            (std::vector<std::string>{"job", "webcam", "drop_7a", "drop_7b", "webcam", "release_7a",
                                      "release_7b", "webcam", "poll", "webcam"}));
  EXPECT_EQ(io.timeouts.back().second, 1000u);
}

TEST_F(ChannelLoopTest, PlainChannelsWaitForeverAndIgnoreConnectionEnds) {
  for (uint8_t channel : {uint8_t(1), uint8_t(3), uint8_t(4), uint8_t(5)}) {
    channel_loop loop(channel, logging_hooks());
    log.entries.clear();
    io.script.push_back({2, 1, {}});
    io.script.push_back({3, 1, {}});
    io.script.push_back({0, 1, job_of(channel * 1000000u + 999, 8), 0});
    for (int i = 0; i < 3; ++i) loop.pass();
    EXPECT_EQ(log.names(), std::vector<std::string>{"job"});
    EXPECT_EQ(io.timeouts.back().second, wait_forever);
  }
}

}  // namespace
}  // namespace tavrin
