// graphics/passes/yaw_selection.h: the last level of the translucent sort.
// On a run of records that overlap in box, distance, bias and yaw, the
// records are chosen front to back of the array, s = 0 .. k - 2, each by
// `select_farthest_in_yaw` on the records s .. k - 1. That selection
// compares a candidate only with the records it overlaps in yaw, so
// `select_farthest_in_runs` keeps, for each record, the list of records it
// overlaps and the positions of the candidate's live ones, which follow
// the swaps (the next record to compare is the first of them): it makes the
// same comparisons in the same order and the same swaps as the
// plain loop (`select_farthest_by_scan`), without scanning the records that
// cannot take part. A comparison whose answer the footprints' distance
// bounds already give skips the trigonometry.
//
// Threads: the render thread only.
#pragma once
#include <cstdint>
#include <utility>

#include "graphics/passes/translucent_list.h"

namespace tavrin {

// The sort's copy of a record's keys, read without touching the record.
struct translucent_sort_item {
  float box_min[3], box_max[3];
  float nearest, farthest;
  float yaw_first, yaw_last;
  int32_t sort_bias;
  translucent_draw_record* record;
};

constexpr float yaw_overlap = 0.001f;

// The candidate `c` and the record `r` overlap in yaw (symmetric).
template <typename T>
bool yaws_overlap(const T& c, const T& r) {
  return r.yaw_last >= c.yaw_first + yaw_overlap && c.yaw_last >= r.yaw_first + yaw_overlap;
}

// The selection as a plain loop: moves the farthest of the records
// overlapping the first one in yaw to the front; `farther` (candidate,
// record) decides each overlapping pair.
template <typename T, typename Farther>
void select_farthest_by_scan(int32_t count, T** refs, Farther farther) {
  int32_t last = count, j = 1;
  while (j < last) {
    const T& c = *refs[0];
    const T& r = *refs[j];
    if (!yaws_overlap(c, r)) {
      ++j;
      continue;
    }
    if (farther(c, r)) {
      std::swap(refs[j], refs[last - 1]);
      --last;
    } else {
      std::swap(refs[0], refs[j]);
      std::swap(refs[j], refs[last - 1]);
      --last;
      j = 1;
    }
  }
}

// For s = 0 .. count - 2, the selection on items s .. count - 1.
void select_farthest_in_runs(int32_t count, translucent_sort_item** items);

}  // namespace tavrin
