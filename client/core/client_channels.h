// client/core/client_channels.h: the client's eight channel threads.
//
// start_client_network starts the transport in client mode and then one
// thread per channel, each running a client_channel_loop for ever. A pass:
// the channel's periodic steps when due, one get_job, then by its result:
//   0 job       traced, checked and run (client_job_table.h), traced again
//               with the handler's milliseconds; an illegal job or a failed
//               handler drops the connection (with the transport's linger)
//   1 room      never asked for: a program error
//   2 lost      "channel=%u  session=%d : disconnected"; the server session
//               is freed at once (no linger); channel 7 first ends the
//               session's webcam exchanges
//   3 finished  "channel=%u  session=%d : connection closed" (not channel 1),
//               then the channel's clean-up: channel 2 the login's
//               (server session), channel 7 the money synchronisation
//               (server session) and the backup download (any session)
//   4 time-out  nothing
//
// Waits and steps: channel 0 16 ms, the move send steps every 16 ms and the
// voice steps on a steady 40 ms beat (rhythm of transport/channel_rhythm.h);
// channel 5 the webcam poll every 16 ms; channel 7 200 ms, its steps every
// 200 ms; the others wait for ever.
//
// The steps are hooks so that tests count them; the transport and its clock
// are client_io(). A loop belongs to its one thread.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "transport/transport_io.h"

namespace tavrin {

constexpr uint32_t client_move_period = 16;
constexpr uint32_t client_voice_period = 40;
constexpr uint32_t client_webcam_period = 16;
constexpr uint32_t client_transfer_period = 200;

struct client_channel_hooks {
  std::function<void()> move_send_steps;
  std::function<void()> voice_send_step;
  std::function<void()> voice_play_step;
  std::function<void()> webcam_poll_step;
  std::function<void()> transfer_steps;
  std::function<void()> login_connection_closed;
  std::function<void(uint32_t)> end_webcam_exchanges;
  std::function<void()> release_money_sync;
  std::function<void(uint32_t)> close_backup_download;
};

// The real steps of every module.
client_channel_hooks default_client_channel_hooks();

class client_channel_loop {
 public:
  client_channel_loop(uint8_t channel, client_channel_hooks hooks);
  void pass();

 private:
  void run_periodic_steps(uint32_t now);
  uint32_t wait_time(uint32_t now) const;
  void take_job();
  void connection_lost();
  void connection_finished();

  uint8_t channel_;
  client_channel_hooks hooks_;
  uint32_t session_ = 0;
  std::vector<uint8_t> job_;
  uint32_t tick16_ = 0, tick40_ = 0;
};

// init_net (no fixed port, client flag), then the eight threads (channel 6
// runs cnet6_thread, client/core/cnet6_thread.h). A failed
// init writes "init_net() returned %d" and returns its result; a thread
// that cannot be made is a program error.
int32_t start_client_network_and_threads();

}  // namespace tavrin
