// server/core/channel_threads.h: the eight channel threads of the server.
//
// Each channel has one thread that loops on get_job for its channel and
// hands every job to the dispatcher (server/core/dispatch.h). Around the
// jobs some threads run the server's periodic work:
//   channel 0  the move relay every 16 ms (at once after a get_job time-out)
//              and the voice mixer every 40 ms (no catch-up after 80 ms);
//              with the test setting channel0_tick_report on, each relay
//              tick is timed and the trace gets "info: channel-0 tick p99
//              <n> us, max <n> us, <n> ticks" every report period;
//   channel 2  the session activity pass once a second on a fixed schedule,
//              never less than 750 ms after the end of the previous run;
//   channel 6  queued script events, and the 112-ms world tick inside one
//              database transaction (a late tick is not caught up) with its
//              60-s, 5-min and 10-min tasks;
//   channel 7  the webcam relay after every result, server-to-server polling
//              after a quiet second.
// The results job_connection_lost and job_connection_finished run the
// entries of the channel in the on_session_dropped and on_session_released
// lists, in list order; only channels 6 and 7 ask for room to send, so a
// job_room_to_send elsewhere is a program error.
//
// Each loop is an object whose pass() runs one round; the thread functions
// call pass() for ever. The steps a loop calls are the hooks it was given
// (server/core/server_hooks.h; the process's core_hooks() by default) and
// the transport and clock are reached through server_io(), so that tests run
// passes under a fake clock with counting steps. A loop object belongs to
// its one thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/sync.h"
#include "server/core/dispatch.h"
#include "server/core/server_hooks.h"
#include "server/core/tick_histogram.h"
#include "transport/transport.h"

namespace tavrin {

// The tick count at which the channel-6 tick is next due. The channel-6
// thread owns it; the channel-2 thread stores an earlier time into it.
extern std::atomic<uint32_t> channel6_next_tick;

constexpr uint32_t channel0_move_period = 16;
constexpr uint32_t channel0_voice_period = 40;
constexpr uint32_t channel2_activity_period = 1000;
constexpr uint32_t channel2_activity_gap = 750;
constexpr uint32_t channel6_tick_period = 112;
constexpr uint32_t channel7_quiet_period = 1000;

class channel_loop {
 public:
  // The loop keeps its own copy of the hooks, every one bound.
  explicit channel_loop(uint8_t channel, const server_hooks& hooks = core_hooks());
  // One round: periodic work due now, one get_job and its result.
  void pass();
  uint8_t channel() const { return channel_; }

 private:
  void pass_0();
  void pass_2();
  void pass_6();
  void pass_7();
  void pass_plain();
  // The channel's next get_job result; its connection becomes session_.
  get_job_result next_job(uint32_t timeout_ms);
  // Runs a job through the dispatcher: the outcome.
  dispatch_outcome take_job();
  // The entries of this channel in a list of session-end steps, in order.
  void end_session(session_end_steps steps);
  void ready_to_send(int32_t (*first)(uint8_t, uint32_t, bool&), const char* first_name,
                     int32_t (*second)(uint8_t, uint32_t, bool&), const char* second_name);
  void run_events();
  void run_tick_start();
  void run_minute_tasks(uint32_t now);
  void run_world_steps();
  void run_long_tasks(uint32_t now);
  void run_tick(uint32_t now);
  void run_timed_move_relay();
  void report_relay_ticks(uint32_t now);

  uint8_t channel_;
  server_hooks hooks_;
  uint32_t session_ = 0;
  std::vector<uint8_t> job_;
  // Channel 0.
  uint32_t last16_ = 0, last40_ = 0, force_ = 0;
  std::unique_ptr<tick_histogram> relay_ticks_;  // null unless the report is on
  uint32_t report_period_ = 0, report_due_ = 0;
  // Channel 2.
  uint32_t due_ = 0, last_end_ = 0;
  // Channel 6.
  bool events_pending_ = false;
  uint32_t due10_ = 0, due5_ = 0, due60a_ = 0, due60b_ = 0;
};

// Starts the eight channel threads (channels 0 to 7); they never end. A
// thread that cannot be created is a program error.
void start_channel_threads();

}  // namespace tavrin
