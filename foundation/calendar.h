// foundation/calendar.h: seconds since 1970-01-01 UTC split into calendar
// fields, without the C library (the crash writer runs it in a signal handler).
#pragma once
#include <cstdint>

namespace tavrin {

struct utc_fields {
  int32_t year, month, day, hour, minute, second;
};

utc_fields utc_from_unix_seconds(int64_t seconds);

}  // namespace tavrin
