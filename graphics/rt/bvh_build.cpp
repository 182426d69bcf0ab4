/*
 * Builds the node array from the root down, with a stack of tasks instead of recursion. Each task
 * owns a contiguous slice of the item order; a split rearranges only that slice and gives its two
 * parts to the child tasks, so a leaf can name its items by position and count. The builder refers
 * to the caller's boxes without copying them and caches their centres, which decide the side an
 * item goes to.
 */
#include "graphics/rt/bvh_build.h"

#include <algorithm>
#include <cfloat>

namespace tavrin {

namespace {

struct build_params {
  uint32_t bins;
  uint32_t max_leaf;
};

build_params params_of(bvh_quality quality) {
  return quality == bvh_quality::fast_trace ? build_params{16, 4} : build_params{8, 8};
}

// Half the surface area, which is enough for comparing costs: a box of 1 by 2 by 3 gives 2 + 6 + 3
// = 11. An empty box has lo above hi and gives 0.
float area_of(const bvh_box& b) {
  float dx = b.hi[0] - b.lo[0], dy = b.hi[1] - b.lo[1], dz = b.hi[2] - b.lo[2];
  if (dx < 0 || dy < 0 || dz < 0) return 0;
  return dx * dy + dy * dz + dz * dx;
}

// The slice is half-open, begin to end - 1; the root has depth 1.
struct build_task {
  uint32_t node, begin, end, depth;
};

struct split_choice {
  // Stays -1 when no split was found.
  int32_t axis = -1;
  float position = 0;
  float cost = FLT_MAX;
};

struct bin {
  bvh_box box = bvh_empty_box();
  uint32_t count = 0;
};

class builder {
 public:
  builder(const std::vector<bvh_box>& boxes, bvh_quality quality) : boxes_(boxes), p_(params_of(quality)) {
    centres_.resize(boxes.size() * 3);
    for (size_t i = 0; i < boxes.size(); ++i)
      for (int a = 0; a < 3; ++a) centres_[i * 3 + a] = 0.5f * (boxes[i].lo[a] + boxes[i].hi[a]);
  }

  bvh_layout run() {
    bvh_layout out;
    if (boxes_.empty()) return out;
    out.order.resize(boxes_.size());
    for (uint32_t i = 0; i < out.order.size(); ++i) out.order[i] = i;
    // An estimate that saves reallocations: with leaves of 4, 100 items reserve 101 nodes.
    out.nodes.reserve(boxes_.size() * 2 / std::max(1u, p_.max_leaf / 2) + 1);
    // split fills a node that already exists, so the root is added before its task runs.
    out.nodes.push_back({});
    std::vector<build_task> stack{{0, 0, uint32_t(boxes_.size()), 1}};
    while (!stack.empty()) {
      build_task t = stack.back();
      stack.pop_back();
      split(out, t, stack);
    }
    return out;
  }

 private:
  bvh_box bounds_of(const bvh_layout& out, uint32_t begin, uint32_t end, bvh_box& centre_box) const {
    bvh_box box = bvh_empty_box();
    centre_box = bvh_empty_box();
    for (uint32_t i = begin; i < end; ++i) {
      uint32_t item = out.order[i];
      bvh_box_merge(box, boxes_[item]);
      bvh_box_grow(centre_box, &centres_[item * 3]);
    }
    return box;
  }

  // Sorts the centres into bins on each axis and sweeps the bins twice. The sweep from the right
  // stores area and count beyond each boundary; the one from the left adds the other side. Every
  // boundary is thus priced without visiting the items again.
  split_choice best_split(const bvh_layout& out, uint32_t begin, uint32_t end, const bvh_box& centre_box) const {
    split_choice best;
    std::vector<bin> bins(p_.bins);
    std::vector<float> right_area(p_.bins);
    std::vector<uint32_t> right_count(p_.bins);
    for (int axis = 0; axis < 3; ++axis) {
      float lo = centre_box.lo[axis], extent = centre_box.hi[axis] - lo;
      // Equal centres on an axis cannot be separated, and the scale would divide by zero.
      if (!(extent > 0)) continue;
      float scale = float(p_.bins) / extent;
      std::fill(bins.begin(), bins.end(), bin{});
      for (uint32_t i = begin; i < end; ++i) {
        uint32_t item = out.order[i];
        // The highest centre falls one past the end: with lo 0, extent 8 and 16 bins the scale is
        // 2, so centre 8 gives bin 16, which is lowered to 15.
        uint32_t b = std::min(p_.bins - 1, uint32_t((centres_[item * 3 + axis] - lo) * scale));
        bvh_box_merge(bins[b].box, boxes_[item]);
        ++bins[b].count;
      }
      bvh_box acc = bvh_empty_box();
      uint32_t count = 0;
      for (uint32_t b = p_.bins - 1; b > 0; --b) {
        bvh_box_merge(acc, bins[b].box);
        count += bins[b].count;
        right_area[b] = area_of(acc);
        right_count[b] = count;
      }
      acc = bvh_empty_box();
      count = 0;
      for (uint32_t b = 0; b + 1 < p_.bins; ++b) {
        bvh_box_merge(acc, bins[b].box);
        count += bins[b].count;
        if (count == 0 || right_count[b + 1] == 0) continue;
        float cost = area_of(acc) * float(count) + right_area[b + 1] * float(right_count[b + 1]);
        // The position is the upper edge of bin b: with lo 0 and scale 2, b = 3 gives 2.0. On
        // equal costs the earlier candidate stays.
        if (cost < best.cost) best = {axis, lo + float(b + 1) / scale, cost};
      }
    }
    return best;
  }

