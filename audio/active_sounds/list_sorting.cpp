/*
 * Holds the sorting rule shared by the statistics lists and the separate states of the lights and
 * particles windows. A click updates a state through choose_sort_column, compare_by_sort_state
 * turns that state into an order of two rows, and heap_sorted_order applies such an order to row
 * numbers only.
 */
#include "audio/active_sounds/list_sorting.h"

#include <utility>

namespace tavrin {

namespace {

struct window_sorting {
  list_sort_state state;
  column_comparison compare;
};

window_sorting& lights() {
  static window_sorting w;
  return w;
}

window_sorting& particles() {
  static window_sorting w;
  return w;
}

int32_t compare_in(const window_sorting& w, uint32_t a, uint32_t b) {
  // Until a window has bound its comparison, all its rows count as equal.
  return w.compare ? compare_by_sort_state(w.state, w.compare, a, b) : 0;
}

// Sifts the entry at `root` down the max-heap of the first `end` entries.
void sift_down(std::vector<uint32_t>& order, size_t root, size_t end,
               const std::function<int32_t(uint32_t, uint32_t)>& compare) {
  for (size_t child = 2 * root + 1; child < end; child = 2 * root + 1) {
    // Picks the greater child, so that the swap below leaves a parent no smaller than either of
    // its children.
    if (child + 1 < end && compare(order[child], order[child + 1]) < 0) ++child;
    if (compare(order[root], order[child]) >= 0) return;
    std::swap(order[root], order[child]);
    root = child;
  }
}

}  // namespace

void choose_sort_column(list_sort_state& state, int32_t column) {
  if (state.direction == 0) state.direction = 1;
  if (column == state.column) {
    state.direction = -state.direction;
    return;
  }
  // From a fresh state, a click on column 2 makes column 0 ascending the tie-breaker and column 2
  // ascending current; a second click only turns column 2 to descending.
  state.previous_column = state.column;
  state.previous_direction = state.direction;
  state.column = column;
  state.direction = 1;
}

int32_t compare_by_sort_state(const list_sort_state& state, const column_comparison& compare, uint32_t a,
                              uint32_t b) {
  const int32_t first = compare(state.column, a, b) * state.direction;
  if (first != 0) return first;
  // With no previous column chosen its direction is 0, so the product is 0 and the tie stands.
  return compare(state.previous_column, a, b) * state.previous_direction;
}

std::vector<uint32_t> heap_sorted_order(uint32_t count, const std::function<int32_t(uint32_t, uint32_t)>& compare) {
  std::vector<uint32_t> order(count);
  for (uint32_t i = 0; i < count; ++i) order[i] = i;
  // Builds the heap from the last parent back to the top: for 5 rows the roots are 1, then 0.
  for (size_t root = count / 2; root-- > 0;) sift_down(order, root, count, compare);
  // Each pass moves the greatest remaining row to the end. Heap sort is not stable, so rows that
  // compare equal may come out in either order.
  for (size_t end = count; end > 1; --end) {
    std::swap(order[0], order[end - 1]);
    sift_down(order, 0, end - 1, compare);
  }
  return order;
}

list_sort_state& active_lights_sort_state() { return lights().state; }
list_sort_state& active_particles_sort_state() { return particles().state; }
void set_light_column_comparison(column_comparison compare) { lights().compare = std::move(compare); }
void set_particle_column_comparison(column_comparison compare) { particles().compare = std::move(compare); }
int32_t compare_light_rows(uint32_t a, uint32_t b) { return compare_in(lights(), a, b); }
int32_t compare_particle_rows(uint32_t a, uint32_t b) { return compare_in(particles(), a, b); }

}  // namespace tavrin
