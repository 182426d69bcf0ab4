/*
 * Runs eight channel loops, each on its own detached thread that calls pass() without end. A pass
 * does the channel's due timed work through the hooks, then waits for one job and acts on the
 * result. Channels 0, 2, 6 and 7 have passes of their own; the others only wait for jobs. Channel
 * 2 can bring channel 6's tick forward through the atomic channel6_next_tick. Channel 6 does its
 * event work and ticks inside a transaction, and its job batch ends after that transaction.
 */
#include "server/core/channel_threads.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "platform/fault_signals.h"
#include "platform/sync.h"
#include "server/core/dispatch_io.h"
#include "server/core/held_jobs.h"
#include "server/core/running_server.h"
#include "server/core/server_hooks.h"
#include "transport/channel_rhythm.h"

namespace tavrin {

// Written by channels 2 and 6. The relaxed order is enough for the time itself but orders no other
// memory, so no other data may be handed over through it.
std::atomic<uint32_t> channel6_next_tick{0};

static bool reached(uint32_t now, uint32_t t) { return tick_reached(now, t); }

channel_loop::channel_loop(uint8_t channel, const server_hooks& hooks)
    : channel_(channel), hooks_(hooks) {
  require_every_hook_bound(hooks_);
  uint32_t now = server_io().tick_count();
  last16_ = last40_ = now;
  // One period back, so that the period test in pass_2 already holds on the first pass. The
  // differences are unsigned and stay right even if this wraps below zero.
  due_ = last_end_ = now - channel2_activity_period;
  if (channel == 0 && running_server_settings().channel0_tick_report_seconds != 0) {
    // The histogram exists only on channel 0 with reporting switched on; pass_0 tests the pointer
    // to choose the timed relay.
    relay_ticks_ = std::make_unique<tick_histogram>();
    report_period_ = running_server_settings().channel0_tick_report_seconds * 1000;
    report_due_ = now + report_period_;
  }
  if (channel == 6) {
    channel6_next_tick.store(now, std::memory_order_relaxed);
    // The sweep first runs after ten minutes and the cleanup after five, while both minute tasks
    // are due on the first tick.
    due10_ = now + 600000;
    due5_ = now + 300000;
    due60a_ = due60b_ = now;
  }
}

void channel_loop::pass() {
  switch (channel_) {
    case 0: pass_0(); break;
    case 2: pass_2(); break;
    case 6: pass_6(); break;
    case 7: pass_7(); break;
    default: pass_plain(); break;
  }
}

// Jobs that have been proven are handled before each wait. On a lost connection the session's held
// jobs are dropped here, before the caller runs its end steps.
get_job_result channel_loop::next_job(uint32_t timeout_ms) {
  handle_proven_jobs(server_dispatch_table(), channel_);
  connection_number connection{};
  get_job_result result =
      server_io().get_job(channel_number{channel_}, connection, job_, timeout_ms);
  session_ = to_index(connection);
  if (result == job_connection_lost) forget_held_jobs(server_io(), channel_, session_);
  return result;
}

dispatch_outcome channel_loop::take_job() { return hooks_.dispatch_job(channel_, session_, job_); }

// The list covers several channels; each loop runs only the steps marked with its own channel, in
// list order.
void channel_loop::end_session(session_end_steps steps) {
  for (const session_end_step& step : steps)
    if (step.channel == channel_) step.run(session_);
}

static void no_room_requested() {
  program_error("a ready-to-send result on a channel that never asks for room");
}

void channel_loop::pass_0() {
  transport_io& io = server_io();
  uint32_t now = io.tick_count();
  // Normally a full period must have passed since the last relay. After a time-out force_ equals
  // the period, so the test shrinks to now - last16_ >= 0 and the relay runs even if the wait
  // ended a little early. The signed difference keeps the test right when the tick count wraps.
  if (int32_t(now + force_ - (last16_ + channel0_move_period)) >= 0) {
    if (relay_ticks_)
      run_timed_move_relay();
    else
      hooks_.relay_send_moves();
    // Counted from now, so relays missed during a long job are not made up.
    last16_ = now;
  }
  if (relay_ticks_) report_relay_ticks(now);
  if (take_rhythm_step(now, last40_, channel0_voice_period)) hooks_.mix_voice();
  force_ = 0;
  switch (next_job(channel0_move_period)) {
    case job_received: take_job(); break;
    case job_room_to_send: no_room_requested(); break;
    case job_connection_lost: end_session(hooks_.on_session_dropped); break;
    case job_connection_finished: end_session(hooks_.on_session_released); break;
    case job_time_out: force_ = channel0_move_period; break;
  }
}

void channel_loop::run_timed_move_relay() {
  auto start = std::chrono::steady_clock::now();
  hooks_.relay_send_moves();
  auto took = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  // Clamped so that a very long relay is recorded as the largest u32 instead of wrapping to a
  // small time.
  relay_ticks_->record(uint32_t(std::min<int64_t>(took.count(), UINT32_MAX)));
}

// The ticks of the period just ended; the histogram starts afresh.
void channel_loop::report_relay_ticks(uint32_t now) {
  if (!reached(now, report_due_)) return;
  write_trace("info: channel-0 tick p99 %u us, max %u us, %u ticks\n",
              relay_ticks_->percentile(99), relay_ticks_->max(), relay_ticks_->count());
  relay_ticks_->clear();
  report_due_ = now + report_period_;
}

void channel_loop::pass_2() {
  transport_io& io = server_io();
  uint32_t now = io.tick_count();
  // Both must hold: a period since the last due time, and a gap since the last pass ended. The gap
  // keeps room for jobs between passes that are catching up.
  if (now - due_ >= channel2_activity_period && now - last_end_ >= channel2_activity_gap) {
    hooks_.run_activity_pass();
    // Moves on by one period, not to now, so that late passes are caught up one by one.
    due_ += channel2_activity_period;
    last_end_ = io.tick_count();
  }
  uint32_t pass_time = io.tick_count();
  // w1 and w2 are the times left on the two conditions, and the longer one sets the wait. A moment
  // already past wraps to a huge unsigned value and is turned into 0: with last_end_ at 1000, a
  // pass_time of 1300 gives w2 = 500, while 2000 gives 0.
  uint32_t w1 = due_ + channel2_activity_period - pass_time;
  if (w1 > channel2_activity_period) w1 = 0;
  uint32_t w2 = last_end_ + 800 - pass_time;
  if (w2 > 800) w2 = 0;
  switch (next_job(std::max(w1, w2) + 50)) {
    case job_received: {
      dispatch_outcome outcome = take_job();
      // The stored time is already past, so channel 6 ticks as soon as it next looks. The store
      // does not itself end a wait that channel 6 is in.
      if (outcome.handler_called && outcome.row->special == row_special::tick_due)
        channel6_next_tick.store(pass_time, std::memory_order_relaxed);
      break;
    }
    case job_room_to_send: no_room_requested(); break;
    case job_connection_lost: end_session(hooks_.on_session_dropped); break;
    case job_connection_finished: end_session(hooks_.on_session_released); break;
    default: break;
  }
}

namespace {

// The loop's transaction (hooks begin_transaction and end_transaction),
// ended by scope.
class hook_transaction {
 public:
  explicit hook_transaction(const server_hooks& hooks) : hooks_(hooks) {
    hooks_.begin_transaction();
  }
  ~hook_transaction() { hooks_.end_transaction(); }
  hook_transaction(const hook_transaction&) = delete;
  hook_transaction& operator=(const hook_transaction&) = delete;

