// graphics/passes/area_table_view.h: what the object and land drawing read
// of the scene's table of areas in view, and the one change they make to
// it (the lazy near-to-far sort). The scene lives in a higher floor; the
// program's assembly sets the source. Unset, the table is empty.
//
// Threads: the render thread only; the source is set before the engine starts.
#pragma once
#include <cstdint>
#include <vector>

namespace tavrin {

// One entry of the table as the land and the object walk see it.
struct area_view {
  uint16_t area = 0;        // x + 256 y
  uint8_t area_type = 0;    // the last byte of the domain key
  uint32_t domain_id = 0;
  int32_t slot_count = 0;   // object numbers 0..slot_count-1
  int32_t moving_object_count = 0;
  uint8_t domain_flag_a = 0;  // set: the area is hidden
  uint8_t domain_flag_b = 0;
};

struct area_table_source {
  // The entries in table order.
  void (*read_areas)(std::vector<area_view>& out) = nullptr;
  // Swaps two entries and keeps the table's area index right.
  void (*swap_areas)(int32_t a, int32_t b) = nullptr;
  // True once after every change of the table (reading clears it).
  bool (*take_table_changed)() = nullptr;
  // The area of the user's avatar.
  uint16_t (*current_area)() = nullptr;
  // Objects hidden while the land purchase window shows bare land.
  bool (*objects_hidden)() = nullptr;
};
void set_area_table_source(const area_table_source& source);
const area_table_source& area_table();

std::vector<area_view> read_area_table();
// The same into `out` (emptied first), keeping its capacity.
void read_area_table(std::vector<area_view>& out);
// The area of the user's avatar (0 when unset).
uint16_t avatar_area();

// The distance of two areas on the grid: per axis the byte difference,
// folded to 256 - difference above 128, summed.
int32_t area_grid_distance(uint16_t a, uint16_t b);

// The lazy sort of the table by grid distance from the current area: at
// most one swap per call while sorting is on; a sweep without a swap ends it.
struct area_sort_state {
  int32_t position = 0;
  uint8_t sorting_on = 0;
  uint8_t swapped_in_this_sweep = 0;
};
area_sort_state& area_sort();
void start_area_sort();
void sort_areas_step();

}  // namespace tavrin
