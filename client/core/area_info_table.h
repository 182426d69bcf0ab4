// client/core/area_info_table.h: the short information (domain id u32,
// territory domain u32, kind byte) of every area open in the client's area
// table, for the windows and the scene.
//
// Threads: the area lock (a plain mutex, never held with another
// lookup-table lock) guards the table; any thread calls.
#pragma once
#include <cstdint>

namespace tavrin {

// Zeros and false when the area is absent. An area is x | y << 8.
bool get_area_short_info(uint16_t area, uint8_t out[9]);
void add_area_short_info(uint16_t area, const uint8_t short_info[9]);
// Only when present.
void set_area_short_info(uint16_t area, const uint8_t short_info[9]);
void remove_area_short_info(uint16_t area);
// The index, or -1.
int32_t find_area_short_info_index(uint16_t area);
uint32_t area_short_info_count();

// Module reset.
void clear_area_short_info();

}  // namespace tavrin
