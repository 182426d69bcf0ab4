#include "geometry/collision_tree.h"

#include <algorithm>
#include <array>

#include "foundation/program_error.h"

namespace tavrin {

namespace {

// One box bound of one triangle on one axis.
struct bound_key {
  int32_t value;
  uint32_t id;  // the triangle's index in the caller's array
};

// Stable least-significant-digit radix sort by value as a signed integer.
void sort_bounds(std::vector<bound_key>& keys, std::vector<bound_key>& scratch) {
  constexpr int bits = 11, buckets = 1 << bits;
  scratch.resize(keys.size());
  for (int shift = 0; shift < 32; shift += bits) {
    std::array<uint32_t, buckets + 1> start{};
    auto digit = [&](const bound_key& k) {
      return ((uint32_t(k.value) ^ 0x80000000u) >> shift) & (buckets - 1);
    };
    for (const bound_key& k : keys) ++start[digit(k) + 1];
    for (int b = 0; b < buckets; ++b) start[b + 1] += start[b];
    for (const bound_key& k : keys) scratch[start[digit(k)]++] = k;
    keys.swap(scratch);
  }
}

struct split_choice {
  int8_t axis = 0;
  int32_t split = 0;
  uint32_t score = 0;
};

enum child_side : uint8_t { side_low, side_straddling, side_high };

// A triangle's box and its index in the caller's array, kept in working
// order so that partitions walk memory in sequence.
struct placed_box {
  int32_t box_min[3];
  int32_t box_max[3];
  uint32_t id;
};

// The builder's state. items holds the boxes in working order; for each
// axis, starts[axis] and ends[axis] hold, at the positions of a range of
// items, the box minima and maxima of that range's triangles in ascending
// order, so a range's sweep needs no sorting.
class tree_builder {
 public:
  tree_builder(std::vector<working_triangle>& triangles, built_collision_mesh& out)
      : tris_(triangles), out_(out), perm_(triangles.size()), side_(triangles.size()) {
    for (uint32_t i = 0; i < perm_.size(); ++i) {
      const working_triangle& t = tris_[i];
      perm_[i] = {{t.box_min[0], t.box_min[1], t.box_min[2]},
                  {t.box_max[0], t.box_max[1], t.box_max[2]},
                  i};
    }
    std::vector<bound_key> scratch;
    for (int axis = 0; axis < 3; ++axis) {
      starts_[axis].resize(perm_.size());
      ends_[axis].resize(perm_.size());
      for (uint32_t i = 0; i < perm_.size(); ++i) {
        starts_[axis][i] = {tris_[i].box_min[axis], i};
        ends_[axis][i] = {tris_[i].box_max[axis], i};
      }
      sort_bounds(starts_[axis], scratch);
      sort_bounds(ends_[axis], scratch);
    }
  }

  void build(working_order order) {
    out_.nodes.clear();
    out_.nodes.reserve(perm_.size() + 1);
    out_.triangles.clear();
    out_.triangles.reserve(perm_.size());
    // Depth-first, low before straddling before high; each task's result
    // goes into a child slot of its parent node (none for the root).
    struct task {
      uint32_t lo, hi, parent;
      uint32_t collision_node::*slot;
    };
    constexpr uint32_t no_parent = 0xFFFFFFFF;
    std::vector<task> stack;
    stack.push_back({0, uint32_t(perm_.size()), no_parent, nullptr});
    while (!stack.empty()) {
      const task t = stack.back();
      stack.pop_back();
      uint32_t result;
      if (t.hi == t.lo) {
        result = out_.nodes.empty() ? empty_root() : empty_child;
      } else if (const split_choice choice = choose_split(t.lo, t.hi); choice.score == 0) {
        result = leaf(t.lo, t.hi, choice);
      } else {
        const auto [a, b] = partition(t.lo, t.hi, choice);
        result = uint32_t(out_.nodes.size());
        out_.nodes.push_back({choice.axis, choice.split, empty_child, empty_child, empty_child});
        stack.push_back({b, t.hi, result, &collision_node::high});
        stack.push_back({a, b, result, &collision_node::straddling});
        stack.push_back({t.lo, a, result, &collision_node::low});
      }
      if (t.parent != no_parent) out_.nodes[t.parent].*t.slot = result;
    }
    if (triangle_count_ != perm_.size())
      program_error("build_collision_tree: not every triangle was placed");
    out_.nodes.shrink_to_fit();
    if (order == working_order::reorder) reorder_working_triangles();
  }

 private:
  // Puts the caller's triangles into working order in place, cycle by
  // cycle: position i receives triangle perm_[i].id.
  void reorder_working_triangles() {
    std::vector<bool> placed(perm_.size());
    for (uint32_t start = 0; start < perm_.size(); ++start) {
      if (placed[start]) continue;
      const working_triangle first = tris_[start];
      uint32_t at = start;
      for (;;) {
        placed[at] = true;
        const uint32_t from = perm_[at].id;
        if (from == start) break;
        tris_[at] = tris_[from];
        at = from;
      }
      tris_[at] = first;
    }
  }

  uint32_t empty_root() {
    out_.nodes.push_back({});
    return 0;
  }

