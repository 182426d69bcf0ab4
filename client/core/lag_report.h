// client/core/lag_report.h: EVENT_TYPE_GET_LAG_INFO, the list of the
// objects that run scripts, kept for the lag window (dialog 23). A job whose
// count is above 100000 or whose size is not 8 + 74 x count is refused.
//
// Threads: the channel-7 thread; the list is swapped under its lock
// (information_records.h).
#pragma once
#include <cstdint>

namespace tavrin {

constexpr uint32_t lag_entry_size = 74;
constexpr uint32_t lag_entries_limit = 100000;

int32_t treat_event_get_lag_info(uint8_t, uint32_t, const uint8_t* job, uint32_t size);

}  // namespace tavrin
