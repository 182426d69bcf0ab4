// script/machine/event_pass_report.h: the timing of the channel-6 event
// passes, for benchmarks of a loaded server.
//
// With the setting channel6_pass_report on (server_settings.h), each pass
// that ran at least one event is timed, and so is each run in it (the run
// with the store of its ending). Every report period the trace gets
// "info: channel-6 pass p50 <n> us, p99 <n> us, max <n> us, <n> passes,
// longest run <n> us" and the figures start afresh. Off, nothing is timed.
//
// Threads: the channel-6 thread alone.
#pragma once
#include <chrono>
#include <cstdint>

namespace tavrin {

class event_pass_timing {
 public:
  event_pass_timing();
  // Runs one event through `run` (true when one ran), timing it when on.
  template <class Run>
  bool run(Run&& run_event) {
    if (!on_) return run_event();
    const auto start = std::chrono::steady_clock::now();
    const bool ran = run_event();
    if (ran) note_run(start);
    return ran;
  }
  // The pass's figures go to the report.
  ~event_pass_timing();
  event_pass_timing(const event_pass_timing&) = delete;
  event_pass_timing& operator=(const event_pass_timing&) = delete;

 private:
  void note_run(std::chrono::steady_clock::time_point start);

  bool on_ = false;
  uint32_t runs_ = 0;
  uint32_t longest_us_ = 0;
  std::chrono::steady_clock::time_point start_{};
};

}  // namespace tavrin
