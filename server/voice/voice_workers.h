// server/voice/voice_workers.h: the voice workers that take the decoding,
// the planning and the coding of a tick off the channel-0 thread.
//
// The channel-0 thread hands a tick's work over (voice_mix.h) with
// run_voice_stages: stages of tasks, stage s's tasks numbered
// 0..count-1, each run once by one thread. No task of a stage starts before
// every task of the stage before it has run. The caller runs tasks of the
// first `awaited` stages beside the workers, and the call returns once every
// task of those stages has run; the later stages go on on the workers alone,
// without the caller. A stage's tasks may run in any order, on any of these
// threads. wait_for_voice_work returns when every task of the
// last hand-over has run; the next tick and the removal of a listener wait
// so.
//
// There are as many workers as hardware threads minus one, at least one,
// started by start_voice_workers (when the first listener is made) or else
// by the first hand-over. With a count of 0 (set by tests) the
// channel-0 thread runs every task itself, stage by stage and in order,
// inside run_voice_stages.
//
// Threads: start_voice_workers, run_voice_stages, wait_for_voice_work and
// set_voice_worker_count are called by the channel-0 thread only (tests:
// the thread that ticks).
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace tavrin {

struct voice_stage {
  uint32_t count = 0;
  std::function<void(uint32_t task)> run;
};

void start_voice_workers();
void run_voice_stages(std::vector<voice_stage> stages, uint32_t awaited);
void wait_for_voice_work();

// Waits for the running work, ends the workers and keeps `count` from the
// next hand-over on.
void set_voice_worker_count(uint32_t count);
uint32_t voice_worker_count();
uint32_t default_voice_worker_count();

}  // namespace tavrin
