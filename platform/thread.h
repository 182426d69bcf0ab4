// platform/thread.h: running a function on a thread of its own.
#pragma once
#include <cstddef>
#include <functional>

namespace tavrin {

// Runs `body` on a new thread whose stack holds `stack_bytes` and waits for
// it to end. False when the thread cannot be made (body not run).
bool run_on_thread_with_stack(size_t stack_bytes, const std::function<void()>& body);

}  // namespace tavrin
