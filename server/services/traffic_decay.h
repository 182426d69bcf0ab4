// server/services/traffic_decay.h: traffic means that halve every server day.
//
// A traffic value v stamped at s (five-minute units of the server clock,
// 288 a day) is worth v x 0.5^((t - s) / 288) at t. Areas count a visit per
// activity pass of each active session; a domain counts the visits of its
// areas. SERVER_URL2 rows keep a daily mean stamped in UTC five-minute
// units.
//
// count_area_traffic runs inside the caller's transaction (channel 2);
// the others are pure or act on the row handed in.
#pragma once
#include <cstdint>

#include "foundation/bytes.h"
#include "server/core/tables/layout_area_quotas.h"
#include "server/core/tables/layout_domain5.h"
#include "server/core/tables/layout_server_url2.h"

namespace tavrin {

float decay_traffic(float value, uint32_t stamp, uint32_t now);

// The area (x in the low byte, y in the high byte) counts one more visit at
// `period`; for an owned area its domain too, which then moves in the
// domain directory. Nothing happens for an area without a quota row.
void count_area_traffic(uint32_t period, uint16_t area);

// The domain row's traffic brought to the server clock's now.
float domain_traffic_now(const uint8_t* domain_row);

// UTC five-minute stamp of a FILETIME.
inline uint32_t five_minute_stamp(uint64_t filetime) { return uint32_t(filetime / 3000000000ull); }

// The SERVER_URL2 row's mean brought to now and restamped.
void decay_daily_mean(uint8_t* server_url_row);

}  // namespace tavrin
