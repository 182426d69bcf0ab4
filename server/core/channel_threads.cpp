#include "server/core/channel_threads.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "platform/fault_signals.h"
#include "platform/sync.h"
#include "server/core/dispatch_io.h"
#include "server/core/running_server.h"
#include "server/core/server_hooks.h"
#include "server/core/server_transaction.h"
#include "server/core/sessions.h"

namespace tavrin {

std::atomic<uint32_t> channel6_next_tick{0};

static void run_move_relay() {
  core_hooks().move_relay_step_1();
  core_hooks().move_relay_step_2();
  core_hooks().move_relay_step_3();
  core_hooks().move_relay_step_4();
  core_hooks().move_relay_step_5();
  core_hooks().move_relay_step_6();
}

static void run_relay_dropped(uint32_t session) {
  core_hooks().relay_drop_session(session);
  core_hooks().relay_drop_session_state(session);
}

static void run_relay_released(uint32_t session) {
  core_hooks().relay_init_session(session);
  core_hooks().relay_init_session_state(session);
}

static void run_tick_start() {
  core_hooks().flush_journal();
  core_hooks().deliver_chat_lines_to_scripts();
  core_hooks().step_script_tcp_slots();
  core_hooks().treat_elapsed_timers();
}

static void run_tick_steps_before_events() {
  core_hooks().world_tick_step_1();
  core_hooks().world_tick_step_2();
  core_hooks().world_tick_step_3();
}

static void run_world_dropped(uint32_t session) {
  core_hooks().forget_log_fetch(session);
  core_hooks().world_session_dropped_1(session);
  core_hooks().world_session_dropped_2(session);
  core_hooks().forget_message_connection(session);
  core_hooks().world_session_dropped_4(session);
}

static void run_world_released(uint32_t session) {
  core_hooks().forget_session_listeners(session);
  core_hooks().world_session_released_1(session);
  core_hooks().world_session_released_2(session);
}

static void run_services_dropped(uint32_t session) {
  core_hooks().release_relay_entry(session);
  core_hooks().forget_peer_session(session);
}

static void run_services_released(uint32_t session) {
  core_hooks().world_session_released_slow(session);
  core_hooks().forget_upgrade_session(session);
  core_hooks().cancel_executable_upload(session);
  core_hooks().end_backup_transfer(session);
  core_hooks().release_money_intervals(session);
}

channel_steps channel_steps::production() {
  channel_steps s{};
  s.handle_job = handle_server_job;
  s.move_relay = run_move_relay;
  s.voice_tick = [] { core_hooks().mix_voice_tick(); };
  s.relay_dropped = run_relay_dropped;
  s.relay_released = run_relay_released;
  s.activity_pass = [] { run_activity_pass(); };
  s.session_dropped = session_leave;
  s.session_released = reset_session_state;
  s.begin_transaction = begin_server_transaction;
  s.end_transaction = end_server_transaction;
  s.treat_events = [] { core_hooks().treat_some_events(); };
  s.tick_start = run_tick_start;
  s.minute_task_a = [] { core_hooks().expire_member_bans(); };
  s.minute_task_b = [](uint32_t now) { core_hooks().world_minute_step(now); };
  s.five_minute_task = [] { return core_hooks().periodic_cleanup_server(); };
  s.ten_minute_task = [] { return core_hooks().world_ten_minute_step(); };
  s.tick_steps_before_events = run_tick_steps_before_events;
  s.tick_step_after_events = [] { core_hooks().send_queued_messages_and_timeouts(); };
  s.after_tick = [] { core_hooks().world_tick_after_step(); };
  s.ready_first_6 = [](uint8_t channel, uint32_t session, bool& more) {
    return core_hooks().reply_load_containers(channel, session, more);
  };
  s.ready_second_6 = [](uint8_t channel, uint32_t session, bool& more) {
    return core_hooks().reply_enter_multiple_areas(channel, session, more);
  };
  s.world_dropped = run_world_dropped;
  s.world_released = run_world_released;
  s.webcam_step = [] { core_hooks().relay_webcam_step(); };
  s.poll_peers = [] { core_hooks().poll_peer_servers(); };
  s.ready_first_7 = [](uint8_t channel, uint32_t session, bool& more) {
    return core_hooks().reply_load_containers_slow(channel, session, more);
  };
  s.ready_second_7 = [](uint8_t channel, uint32_t session, bool& more) {
    return core_hooks().send_event_get_backup(channel, session, more);
  };
  s.services_dropped = run_services_dropped;
  s.services_released = run_services_released;
  return s;
}

// A time t is reached when now is not before it (a wrap-safe comparison).
static bool reached(uint32_t now, uint32_t t) { return now - t < 0x80000000u; }

channel_loop::channel_loop(uint8_t channel, const channel_steps& steps)
    : channel_(channel), steps_(steps) {
  uint32_t now = server_io().tick_count();
  last16_ = last40_ = now;
  due_ = last_end_ = now - channel2_activity_period;
  if (channel == 0 && running_server_settings().channel0_tick_report_seconds != 0) {
    relay_ticks_ = std::make_unique<tick_histogram>();
    report_period_ = running_server_settings().channel0_tick_report_seconds * 1000;
    report_due_ = now + report_period_;
  }
  if (channel == 6) {
    channel6_next_tick.store(now, std::memory_order_relaxed);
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

get_job_result channel_loop::next_job(uint32_t timeout_ms) {
  connection_number connection{};
  get_job_result result =
      server_io().get_job(channel_number{channel_}, connection, job_, timeout_ms);
  session_ = to_index(connection);
  return result;
}

dispatch_outcome channel_loop::take_job() { return steps_.handle_job(channel_, session_, job_); }

static void no_room_requested() {
  program_error("a ready-to-send result on a channel that never asks for room");
}

void channel_loop::pass_0() {
  server_io_interface& io = server_io();
  uint32_t now = io.tick_count();
  if (int32_t(now + force_ - (last16_ + channel0_move_period)) >= 0) {
    if (relay_ticks_)
      run_timed_move_relay();
    else
      steps_.move_relay();
    last16_ = now;
  }
  if (relay_ticks_) report_relay_ticks(now);
  if (now - last40_ >= channel0_voice_period) {
    if (now - last40_ >= 2 * channel0_voice_period)
      last40_ = now;
    else
      last40_ += channel0_voice_period;
    steps_.voice_tick();
  }
  force_ = 0;
  switch (next_job(channel0_move_period)) {
    case job_received: take_job(); break;
    case job_room_to_send: no_room_requested(); break;
    case job_connection_lost: steps_.relay_dropped(session_); break;
    case job_connection_finished: steps_.relay_released(session_); break;
    case job_time_out: force_ = channel0_move_period; break;
  }
}

void channel_loop::run_timed_move_relay() {
  auto start = std::chrono::steady_clock::now();
  steps_.move_relay();
  auto took = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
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
  server_io_interface& io = server_io();
  uint32_t now = io.tick_count();
  if (now - due_ >= channel2_activity_period && now - last_end_ >= channel2_activity_gap) {
    steps_.activity_pass();
    due_ += channel2_activity_period;
    last_end_ = io.tick_count();
  }
  uint32_t pass_time = io.tick_count();
  uint32_t w1 = due_ + channel2_activity_period - pass_time;
  if (w1 > channel2_activity_period) w1 = 0;
  uint32_t w2 = last_end_ + 800 - pass_time;
  if (w2 > 800) w2 = 0;
  switch (next_job(std::max(w1, w2) + 50)) {
    case job_received: {
      dispatch_outcome outcome = take_job();
      if (outcome.handler_called && outcome.row->special == row_special::tick_due)
        channel6_next_tick.store(pass_time, std::memory_order_relaxed);
      break;
    }
    case job_room_to_send: no_room_requested(); break;
    case job_connection_lost: steps_.session_dropped(session_); break;
    case job_connection_finished: steps_.session_released(session_); break;
    default: break;
  }
}

namespace {

// The loop's transaction (steps begin_transaction and end_transaction), ended
// by scope.
class step_transaction {
 public:
  explicit step_transaction(const channel_steps& steps) : steps_(steps) {
    steps_.begin_transaction();
  }
  ~step_transaction() { steps_.end_transaction(); }
  step_transaction(const step_transaction&) = delete;
  step_transaction& operator=(const step_transaction&) = delete;

 private:
  const channel_steps& steps_;
};

}  // namespace

// The job batch ends after the transaction, so that the batch's jobs leave
// once the transaction's changes are stored.
void channel_loop::run_events() {
  {
    step_transaction transaction(steps_);
    server_io().begin_job_batch(channel_number{6});
    steps_.treat_events();
  }
  server_io().end_job_batch(channel_number{6});
}

void channel_loop::run_minute_tasks(uint32_t now) {
  if (reached(now, due60a_)) {
    steps_.minute_task_a();
    due60a_ = now + 60000;
  }
  if (reached(now, due60b_)) {
    steps_.minute_task_b(now);
    due60b_ = now + 60000;
  }
}

void channel_loop::run_long_tasks(uint32_t now) {
  if (reached(now, due5_)) {
    write_trace("info: start periodic_cleanup_server() ...\n");
    if (steps_.five_minute_task()) due5_ = now + 300000;
    write_trace("info: end periodic_cleanup_server() ...\n");
  }
  if (reached(now, due10_)) {
    if (steps_.ten_minute_task()) due10_ = now + 600000;
  }
}

void channel_loop::run_tick(uint32_t now) {
  channel6_next_tick.store(now + channel6_tick_period, std::memory_order_relaxed);
  {
    step_transaction transaction(steps_);
    steps_.tick_start();
    run_minute_tasks(now);
    server_io().begin_job_batch(channel_number{6});
    run_long_tasks(now);
    steps_.tick_steps_before_events();
    steps_.treat_events();
    steps_.tick_step_after_events();
  }
  server_io().end_job_batch(channel_number{6});
  steps_.after_tick();
}

void channel_loop::ready_to_send(int32_t (*first)(uint8_t, uint32_t, bool&),
                                 const char* first_name,
                                 int32_t (*second)(uint8_t, uint32_t, bool&),
                                 const char* second_name) {
  server_io_interface& io = server_io();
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
  server_io_interface& io = server_io();
  if (events_pending_) {
    events_pending_ = false;
    run_events();
  }
  uint32_t now = io.tick_count();
  if (reached(now, channel6_next_tick.load(std::memory_order_relaxed))) run_tick(now);
  int32_t wait = int32_t(channel6_next_tick.load(std::memory_order_relaxed) - io.tick_count());
  if (wait < 0) wait = 0;
  switch (next_job(uint32_t(wait) + 16)) {
    case job_received: {
      dispatch_outcome outcome = take_job();
      if (outcome.row && outcome.row->special == row_special::events_pending)
        events_pending_ = true;
      break;
    }
    case job_room_to_send:
      ready_to_send(steps_.ready_first_6, "reply_load_containers", steps_.ready_second_6,
                    "reply_enter_multiple_areas");
      break;
    case job_connection_lost: steps_.world_dropped(session_); break;
    case job_connection_finished: steps_.world_released(session_); break;
    default: break;
  }
}

void channel_loop::pass_7() {
  switch (next_job(channel7_quiet_period)) {
    case job_received: take_job(); break;
    case job_room_to_send:
      ready_to_send(steps_.ready_first_7, "reply_load_containers_slow", steps_.ready_second_7,
                    "send_event_get_backup");
      break;
    case job_connection_lost: steps_.services_dropped(session_); break;
    case job_connection_finished: steps_.services_released(session_); break;
    case job_time_out: steps_.poll_peers(); break;
  }
  steps_.webcam_step();
}

void channel_loop::pass_plain() {
  // A lost or finished connection and a time-out need nothing here.
  switch (next_job(wait_forever)) {
    case job_received: take_job(); break;
    case job_room_to_send: no_room_requested(); break;
    default: break;
  }
}

static void run_channel_thread(uint8_t channel) {
  prepare_thread_fault_stack();
  channel_loop loop(channel, channel_steps::production());
  for (;;) loop.pass();
}

void start_channel_threads() {
  for (uint8_t channel = 0; channel < 8; ++channel) {
    try {
      std::thread(run_channel_thread, channel).detach();
    } catch (...) {
      program_error("a channel thread could not be created");
    }
  }
}

}  // namespace tavrin
