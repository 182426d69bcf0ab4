/*
 * Passes reads of the area table on to the source and sorts that table by distance from the
 * avatar's area, a little per call. Each sort step reads the table and recomputes the distances,
 * so it tolerates table changes and avatar moves between calls; only the position and two flags
 * persist.
 */
#include "graphics/passes/area_table_view.h"

#include <cstdlib>

namespace tavrin {

namespace {

area_table_source source;
area_sort_state sort_state;

int32_t folded(int32_t x1, int32_t x2) {
  // The grid wraps at 256: 250 and 3 differ by 247, which folds to 9.
  const int32_t d = std::abs(x1 - x2);
  return d > 128 ? 256 - d : d;
}

}  // namespace

void set_area_table_source(const area_table_source& s) { source = s; }
const area_table_source& area_table() { return source; }

void read_area_table(std::vector<area_view>& out) {
  out.clear();
  if (source.read_areas) source.read_areas(out);
}

std::vector<area_view> read_area_table() {
  std::vector<area_view> areas;
  read_area_table(areas);
  return areas;
}

uint16_t avatar_area() { return source.current_area ? source.current_area() : 0; }

int32_t area_grid_distance(uint16_t a, uint16_t b) {
  return folded(a & 0xFF, b & 0xFF) + folded(a >> 8, b >> 8);
}

area_sort_state& area_sort() { return sort_state; }

void start_area_sort() {
  sort_state.sorting_on = 1;
  // Set in advance so that a sweep already partly done can't end the sorting; a full sweep follows
  // it.
  sort_state.swapped_in_this_sweep = 1;
}

void sort_areas_step() {
  if (!sort_state.sorting_on) return;
  const std::vector<area_view> areas = read_area_table();
  const int32_t count = int32_t(areas.size());
  // Also catches a table that has shrunk below the position, or is empty.
  if (sort_state.position >= count) {
    sort_state.sorting_on = sort_state.swapped_in_this_sweep;
    sort_state.position = 0;
    sort_state.swapped_in_this_sweep = 0;
    return;
  }
  const uint16_t centre = avatar_area();
  std::vector<int32_t> distance(areas.size());
  for (size_t i = 0; i < areas.size(); ++i) distance[i] = area_grid_distance(areas[i].area, centre);
  const int32_t at = sort_state.position, d = distance[size_t(at)];
  int32_t less = 0, greater = 0;
  for (int32_t x : distance) {
    less += x < d;
    greater += x > d;
  }
  // Entries at distance d belong at less..last. For distances 2, 0, 1 at position 0, both bounds
  // are 2, so entry 0 is swapped with entry 2.
  const int32_t last = count - 1 - greater;
  if (less <= at && at <= last) {
    ++sort_state.position;
    return;
  }
  // Into its band: the first entry from `less` on that does not belong there.
  int32_t j = less;
  while (j < last && distance[size_t(j)] == d) ++j;
  if (source.swap_areas) source.swap_areas(at, j);
  // The position stays put, so the next call examines the entry just swapped in.
  sort_state.swapped_in_this_sweep = 1;
}

}  // namespace tavrin
