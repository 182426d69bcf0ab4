// server/core/traffic_decay.h: traffic means that halve every server day.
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

namespace tavrin {

enum : uint32_t {
  area_quota_domain_id = 2,     // u32
  area_quota_weight_used = 6,   // u32
  area_quota_kind = 10,         // 1: land
  area_quota_rentable = 11,
  area_quota_level = 12,
  area_quota_traffic = 13,      // f32
  area_quota_traffic_stamp = 17,  // u32
  area_quota_weight_limit = 21,   // u32
  area_quota_size = 456,
};

enum : uint32_t {
  domain_rent = 4,
  domain_name = 8,             // 64
  domain_description = 72,     // 256
  domain_listed = 328,
  domain_arrival_flag = 329,
  domain_arrival_point = 330,  // 14
  domain_traffic = 344,        // f32
  domain_traffic_stamp = 348,  // u32
  domain_picture = 376,        // 16
  domain_card_byte = 399,
  domain_blocked = 401,
  domain_wallpaper = 716,      // 16
  domain_row_size = 732,
};

enum : uint32_t {
  server_url_daily_mean = 602,  // f32
  server_url_info_time = 606,   // u32
  server_url_row_size = 902,
};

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
