/*
 * Reads the system clocks and scales them to the units callers want, or splits a time into
 * calendar fields. The local, UTC and FILETIME conversions share from_tm for the last step.
 */
#include "platform/clock.h"

#include <ctime>
#include <sys/time.h>
#include <time.h>

namespace tavrin {

uint64_t monotonic_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

// Keeps the low 32 bits, which wrap after about 49.7 days.
uint32_t tick_count_ms() { return uint32_t(monotonic_ms()); }

uint64_t system_filetime() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return filetime_unix_epoch + uint64_t(ts.tv_sec) * 10000000u + uint64_t(ts.tv_nsec) / 100u;
}

uint64_t thread_cpu_us() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

// tm counts years from 1900 and months from 0, hence the two additions.
static calendar_time from_tm(const tm& t, long nanoseconds) {
  calendar_time c;
  c.year = uint16_t(t.tm_year + 1900);
  c.month = uint16_t(t.tm_mon + 1);
  c.day_of_week = uint16_t(t.tm_wday);
  c.day = uint16_t(t.tm_mday);
  c.hour = uint16_t(t.tm_hour);
  c.minute = uint16_t(t.tm_min);
  c.second = uint16_t(t.tm_sec);
  c.milliseconds = uint16_t(nanoseconds / 1000000);
  return c;
}

calendar_time local_time() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t;
  localtime_r(&ts.tv_sec, &t);
  return from_tm(t, ts.tv_nsec);
}

int32_t local_utc_offset_minutes() {
  time_t now = ::time(nullptr);
  tm t;
  if (!localtime_r(&now, &t)) return 0;
  return int32_t(t.tm_gmtoff / 60);
}

calendar_time utc_time() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t;
  gmtime_r(&ts.tv_sec, &t);
  return from_tm(t, ts.tv_nsec);
}

calendar_time filetime_to_calendar(uint64_t filetime) {
  int64_t since_epoch = int64_t(filetime - filetime_unix_epoch);
  time_t seconds = time_t(since_epoch / 10000000);
  long rest = long(since_epoch % 10000000);
  // Division truncates toward zero, so times before 1970 leave a negative rest. One unit before
  // the epoch gives seconds 0 and rest -1, corrected to -1 and 9,999,999: 23:59:59.999 on 31
  // December 1969.
  if (rest < 0) { rest += 10000000; --seconds; }
  tm t;
  gmtime_r(&seconds, &t);
  return from_tm(t, rest * 100);
}

void sleep_ms(uint32_t milliseconds) {
  timespec ts{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
  // nanosleep stores the time left in ts, so an interrupted sleep resumes instead of starting
  // over.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

}  // namespace tavrin
