// foundation/calendar.h: seconds since 1970-01-01 UTC split into calendar
// fields, and dates counted as day numbers, without the C library (the crash
// writer runs it in a signal handler).
#pragma once
#include <cstdint>

namespace tavrin {

struct utc_fields {
  int32_t year, month, day, hour, minute, second;
};

utc_fields utc_from_unix_seconds(int64_t seconds);

// Days since 1 January 1901 of a date of the Gregorian calendar, for a date
// from 1901 on (1 January 1970 is day 25202).
uint32_t calendar_day_number(uint32_t year, uint32_t month, uint32_t day);

}  // namespace tavrin
