/*
 * Drives the client's network channels, each on its own thread with its own loop object. A pass
 * runs the periodic steps that are due, waits for one job or connection change and acts on the
 * result, so steps and handlers of one channel never overlap. Work of other modules is reached
 * through the hooks, and the outcome of a dispatched job decides whether its connection stays. The
 * transport must be initialised before the first loop is made.
 */
#include "client/core/client_channels.h"

#include <thread>

#include "client/core/backup_download.h"
#include "client/core/client_job_table.h"
#include "client/core/client_login.h"
#include "client/core/client_stand_ins.h"
#include "client/core/cnet6_thread.h"
#include "client/core/container_download_queue.h"
#include "client/core/money_sync.h"
#include "client/core/own_moves.h"
#include "client/core/server_connection.h"
#include "client/core/voice_seam.h"
#include "client/core/webcam_hooks.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "platform/fault_signals.h"
#include "transport/channel_rhythm.h"
#include "transport/job_trace.h"

namespace tavrin {

client_channel_hooks default_client_channel_hooks() {
  client_channel_hooks hooks;
  hooks.move_send_steps = run_channel0_send_steps;
  hooks.voice_send_step = voice_send_step;
  hooks.voice_play_step = voice_play_step;
  hooks.webcam_poll_step = webcam_poll_step;
  // The download queue runs before the backup download is started, both on the channel 7 beat.
  hooks.transfer_steps = [] {
    download_queue().run_steps();
    start_backup_download();
  };
  hooks.login_connection_closed = treat_login_connection_closed;
  hooks.end_webcam_exchanges = end_webcam_exchanges;
  hooks.release_money_sync = release_money_sync;
  hooks.close_backup_download = close_backup_download;
  return hooks;
}

client_channel_loop::client_channel_loop(uint8_t channel, client_channel_hooks hooks)
    : channel_(channel), hooks_(std::move(hooks)) {
  // Both beats start from the same tick, not from 0, which would make the first step look long
  // overdue.
  tick16_ = tick40_ = client_io().tick_count();
}

void client_channel_loop::run_periodic_steps(uint32_t now) {
  switch (channel_) {
    case 0:
      if (take_period_step(now, tick16_, client_move_period)) hooks_.move_send_steps();
      if (take_rhythm_step(now, tick40_, client_voice_period)) {
        hooks_.voice_send_step();
        hooks_.voice_play_step();
      }
      return;
    case 5:
      // Channels 5 and 7 keep their own periods in tick16_ too; the name fits the 16 ms of
      // channels 0 and 5, not the 200 ms of channel 7.
      if (take_period_step(now, tick16_, client_webcam_period)) hooks_.webcam_poll_step();
      return;
    case 7:
      if (take_period_step(now, tick16_, client_transfer_period)) hooks_.transfer_steps();
      return;
    default: return;
  }
}

uint32_t client_channel_loop::wait_time(uint32_t now) const {
  switch (channel_) {
    case 0: return client_move_period;
    case 5: {
      uint32_t spent = now - tick16_;
      // Only the rest of the period is waited: with tick16_ at 1000, a call at 1010 gives 6 and
      // one at 1020 gives 0, which avoids a wrapped, huge wait.
      return spent >= client_webcam_period ? 0 : client_webcam_period - spent;
    }
    case 7: return client_transfer_period;
    // These channels have no periodic steps here, so only a job or a connection change needs to
    // wake them.
    default: return wait_forever;
  }
}

// The trace before the handler shows which job was running if the handler never returns; the one
// after it adds the time taken. Only a handled job marks the connection as established, and both
// illegal and failed jobs drop it.
void client_channel_loop::take_job() {
  transport_io& io = client_io();
  int32_t session = int32_t(session_);
  trace_job(true, false, session, channel_, job_.data(), job_.size(), 0);
  uint32_t start = io.tick_count();
  client_job_outcome outcome = dispatch_client_job(channel_, session_, job_);
  trace_job(false, false, session, channel_, job_.data(), job_.size(), io.tick_count() - start);
  if (outcome == client_job_outcome::handled)
    io.mark_connection_established(connection_number{session_});
  else
    io.disconnect_session(connection_number{session_}, false);
}

void client_channel_loop::connection_lost() {
  // Comes before the disconnect below, while the session number still stands for the lost
  // connection.
  if (channel_ == 7) hooks_.end_webcam_exchanges(session_);
  write_trace("channel=%u  session=%d : disconnected\n", uint32_t(channel_), int32_t(session_));
  if (is_server_session(session_)) client_io().disconnect_session(connection_number{session_}, true);
}

void client_channel_loop::connection_finished() {
  if (channel_ == 1) return;
  write_trace("channel=%u  session=%d : connection closed\n", uint32_t(channel_), int32_t(session_));
  // Taken once, as the login and money clean-up are for the server's session only, while the
  // backup download is told of any session on channel 7.
  bool server = is_server_session(session_);
  if (channel_ == 2 && server) hooks_.login_connection_closed();
  if (channel_ == 7) {
    if (server) hooks_.release_money_sync();
    hooks_.close_backup_download(session_);
  }
}

void client_channel_loop::pass() {
  transport_io& io = client_io();
  uint32_t now = io.tick_count();
  run_periodic_steps(now);
  connection_number connection{};
  // The clock is read again because the steps may have taken time, which channel 5 subtracts from
  // its wait.
  get_job_result result = io.get_job(channel_number{channel_}, connection, job_, wait_time(io.tick_count()));
  session_ = to_index(connection);
  switch (result) {
    case job_received: take_job(); break;
    case job_room_to_send: program_error("a ready-to-send result on a client channel");
    case job_connection_lost: connection_lost(); break;
    case job_connection_finished: connection_finished(); break;
    case job_time_out: break;
  }
}

static void run_client_channel(uint8_t channel) {
  if (channel == 6) cnet6_thread();
  // Called on the new thread itself, before the loop handles any job.
  prepare_thread_fault_stack();
  client_channel_loop loop(channel, default_client_channel_hooks());
  for (;;) loop.pass();
}

int32_t start_client_network_and_threads() {
  int32_t rc = process_transport().init(0, true);
  if (rc != 0) {
    write_trace("init_net() returned %d\n", rc);
    return rc;
  }
  // Set before the threads exist, since their first job is already traced.
  set_job_trace_is_client(true);
  for (uint8_t channel = 0; channel < 8; ++channel) {
    try {
      // Detached because the loops run for ever and nobody could join them.
      std::thread(run_client_channel, channel).detach();
    } catch (...) {
      program_error("a client channel thread could not be created");
    }
  }
  return 0;
}

}  // namespace tavrin
