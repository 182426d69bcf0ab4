// graphics/passes/translucent_sort.h: the back-to-front order of the
// translucent list. `sort_translucent` orders references in place by five
// levels, each cutting the records into runs whose intervals overlap and
// handing only those runs on:
//   1. camera-space boxes per axis (x, then y, then z): the records wholly on
//      the positive side farthest first, then those wholly on the negative
//      side most negative first, then those straddling 0; boxes overlapping
//      by less than 0.5 count as separate;
//   2. distance ranges, farthest first;
//   3. the sort bias, lower first;
//   4. yaw ranges, largest last angle first;
//   5. selection: repeatedly the record farthest along the common yaw of the
//      records it overlaps in yaw, measured on their footprint lines.
// Only references move; the records stay in place. Each level sorts its
// keys copied beside the references; records with equal keys may come in
// any order.
//
// Threads: the render thread only (pure functions of the records).
#pragma once
#include <cstdint>

#include "graphics/passes/translucent_list.h"

namespace tavrin {

void sort_translucent(int32_t count, translucent_draw_record** references, int32_t axis);

// The crossing of the line through a1, a2 with the line through b1, b2;
// false when they are parallel (|determinant| < 0.00001).
bool line_intersection_2d(const point_xz& a1, const point_xz& a2, const point_xz& b1, const point_xz& b2,
                          point_xz& out);

// The distance from the camera, along the direction (x, z) = `u`, to the
// line through the record's footprint points; 0 when parallel.
float footprint_distance(const point_xz& u, const translucent_draw_record& r);
// `a` lies farther than `b` at the middle of their common yaw range.
bool farther_at_common_yaw(const translucent_draw_record& a, const translucent_draw_record& b);
// Moves the farthest of the records overlapping the first one in yaw to the front.
void select_farthest_in_yaw(int32_t count, translucent_draw_record** references);

}  // namespace tavrin
