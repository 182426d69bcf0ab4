#include "transport/channel_signal.h"

#include <chrono>

#include "platform/sync.h"
#include "platform/wake_word.h"

namespace tavrin {

// The setter writes the flag, then looks for sleepers; a sleeper counts
// itself, then sleeps only while the flag is still clear (the system
// compares and queues in one step). Both orders are sequentially
// consistent, so either the setter sees the sleeper and wakes it, or the
// sleeper finds the flag set and does not sleep.
bool channel_signal::release() {
  if (flag_.exchange(1, std::memory_order_seq_cst) != 0) return false;  // already set
  if (sleepers_.load(std::memory_order_seq_cst) != 0) wake_word(flag_, 1);
  return true;
}

bool channel_signal::wait(uint32_t timeout_ms) {
  if (take()) return true;
  if (timeout_ms == 0) return false;
  using clock = std::chrono::steady_clock;
  const clock::time_point end = clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    uint32_t left = wait_forever;
    if (timeout_ms != wait_forever) {
      clock::time_point now = clock::now();
      if (now >= end) return take();
      // Rounded up: the sleep never ends before the time-out.
      left = uint32_t(std::chrono::ceil<std::chrono::milliseconds>(end - now).count());
    }
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    wait_on_word(flag_, 0, left);
    sleepers_.fetch_sub(1, std::memory_order_seq_cst);
    if (take()) return true;
  }
}

}  // namespace tavrin
