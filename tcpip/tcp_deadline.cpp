/*
 * Supplies the TCP layer's millisecond time through an atomic function pointer, so the clock can
 * be swapped while other threads read it.
 */
#include "tcpip/tcp_deadline.h"

#include <atomic>

#include "platform/clock.h"

namespace tavrin {

static std::atomic<tcp_clock_function> clock_function{nullptr};

uint32_t tcp_now_ms() {
  tcp_clock_function f = clock_function.load(std::memory_order_acquire);
  return f ? f() : tick_count_ms();
}

void set_tcp_clock(tcp_clock_function clock) {
  clock_function.store(clock, std::memory_order_release);
}

}  // namespace tavrin
