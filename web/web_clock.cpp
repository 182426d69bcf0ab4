/*
 * Reads time through two replaceable sources, falling back to the system's, and formats the UTC
 * dates and stamps from it.
 */
#include "web/web_clock.h"

#include <atomic>
#include <cstdio>

#include "platform/clock.h"

namespace tavrin {

namespace {

// FILETIME counts 100 ns units: 86400 s times 10000000.
constexpr uint64_t filetime_per_day = 864000000000ull;

std::atomic<web_filetime_source> filetime_source{nullptr};
std::atomic<web_tick_source> tick_source{nullptr};

}  // namespace

uint64_t web_filetime() {
  // Loaded once, so the null test and the call see the same pointer even if set_web_clock runs
  // between them.
  web_filetime_source source = filetime_source.load();
  return source ? source() : system_filetime();
}

uint32_t web_tick_ms() {
  web_tick_source source = tick_source.load();
  return source ? source() : tick_count_ms();
}

std::string web_date_text(int32_t days_ahead) {
  // A negative `days_ahead` works by unsigned wrap-around: -1 becomes 2^64 - 1, and the product
  // and sum wrap to exactly one day earlier.
  calendar_time t =
      filetime_to_calendar(web_filetime() + uint64_t(int64_t(days_ahead)) * filetime_per_day);
  char text[16];
  std::snprintf(text, sizeof text, "%04u%02u%02u", unsigned(t.year), unsigned(t.month),
                unsigned(t.day));
  return text;
}

std::string web_stamp_text() {
  calendar_time t = filetime_to_calendar(web_filetime());
  char text[32];
  std::snprintf(text, sizeof text, "%04u%02u%02u%02u%02u%02u", unsigned(t.year),
                unsigned(t.month), unsigned(t.day), unsigned(t.hour), unsigned(t.minute),
                unsigned(t.second));
  return text;
}

void set_web_clock(web_filetime_source filetime, web_tick_source tick) {
  filetime_source.store(filetime);
  tick_source.store(tick);
}

}  // namespace tavrin