  // Splits at the median of the widest centre axis (when the bins give no split).
  uint32_t median_split(bvh_layout& out, uint32_t begin, uint32_t end, const bvh_box& centre_box) const {
    int axis = 0;
    for (int a = 1; a < 3; ++a)
      if (centre_box.hi[a] - centre_box.lo[a] > centre_box.hi[axis] - centre_box.lo[axis]) axis = a;
    uint32_t middle = begin + (end - begin) / 2;
    // Places only the median: no centre before it is larger and none after it is smaller, which is
    // cheaper than a full sort.
    std::nth_element(out.order.begin() + begin, out.order.begin() + middle, out.order.begin() + end,
                     [&](uint32_t a, uint32_t b) { return centres_[a * 3 + axis] < centres_[b * 3 + axis]; });
    return middle;
  }

  void make_leaf(bvh_layout& out, uint32_t node, uint32_t begin, uint32_t end) {
    out.nodes[node].first = begin;
    out.nodes[node].count = end - begin;
  }

  void split(bvh_layout& out, const build_task& t, std::vector<build_task>& stack) {
    bvh_box centre_box;
    bvh_box box = bounds_of(out, t.begin, t.end, centre_box);
    // This reference may dangle once nodes are appended, so the code further down indexes the
    // array again.
    bvh_node& n = out.nodes[t.node];
    for (int a = 0; a < 3; ++a) {
      n.lo[a] = box.lo[a];
      n.hi[a] = box.hi[a];
    }
    uint32_t count = t.end - t.begin;
    if (count <= 2 || (count <= p_.max_leaf && t.depth + 1 >= max_bvh_depth)) return make_leaf(out, t.node, t.begin, t.end);
    uint32_t middle = t.end;
    split_choice s = best_split(out, t.begin, t.end, centre_box);
    // In the same measure as the split cost. A leaf can win only if the slice fits into one;
    // larger slices are split whatever the cost.
    float leaf_cost = area_of(box) * float(count);
    if (s.axis >= 0 && !(count <= p_.max_leaf && leaf_cost <= s.cost) && t.depth + 1 < max_bvh_depth) {
      // Rounding can put a centre on the other side than its bin did and even leave one side
      // empty, which the test on middle catches.
      auto mid = std::partition(out.order.begin() + t.begin, out.order.begin() + t.end,
                                [&](uint32_t item) { return centres_[item * 3 + s.axis] < s.position; });
      middle = uint32_t(mid - out.order.begin());
    }
    if (s.axis < 0 && count > p_.max_leaf && t.depth + 1 < max_bvh_depth) middle = median_split(out, t.begin, t.end, centre_box);
    // middle is still t.end when no split was made, so a declined split also ends here as a leaf.
    // At the depth limit the leaf takes the whole slice, even above max_leaf: the depth bound
    // comes first.
    if (middle == t.begin || middle == t.end) {
      if (count <= p_.max_leaf || t.depth + 1 >= max_bvh_depth) return make_leaf(out, t.node, t.begin, t.end);
      middle = t.begin + count / 2;  // equal centres: any halving will do
    }
    // The children are added side by side, so the left index is enough to find both.
    uint32_t left = uint32_t(out.nodes.size());
    out.nodes[t.node].first = left;
    out.nodes[t.node].count = 0;
    out.nodes.push_back({});
    out.nodes.push_back({});
    // The right child is pushed first so that the left subtree is finished before it.
    stack.push_back({left + 1, middle, t.end, t.depth + 1});
    stack.push_back({left, t.begin, middle, t.depth + 1});
  }

  const std::vector<bvh_box>& boxes_;
  build_params p_;
  std::vector<float> centres_;
};

}  // namespace

// Inverted limits make this the neutral start for growing and merging: the first finite point or
// box replaces them entirely.
bvh_box bvh_empty_box() {
  bvh_box b;
  for (int a = 0; a < 3; ++a) {
    b.lo[a] = FLT_MAX;
    b.hi[a] = -FLT_MAX;
  }
  return b;
}

void bvh_box_grow(bvh_box& box, const float point[3]) {
  for (int a = 0; a < 3; ++a) {
    box.lo[a] = std::min(box.lo[a], point[a]);
    box.hi[a] = std::max(box.hi[a], point[a]);
  }
}

void bvh_box_merge(bvh_box& box, const bvh_box& other) {
  for (int a = 0; a < 3; ++a) {
    box.lo[a] = std::min(box.lo[a], other.lo[a]);
    box.hi[a] = std::max(box.hi[a], other.hi[a]);
  }
}

bvh_layout build_bvh(const std::vector<bvh_box>& boxes, bvh_quality quality) { return builder(boxes, quality).run(); }

}  // namespace tavrin
