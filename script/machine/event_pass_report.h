// script/machine/event_pass_report.h: the timing of the channel-6 event
// passes, for benchmarks of a loaded server.
//
// With the setting channel6_pass_report on (server_settings.h), each pass
// that ran at least one event is timed, and so is each run in it (the run
// with the store of its ending), by the clock and by the processor time of
// this thread. Every report period the trace gets
// "info: channel-6 pass p50 <n> us, p99 <n> us, max <n> us, <n> passes,
// longest run <n> us, longest run cpu <n> us, <n> runs" and the figures
// start afresh. Off, nothing is timed.
//
// The clock counts the time the thread waited for a processor as well: on
// a busy machine a run of a tenth of a millisecond can take several
// milliseconds by the clock. The processor time is the run's own cost.
//
// Threads: the channel-6 thread alone.
#pragma once
#include <chrono>
#include <cstdint>

#include "platform/clock.h"

namespace tavrin {

class event_pass_timing {
 public:
  event_pass_timing();
  // Runs one event through `run` (true when one ran), timing it when on.
  template <class Run>
  bool run(Run&& run_event) {
    if (!on_) return run_event();
    const auto start = std::chrono::steady_clock::now();
    const uint64_t cpu_start = thread_cpu_us();
    const bool ran = run_event();
    if (ran) note_run(start, cpu_start);
    return ran;
  }
  // The pass's figures go to the report.
  ~event_pass_timing();
  event_pass_timing(const event_pass_timing&) = delete;
  event_pass_timing& operator=(const event_pass_timing&) = delete;

 private:
  void note_run(std::chrono::steady_clock::time_point start, uint64_t cpu_start);

  bool on_ = false;
  uint32_t runs_ = 0;
  uint32_t longest_us_ = 0;
  uint32_t longest_cpu_us_ = 0;
  std::chrono::steady_clock::time_point start_{};
};

}  // namespace tavrin
