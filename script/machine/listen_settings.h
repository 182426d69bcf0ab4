// script/machine/listen_settings.h: the range and the filter with which a
// listening script hears public chat, kept in its LISTENERS2 row
// (listeners.h).
//
// Threads: the channel-6 thread inside the run's transaction.
#pragma once
#include <cstdint>

namespace tavrin::script {

// 0, or -1 when the script (object id, item number) has no listener row.
int32_t store_listen_range(uint32_t object_id, uint32_t item, float range);
// The filter counts up to its first zero unit: 0, or -1 when it is longer
// than the row's 128 units or the script has no listener row.
int32_t store_listen_filter(uint32_t object_id, uint32_t item, const char16_t* filter, uint32_t count);

}  // namespace tavrin::script
