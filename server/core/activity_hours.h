// server/core/activity_hours.h: the hours in which a statistics keep-alive
// arrived, one PARAMETER row per calendar month.
//
// The row of a month has kind 1000000000 + (year - 1901) * 12 + month - 1;
// day d owns the u32 at row offset 32 + 4 * (d - 1) (keep_alive_day_words):
// bit 8 + h marks hour h of that day, the low byte counts the marked hours
// (an 8-bit count that wraps; the server start also takes from it,
// uptime_statistics.h). The rest of a row is zero when it is created.
//
// record_activity_hour runs inside the caller's transaction on the server
// database; database failures end the process.
#pragma once
#include <cstdint>

#include "server/core/tables/layout_parameter.h"

namespace tavrin {

uint32_t activity_month_kind(uint32_t year, uint32_t month);

// Marks the UTC hour of the FILETIME t in its day, once.
void record_activity_hour(uint64_t t);

}  // namespace tavrin
