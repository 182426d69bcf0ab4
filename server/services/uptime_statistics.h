// server/services/uptime_statistics.h: the count of server starts in the monthly
// uptime records.
//
// The record of a month is the PARAMETER row of the keep-alive hours
// (activity_hours.h): kind 1000000000 + (year - 1901) * 12 + month - 1,
// one u32 per day whose low byte is the day's signed hour count. Keep-alives
// add an hour each; every start takes one off the day of the current UTC
// date (server_clock.h: current_utc_filetime), down to -56 (byte 200), below
// which further starts change nothing.
//
// Called once by the start-up, on the main thread, after the database is
// open; its own transaction. Database failures are program errors.
#pragma once
#include <cstdint>

namespace tavrin {

constexpr uint8_t lowest_start_count = 200;  // -56

void count_server_start();

}  // namespace tavrin