 private:
  const server_hooks& hooks_;
};

}  // namespace

// The job batch ends after the transaction, so that the batch's jobs leave
// once the transaction's changes are stored.
void channel_loop::run_events() {
  {
    hook_transaction transaction(hooks_);
    server_io().begin_job_batch(channel_number{6});
    hooks_.treat_some_events();
  }
  server_io().end_job_batch(channel_number{6});
}

void channel_loop::run_minute_tasks(uint32_t now) {
  if (reached(now, due60a_)) {
    hooks_.expire_member_bans();
    due60a_ = now + 60000;
  }
  if (reached(now, due60b_)) {
    hooks_.expire_loaded_areas(now);
    due60b_ = now + 60000;
  }
}

void channel_loop::run_long_tasks(uint32_t now) {
  if (reached(now, due5_)) {
    write_trace("info: start periodic_cleanup_server() ...\n");
    // The due time moves only when the hook returns true; after false the cleanup is called again
    // on the next tick. The sweep below works the same way.
    if (hooks_.periodic_cleanup_server()) due5_ = now + 300000;
    write_trace("info: end periodic_cleanup_server() ...\n");
  }
  if (reached(now, due10_)) {
    if (hooks_.sweep_sea_objects()) due10_ = now + 600000;
  }
}

// The tick's opening steps, in order.
void channel_loop::run_tick_start() {
  hooks_.flush_journal();
  hooks_.deliver_chat_lines_to_scripts();
  hooks_.step_script_tcp_slots();
  hooks_.treat_elapsed_timers();
}

// The world's steps before the tick's events, in order.
void channel_loop::run_world_steps() {
  hooks_.run_object_moves();
  hooks_.stop_due_particles();
  hooks_.flush_vehicle_moves();
}

void channel_loop::run_tick(uint32_t now) {
  // Stored before the work, so that an earlier time written by channel 2 during this tick is not
  // overwritten and brings on another tick.
  channel6_next_tick.store(now + channel6_tick_period, std::memory_order_relaxed);
  {
    hook_transaction transaction(hooks_);
    run_tick_start();
    run_minute_tasks(now);
    // The opening steps and minute tasks run before the batch begins, though inside the
    // transaction.
    server_io().begin_job_batch(channel_number{6});
    run_long_tasks(now);
    run_world_steps();
    hooks_.treat_some_events();
    hooks_.send_queued_messages_and_timeouts();
  }
  server_io().end_job_batch(channel_number{6});
  // Runs after both the transaction and the batch have ended.
  hooks_.step_avatar_appearance();
}

// Runs two reply steps for a session that has room to send, the second only if the first did not
// fail. A negative result disconnects the session. Each step sets its flag when it has more to
// send, and either flag asks for room again, which leads to another turn.
void channel_loop::ready_to_send(int32_t (*first)(uint8_t, uint32_t, bool&),
                                 const char* first_name,
                                 int32_t (*second)(uint8_t, uint32_t, bool&),
                                 const char* second_name) {
  transport_io& io = server_io();
  bool more1 = false, more2 = false;
  uint32_t ch = channel_;
  int32_t session = int32_t(session_);
  write_trace("channel=%u  session=%d : begin READY_TO_SEND\n", ch, session);
  if (first(channel_, session_, more1) < 0) {
    write_trace("channel=%u  session=%d : error: %s() failed\n", ch, session, first_name);
    io.disconnect_session(connection_number{session_}, false);
  } else if (second(channel_, session_, more2) < 0) {
    write_trace("channel=%u  session=%d : error: %s() failed\n", ch, session, second_name);
    io.disconnect_session(connection_number{session_}, false);
  }
  if (more1 || more2) io.request_output_room(channel_number{channel_}, connection_number{session_});
  write_trace("channel=%u  session=%d : end READY_TO_SEND\n", ch, session);
}

void channel_loop::pass_6() {
  transport_io& io = server_io();
  // Set by a job whose row is marked events_pending, late in the pass before. The events are then
  // treated at once instead of waiting for the tick.
  if (events_pending_) {
    events_pending_ = false;
    run_events();
  }
  uint32_t now = io.tick_count();
  if (reached(now, channel6_next_tick.load(std::memory_order_relaxed))) run_tick(now);
  // Signed, so that a tick already overdue gives a negative number and not a huge wait. A tick due
  // in 30 ms waits up to 46; an overdue one still waits up to 16 for a job.
  int32_t wait = int32_t(channel6_next_tick.load(std::memory_order_relaxed) - io.tick_count());
  if (wait < 0) wait = 0;
  switch (next_job(uint32_t(wait) + 16)) {
    case job_received: {
      dispatch_outcome outcome = take_job();
      // The row can be null, so it is tested before its mark is read.
      if (outcome.row && outcome.row->special == row_special::events_pending)
        events_pending_ = true;
      break;
    }
    case job_room_to_send:
      ready_to_send(hooks_.reply_load_containers, "reply_load_containers",
                    hooks_.reply_enter_multiple_areas, "reply_enter_multiple_areas");
      break;
    case job_connection_lost: end_session(hooks_.on_session_dropped); break;
    case job_connection_finished: end_session(hooks_.on_session_released); break;
    default: break;
  }
}

void channel_loop::pass_7() {
  switch (next_job(channel7_quiet_period)) {
    case job_received: take_job(); break;
    case job_room_to_send:
      ready_to_send(hooks_.reply_load_containers_slow, "reply_load_containers_slow",
                    hooks_.send_event_get_backup, "send_event_get_backup");
      break;
    case job_connection_lost: end_session(hooks_.on_session_dropped); break;
    case job_connection_finished: end_session(hooks_.on_session_released); break;
    // Reached only when a whole quiet period passes without a result, so steady traffic puts the
    // polling off. The webcam step below runs on every pass, whatever the result.
    case job_time_out: hooks_.poll_peer_servers(); break;
  }
  hooks_.relay_webcam_step();
}

void channel_loop::pass_plain() {
  // These channels have no timed work, so the wait needs no limit.
  switch (next_job(wait_forever)) {
    case job_received: take_job(); break;
    case job_room_to_send: no_room_requested(); break;
    case job_connection_lost: end_session(hooks_.on_session_dropped); break;
    case job_connection_finished: end_session(hooks_.on_session_released); break;
    case job_time_out: break;
  }
}

static void run_channel_thread(uint8_t channel) {
  prepare_thread_fault_stack();
  // Built on the thread that uses it, so the loop's own fields need no lock.
  channel_loop loop(channel);
  for (;;) loop.pass();
}

void start_channel_threads() {
  for (uint8_t channel = 0; channel < 8; ++channel) {
    try {
      // Detached because the loop never returns and there is nothing to join. If a thread cannot
      // be created, the exception leads to program_error, so the server does not carry on with a
      // channel lacking.
      std::thread(run_channel_thread, channel).detach();
    } catch (...) {
      program_error("a channel thread could not be created");
    }
  }
}

}  // namespace tavrin
