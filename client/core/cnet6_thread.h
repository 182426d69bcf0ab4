// client/core/cnet6_thread.h: the channel-6 thread: world events, world
// replies and object-editing events of the server, with the periodic steps
// of the area loading between them.
//
// A pass: the periodic steps when 16 ms have passed since they last ran
// (channel6_steps.h), one get_job of at most 16 ms, then by its result:
//   0 job          held in the event cache when holdable and there is
//                  room; else the cache is executed first and the job runs
//                  alone (cnet6_job_table.h); a refusal or a failed handler
//                  drops the connection (with linger)
//   1 room         the cache is executed; for the server connection the
//                  three upload steps run, each in an INVENTORY.DB
//                  transaction, between the begin and end trace lines
//   2 lost         the cache is cleared unexecuted; for the server
//                  connection the area loading stops, the control-key and
//                  camera-focus flags clear and the connection is freed at
//                  once
//   3 finished     traced
//   4 idle         the cache is executed, then the activity report and the
//                  known-server usage step
//
// send_client_activity: once per 60 s of the frame clock, in the world and
// unless the login's admin byte 3 is set, a non-zero activity mask goes to
// the server (REQUEST_TYPE_CLIENT_ACTIVITY, channel 4); the mask is cleared
// after every check.
// count_server_visit_time: every 5 minutes in the world both usage scores of
// the current server's SERVER_URL2 row rise by one.
//
// Threads: the loop belongs to its thread; the activity mask is ORed by
// other threads.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace tavrin {

constexpr uint32_t cnet6_period = 16;
constexpr uint32_t activity_period_ms = 60000;
constexpr uint32_t server_visit_period_ms = 300000;

extern std::atomic<uint32_t> client_activity_mask;
// Set by the channel-6 events of the scene's control keys and camera focus.
extern std::atomic<bool> control_keys_enabled;
extern std::atomic<bool> camera_focus_check;

struct cnet6_hooks {
  std::function<void()> periodic_steps;
  std::function<void()> upload_steps;  // the three upload queues, in order
  std::function<uint32_t()> frame_clock;
};
cnet6_hooks default_cnet6_hooks();

class cnet6_loop {
 public:
  explicit cnet6_loop(cnet6_hooks hooks);
  void pass();

 private:
  void take_job(uint32_t session);
  void ready_to_send(uint32_t session);
  void connection_lost(uint32_t session);
  void idle();

  cnet6_hooks hooks_;
  std::vector<uint8_t> job_;
  uint32_t last_steps_ = 0;
};

void send_client_activity(uint32_t frame_clock);
void count_server_visit_time(uint32_t frame_clock);
// Module reset: the two steps start their periods again.
void reset_cnet6_steps();

// The thread body (never returns).
[[noreturn]] void cnet6_thread();

}  // namespace tavrin
