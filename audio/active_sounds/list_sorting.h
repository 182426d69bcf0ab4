// audio/active_sounds/list_sorting.h: the sorting rule of the statistics
// lists (Active Sounds, Active Lights, Active Particles): each window keeps
// its own state of a current and a previous column, each with a direction
// (+1 ascending, -1 descending, 0 not chosen yet).
//
//   choose_sort_column   a click on column c: the current column again
//                        reverses it; another one makes the current pair the
//                        tie-breaker and becomes current, ascending
//   compare_by_sort_state  the current column's comparison times its
//                        direction, ties by the previous one's
//   heap_sorted_order    the row numbers 0..n-1 in that order
//
// Window thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace tavrin {

struct list_sort_state {
  int32_t column = 0;
  int32_t direction = 0;
  int32_t previous_column = 0;
  int32_t previous_direction = 0;
};

// -1 when row a comes first ascending, +1 when row b does, 0 when equal.
using column_comparison = std::function<int32_t(int32_t column, uint32_t a, uint32_t b)>;

void choose_sort_column(list_sort_state& state, int32_t column);
int32_t compare_by_sort_state(const list_sort_state& state, const column_comparison& compare, uint32_t a,
                              uint32_t b);
std::vector<uint32_t> heap_sorted_order(uint32_t count, const std::function<int32_t(uint32_t, uint32_t)>& compare);

// The Active Lights and Active Particles windows' states and comparisons:
// each window binds its column comparison when it opens (and resets its
// state); the functions below order two of its row numbers.
list_sort_state& active_lights_sort_state();
list_sort_state& active_particles_sort_state();
void set_light_column_comparison(column_comparison compare);
void set_particle_column_comparison(column_comparison compare);
int32_t compare_light_rows(uint32_t a, uint32_t b);
int32_t compare_particle_rows(uint32_t a, uint32_t b);

}  // namespace tavrin