  uint32_t leaf(uint32_t lo, uint32_t hi, const split_choice& choice) {
    const uint32_t first = triangle_count_;
    for (uint32_t i = lo; i < hi; ++i) {
      const working_triangle& w = tris_[perm_[i].id];
      collision_triangle& c = out_.triangles.emplace_back();
      ++triangle_count_;
      std::copy(&w.corners[0][0], &w.corners[0][0] + 9, &c.corners[0][0]);
      c.material = w.material;
      c.last_in_leaf = i + 1 == hi;
    }
    const uint32_t reference = first | leaf_reference;
    if (!out_.nodes.empty()) return reference;
    out_.nodes.push_back({choice.axis, choice.split, empty_child, reference, empty_child});
    return 0;
  }

  split_choice choose_split(uint32_t lo, uint32_t hi) const {
    split_choice best;
    for (int8_t axis = 0; axis < 3; ++axis) {
      const split_choice c = best_split_on_axis(lo, hi, axis);
      if (c.score > best.score) best = c;
    }
    return best;
  }

  // The sweep over the range's bounds in ascending order: after each bound
  // that the next one exceeds by 2 or more, the smaller of (triangles wholly
  // passed, triangles not yet started) scores a plane halfway in the gap.
  split_choice best_split_on_axis(uint32_t lo, uint32_t hi, int8_t axis) const {
    const bound_key* s = starts_[axis].data() + lo;
    const bound_key* e = ends_[axis].data() + lo;
    const uint32_t k = hi - lo;
    // A used-up list reads as this value, above every bound.
    constexpr int64_t beyond = int64_t(1) << 40;
    uint32_t si = 0, ei = 0, passed = 0, waiting = k;
    int64_t start = s[0].value, end = e[0].value;
    split_choice best{axis, 0, 0};
    for (;;) {
      int64_t value;
      if (end <= start) {
        value = end;
        ++passed;
        end = ++ei < k ? int64_t(e[ei].value) : beyond;
      } else {
        value = start;
        --waiting;
        start = ++si < k ? int64_t(s[si].value) : beyond;
      }
      const int64_t next = std::min(start, end);
      if (next - value < 2) continue;  // past the last bound the gap is wide
      if (next == beyond) break;
      const uint32_t m = std::min(passed, waiting);
      if (m > best.score) best = {axis, int32_t(value + ((next - value) >> 1)), m};
      if (passed >= waiting) break;
    }
    return best;
  }

  // Orders the range into low [lo, a), straddling [a, b) and high [b, hi),
  // each pass walking from both ends and swapping, then splits the sorted
  // bound lists of the range the same way, keeping their order.
  std::pair<uint32_t, uint32_t> partition(uint32_t lo, uint32_t hi, const split_choice& c) {
    const int axis = c.axis;
    auto below = [&](const placed_box& p) { return p.box_max[axis] < c.split; };
    auto not_above = [&](const placed_box& p) { return p.box_min[axis] <= c.split; };
    const uint32_t a = two_ended_pass(lo, hi, below);
    const uint32_t b = two_ended_pass(a, hi, not_above);
    for (uint32_t i = lo; i < hi; ++i)
      side_[perm_[i].id] = i < a ? side_low : i < b ? side_straddling : side_high;
    for (int x = 0; x < 3; ++x) {
      split_bounds(starts_[x], lo, hi, a, b);
      split_bounds(ends_[x], lo, hi, a, b);
    }
    return {a, b};
  }

  template <typename Front>
  uint32_t two_ended_pass(uint32_t i, uint32_t j, Front front) {
    for (;;) {
      while (i < j && front(perm_[i])) ++i;
      while (j > i && !front(perm_[j - 1])) --j;
      if (i >= j) return i;
      std::swap(perm_[i], perm_[j - 1]);
      ++i, --j;
    }
  }

  void split_bounds(std::vector<bound_key>& keys, uint32_t lo, uint32_t hi, uint32_t a, uint32_t b) {
    scratch_.resize(hi - lo);
    uint32_t at[3] = {0, a - lo, b - lo};
    for (uint32_t i = lo; i < hi; ++i) scratch_[at[side_[keys[i].id]]++] = keys[i];
    std::copy(scratch_.begin(), scratch_.begin() + (hi - lo), keys.begin() + lo);
  }

  std::vector<working_triangle>& tris_;
  built_collision_mesh& out_;
  std::vector<placed_box> perm_;
  std::vector<uint8_t> side_;
  std::array<std::vector<bound_key>, 3> starts_, ends_;
  std::vector<bound_key> scratch_;
  uint32_t triangle_count_ = 0;
};

}  // namespace

void triangle_box(working_triangle& t) {
  for (int axis = 0; axis < 3; ++axis) {
    t.box_min[axis] = std::min({t.corners[0][axis], t.corners[1][axis], t.corners[2][axis]});
    t.box_max[axis] = std::max({t.corners[0][axis], t.corners[1][axis], t.corners[2][axis]});
  }
}

void build_collision_tree(std::vector<working_triangle>& triangles, built_collision_mesh& out,
                          working_order order) {
  if (triangles.size() > collision_triangle_limit)
    program_error("build_collision_tree: too many triangles");
  for (working_triangle& t : triangles) triangle_box(t);
  tree_builder(triangles, out).build(order);
}

}  // namespace tavrin
