// tests/geometry/reference_collision_tree.h: the collision tree built the plain
// way, word for word: recursive, every node sorting its own 2k box-bound
// events with a heap sort, partitioning the working triangles in place.
// The oracle of the tests and the reference of the benchmark.
#pragma once
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "geometry/collision_tree.h"

namespace tavrin::reference {

// One end of a triangle's box on the axis being tried; end marks the upper bound.
struct event {
  int32_t value;
  bool end;
};

// A score of 0 means that no usable split was found, and the node then becomes a leaf.
struct choice {
  int8_t axis = 0;
  int32_t split = 0;
  uint32_t score = 0;
};

// Sweeps the sorted bounds with a counting the boxes already ended and b those not yet begun, and
// scores a gap by the smaller count. For boxes 0..10 and 20..30 the gap after 10 has a = 1 and b =
// 1, so the score is 1 and the split 15.
inline choice best_split_on_axis(const working_triangle* t, uint32_t k, int8_t axis) {
  std::vector<event> events;
  for (uint32_t i = 0; i < k; ++i) {
    events.push_back({t[i].box_min[axis], false});
    events.push_back({t[i].box_max[axis], true});
  }
  auto less = [](const event& a, const event& b) { return a.value < b.value; };
  std::make_heap(events.begin(), events.end(), less);
  std::sort_heap(events.begin(), events.end(), less);
  uint32_t a = 0, b = k, best = 0;
  size_t at = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].end) ++a;
    else --b;
    // A gap of 2 or more leaves an integer strictly between the two bounds, so no box starts or
    // ends on the split. The difference is taken in 64 bits because two int32_t values can lie
    // further apart than int32_t holds.
    if (i + 1 < events.size() && int64_t(events[i + 1].value) - events[i].value >= 2) {
      const uint32_t m = std::min(a, b);
      if (m > best) best = m, at = i;
      // From here the smaller count is b, which can only fall, so no later gap scores higher.
      if (a >= b) break;
    }
  }
  choice c{axis, 0, best};
  // Index 0 is never a scoring gap: before any box has ended the smaller count is 0.
  if (at > 0)
    c.split = int32_t(events[at].value + ((int64_t(events[at + 1].value) - events[at].value) >> 1));
  return c;
}

inline choice choose_split(const working_triangle* t, uint32_t k) {
  choice best;
  for (int8_t axis = 0; axis < 3; ++axis) {
    const choice c = best_split_on_axis(t, k, axis);
    // The strict comparison gives ties to the lower axis.
    if (c.score > best.score) best = c;
  }
  return best;
}

// Partitions the half-open range [i, j) in place from both ends and returns the index where the
// back part starts. The order within the parts is not kept.
template <typename Front>
uint32_t pass(working_triangle* t, uint32_t i, uint32_t j, Front front) {
  for (;;) {
    while (i < j && front(t[i])) ++i;
    while (j > i && !front(t[j - 1])) --j;
    if (i >= j) return i;
    std::swap(t[i], t[j - 1]);
    ++i, --j;
  }
}

struct builder {
  built_collision_mesh& out;
  uint32_t triangle_count = 0;

  uint32_t node(working_triangle* t, uint32_t k) {
    if (k == 0) {
      // An empty child needs no node, but an empty mesh still gets one, so node 0 exists either
      // way.
      if (!out.nodes.empty()) return empty_child;
      out.nodes.push_back({});
      return 0;
    }
    const choice c = choose_split(t, k);
    if (c.score > 0) {
      const int axis = c.axis;
      // Low boxes end below the split, straddling ones reach it, and the rest start above it. A
      // positive score puts at least one triangle in both low and high, so each recursive call
      // gets fewer than k and the recursion ends.
      const uint32_t a = pass(t, 0, k, [&](const working_triangle& w) { return w.box_max[axis] < c.split; });
      const uint32_t b = pass(t, a, k, [&](const working_triangle& w) { return w.box_min[axis] <= c.split; });
      // The index is kept, not a reference, because the recursive calls append to out.nodes and
      // may move its storage.
      const uint32_t index = uint32_t(out.nodes.size());
      out.nodes.push_back({c.axis, c.split, empty_child, empty_child, empty_child});
      // The order of these three calls fixes the numbering of nodes and triangles in the output.
      const uint32_t low = node(t, a);
      const uint32_t straddling = node(t + a, b - a);
      const uint32_t high = node(t + b, k - b);
      out.nodes[index].low = low;
      out.nodes[index].straddling = straddling;
      out.nodes[index].high = high;
      return index;
    }
    const uint32_t first = triangle_count;
    for (uint32_t i = 0; i < k; ++i) {
      collision_triangle ct;
      std::copy(&t[i].corners[0][0], &t[i].corners[0][0] + 9, &ct.corners[0][0]);
      ct.material = t[i].material;
      ct.last_in_leaf = i + 1 == k;
      out.triangles.push_back(ct);
      ++triangle_count;
    }
    if (!out.nodes.empty()) return first | leaf_reference;
    // A mesh that never splits has no parent to hold its leaf reference, so a root is made with
    // the leaf as its straddling child.
    out.nodes.push_back({c.axis, c.split, empty_child, first | leaf_reference, empty_child});
    return 0;
  }
};

inline void build_collision_tree(std::vector<working_triangle>& triangles, built_collision_mesh& out) {
  out = {};
  // The boxes must be set before building, since the split search and both partitions read them.
  // The caller's triangles end up reordered.
  for (working_triangle& t : triangles) triangle_box(t);
  builder b{out};
  b.node(triangles.data(), uint32_t(triangles.size()));
}

}  // namespace tavrin::reference
