// tcpip/tcp_deadline.h: the clock of the TCP layer and its deadline rule.
//
// Deadlines are millisecond tick counts (u32, wrapping). A deadline has
// passed when (now - deadline) modulo 2^32 is below ten days, so deadlines
// survive the counter's wrap. Waits of more than 4,294,967 seconds have no
// limit.
//
// The clock is the platform's tick count; tests may replace it (any thread
// reads it; set it before the connections that use it start).
#pragma once
#include <cstdint>

namespace tavrin {

constexpr uint32_t tcp_deadline_window_ms = 864000000u;  // ten days
constexpr uint32_t tcp_unlimited_seconds = 4294967u;

using tcp_clock_function = uint32_t (*)();

uint32_t tcp_now_ms();
// nullptr restores the platform's tick count.
void set_tcp_clock(tcp_clock_function clock);

inline bool tcp_deadline_passed(uint32_t now, uint32_t deadline) {
  return now - deadline < tcp_deadline_window_ms;
}

// now + seconds; an unlimited wait never passes (see tcp_wait_unlimited).
inline uint32_t tcp_deadline_after(uint32_t now, uint32_t seconds) {
  return now + (seconds > tcp_unlimited_seconds ? 0u : seconds * 1000u);
}
inline bool tcp_wait_unlimited(uint32_t seconds) { return seconds > tcp_unlimited_seconds; }

}  // namespace tavrin
