// platform/clock.h: time as the rest of the program sees it.
//   tick_count_ms  monotonic milliseconds (wraps like a u32; compare with tick_before)
//   system_filetime  100 ns units since 1601-01-01 UTC
//   local_time / utc_time  calendar time split into fields
//   thread_cpu_us  processor time the calling thread has used
// Any thread may call these.
#pragma once
#include <cstdint>

namespace tavrin {

uint32_t tick_count_ms();
uint64_t monotonic_ms();  // 64-bit, never wraps
uint64_t system_filetime();
// Microseconds of processor time used by the calling thread (time it
// spent waiting for a processor is not counted).
uint64_t thread_cpu_us();

struct calendar_time {
  uint16_t year, month, day_of_week, day, hour, minute, second, milliseconds;
};
calendar_time local_time();
calendar_time utc_time();
// Local time minus UTC now, in minutes (daylight saving included).
int32_t local_utc_offset_minutes();
calendar_time filetime_to_calendar(uint64_t filetime);  // UTC

// FILETIME of the Unix epoch.
constexpr uint64_t filetime_unix_epoch = 116444736000000000ull;

// Wrap-safe order of two tick counts.
inline bool tick_before(uint32_t a, uint32_t b) { return int32_t(a - b) < 0; }

void sleep_ms(uint32_t milliseconds);

}  // namespace tavrin
