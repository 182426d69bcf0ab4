// platform/thread.h: running a function on a thread of its own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

namespace tavrin {

// Runs `body` on a new thread whose stack holds `stack_bytes` and waits for
// it to end. False when the thread cannot be made (body not run).
bool run_on_thread_with_stack(size_t stack_bytes, const std::function<void()>& body);

// A thread running in the background until its owner joins it.
struct started_thread;

// Starts `body` on a new thread; nullptr when the thread cannot be made
// (body not run). The caller joins it with join_thread, once.
started_thread* start_thread(std::function<void()> body);
// Waits for the body to return and frees the handle.
void join_thread(started_thread* thread);

// How many forks separate this process from the one that first called
// fork_generation (0 in that process, one more in each forked child). The
// threads a process started do not run in its forked children: a handle
// made under another generation must be neither joined nor waited on.
uint32_t fork_generation();

}  // namespace tavrin
