// server/world/area_quotas.h: the AREA_QUOTAS row of an area (its land kind,
// renting domain, weights and traffic) and the weight rule that every
// object creation, move and deletion goes through.
//
// An area is two bytes: x in the low byte, y in the high byte. Every call
// runs inside the caller's database transaction and opens none of its own;
// a database failure other than "no record" ends the process.
#pragma once
#include <cstdint>
#include <functional>

namespace tavrin {

constexpr uint32_t sea_weight_limit = 8000;
constexpr uint32_t weight_tolerance = 1000;

inline uint8_t area_x(uint16_t area) { return uint8_t(area & 0xFF); }
inline uint8_t area_y(uint16_t area) { return uint8_t(area >> 8); }
inline uint16_t make_area(uint8_t x, uint8_t y) { return uint16_t(x | (uint16_t(y) << 8)); }

// Reads the area's row into `row` (456 bytes, x and y set, the rest zero
// when absent): whether it exists.
bool read_area_row(uint16_t area, uint8_t* row);

// Calls visit with every AREA_QUOTAS row, in (x, y) order.
void for_each_area_row(const std::function<void(const uint8_t* row)>& visit);

// Records a weight change on the area: 0, or -1 (nothing written) when a
// positive change would pass the ceiling (effective limit + 1000). Only
// the low 16 bits of a positive change count.
int32_t allocate_quota_in_area(uint16_t area, int32_t change);

// Whether `weight` more would stay within the area's ceiling (the same
// rule as allocate_quota_in_area); nothing is written.
bool check_area_weight_room(uint32_t weight, uint16_t area);

// The renting domain of the area; 0 when free or without a row.
uint32_t find_area_quota(uint16_t area);

struct area_record {
  uint32_t domain_id = 0;
  uint8_t kind = 0;
};
// The area's domain and kind, both 0 when it has no row.
area_record get_area_record(uint16_t area);

// The time-zone offset of an area's column in seconds, in [-43200, 43199].
int32_t area_local_time(uint8_t x);

}  // namespace tavrin
