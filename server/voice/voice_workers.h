// server/voice/voice_workers.h: the voice workers that take the coding of
// the mixes off the channel-0 thread.
//
// The channel-0 thread plans a tick (voice_mix.h) and hands its listeners'
// work over with start_voice_work: `count` tasks, numbered 0..count-1, each
// run once by one worker; the call returns at once. wait_for_voice_work
// returns when every task of the last hand-over has run; the next tick and
// the removal of a listener wait so.
//
// There are as many workers as hardware threads minus one, at least one,
// started with the first hand-over. With a count of 0 (set by tests) the
// channel-0 thread runs the tasks itself, in order, inside start_voice_work.
//
// Threads: start_voice_work, wait_for_voice_work and set_voice_worker_count
// are called by the channel-0 thread only (tests: the thread that ticks).
#pragma once
#include <cstdint>
#include <functional>

namespace tavrin {

void start_voice_work(uint32_t count, std::function<void(uint32_t task)> run);
void wait_for_voice_work();

// Waits for the running work, ends the workers and keeps `count` from the
// next hand-over on.
void set_voice_worker_count(uint32_t count);
uint32_t voice_worker_count();
uint32_t default_voice_worker_count();

}  // namespace tavrin
