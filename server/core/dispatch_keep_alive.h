// server/core/dispatch_keep_alive.h: the statistics keep-alive that peer
// servers send on channel 1, and the hour marks it leaves in the database.
//
// A peer opens a connection, sends one REQUEST_TYPE_STATISTICS_KEEP_ALIVE
// (type, then its FILETIME as a signed 64-bit number at offset 4) and is
// dropped at once. When the peer's clock is less than six hours from ours,
// the current UTC hour of the current day is marked in the PARAMETER row of
// the current month (kind 1000000000 + (year - 1901) * 12 + month - 1; the
// day's u32 word at 32 + 4 * (day - 1): bit hour + 8 marks the hour, the low
// byte counts the marked hours).
//
// The handler runs on the channel-1 thread; record_keep_alive_hour runs
// inside the caller's transaction on the server database.
#pragma once
#include <cstdint>

#include "server/core/layout_parameter.h"

namespace tavrin {

constexpr int64_t keep_alive_tolerance = 216000000000;  // six hours in 100 ns units

uint32_t keep_alive_parameter_kind(uint32_t year, uint32_t month);
// REQUEST_TYPE_STATISTICS_KEEP_ALIVE (12 bytes).
int32_t treat_request_statistics_keep_alive(uint8_t channel, uint32_t session,
                                            const uint8_t* job);

// Marks the UTC hour of `now` (a FILETIME); 0, or a database error.
int32_t record_keep_alive_hour(uint64_t now);

}  // namespace tavrin
