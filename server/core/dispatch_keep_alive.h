// server/core/dispatch_keep_alive.h: the statistics keep-alive that peer
// servers send on channel 1, and the hour marks it leaves in the database.
//
// A peer opens a connection, sends one REQUEST_TYPE_STATISTICS_KEEP_ALIVE
// (type, then its FILETIME as a signed 64-bit number at offset 4) and is
// dropped at once. When the peer's clock is less than six hours from ours,
// the current UTC hour is marked among the activity hours
// (activity_hours.h).
//
// The handler runs on the channel-1 thread.
#pragma once
#include <cstdint>


namespace tavrin {

constexpr int64_t keep_alive_tolerance = 216000000000;  // six hours in 100 ns units

// REQUEST_TYPE_STATISTICS_KEEP_ALIVE (12 bytes).
int32_t treat_request_statistics_keep_alive(uint8_t channel, uint32_t session,
                                            const uint8_t* job);

}  // namespace tavrin
