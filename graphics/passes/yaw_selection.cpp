#include "graphics/passes/yaw_selection.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "graphics/passes/translucent_sort.h"

namespace tavrin {

namespace {

// ---- Distance bounds of a footprint ------------------------------------------

// Bounds of the distance `footprint_distance` gives along any direction
// inside the record's yaw range: at least the distance of the footprint's
// line from the camera, at most the farther footprint point (plus margins
// far above the rounding). Records whose footprint points do not lie at
// their first and last yaw, wide or tiny ranges and lines seen nearly
// edge-on get no bounds (-inf, +inf).
struct distance_bounds {
  float low = -std::numeric_limits<float>::infinity();
  float high = std::numeric_limits<float>::infinity();
};

constexpr double half_pi = 1.5707963267948966, pi = 3.141592653589793;

// sin and cos within about 1e-7 for angles in [-pi, pi] (checks only).
void rough_sin_cos(double angle, double& s, double& c) {
  double sign = 1;
  if (angle > half_pi) {
    angle = pi - angle;
    sign = -1;
  } else if (angle < -half_pi) {
    angle = -pi - angle;
    sign = -1;
  }
  const double a2 = angle * angle;
  s = angle * (1 + a2 * (-1.0 / 6 + a2 * (1.0 / 120 + a2 * (-1.0 / 5040 + a2 * (1.0 / 362880 - a2 / 39916800)))));
  c = sign * (1 + a2 * (-0.5 + a2 * (1.0 / 24 + a2 * (-1.0 / 720 + a2 * (1.0 / 40320 - a2 / 3628800)))));
}

// The point lies along the yaw `angle` (the direction (-sin, cos)) within 2e-4.
bool lies_at_yaw(const point_xz& p, double length, float angle) {
  if (!(angle >= -pi && angle <= pi)) return false;
  double s, c;
  rough_sin_cos(angle, s, c);
  const double along = -s * p.x + c * p.z, across = -s * p.z - c * p.x;
  return along > 0 && std::fabs(across) <= 2e-4 * length;
}

distance_bounds bounds_of(const translucent_draw_record& r) {
  distance_bounds b;
  const float width = r.yaw_last - r.yaw_first;
  if (!(width >= 0.001f && width <= 3.0f)) return b;
  const double x1 = r.at_first.x, z1 = r.at_first.z, x2 = r.at_last.x, z2 = r.at_last.z;
  const double n1 = std::sqrt(x1 * x1 + z1 * z1), n2 = std::sqrt(x2 * x2 + z2 * z2);
  const double edge = std::sqrt((x1 - x2) * (x1 - x2) + (z1 - z2) * (z1 - z2));
  const double farthest = std::max(n1, n2);
  if (!(edge >= 1 && farthest <= 1e9)) return b;
  const double line = std::fabs(x1 * z2 - z1 * x2) / edge;
  if (!(line >= 0.05 * farthest)) return b;
  if (!lies_at_yaw(r.at_first, n1, r.yaw_first) || !lies_at_yaw(r.at_last, n2, r.yaw_last)) return b;
  b.low = float(line * (1 - 1e-3) - 1);
  b.high = float(farthest * 1.01 + 1);
  return b;
}

// ---- The selection -----------------------------------------------------------

constexpr int32_t none = std::numeric_limits<int32_t>::max();

// A set of positions 0 .. n - 1 as bits. Its first position is searched
// from a position known to be at or below it: the candidate's pending
// positions are taken in increasing order.
class position_set {
 public:
  void reset(int32_t n) { words_.assign((size_t(n) + 63) / 64 + 1, 0); }
  // Empties the set, which holds no position outside `low` .. `high`.
  void clear(int32_t low, int32_t high) {
    std::fill(words_.begin() + ptrdiff_t(low >> 6), words_.begin() + ptrdiff_t(high >> 6) + 1, 0);
  }
  void add(int32_t p) { words_[size_t(p) >> 6] |= uint64_t(1) << (p & 63); }
  // add(p) when `wanted`, without a branch.
  void add_if(int32_t p, bool wanted) { words_[size_t(p) >> 6] |= uint64_t(wanted) << (p & 63); }
  void remove(int32_t p) { words_[size_t(p) >> 6] &= ~(uint64_t(1) << (p & 63)); }
  bool contains(int32_t p) const { return (words_[size_t(p) >> 6] >> (p & 63)) & 1; }
  // The smallest position from `from` on, or `none`.
  int32_t first_from(int32_t from) const {
    size_t w = size_t(from) >> 6;
    uint64_t bits = words_[w] & (~uint64_t(0) << (from & 63));
    while (bits == 0) {
      if (++w == words_.size()) return none;
      bits = words_[w];
    }
    return int32_t(w * 64 + size_t(std::countr_zero(bits)));
  }

 private:
  std::vector<uint64_t> words_;
};

struct selection_state {
  int32_t count = 0;
  translucent_sort_item** items = nullptr;
  std::vector<int32_t> at, where;             // position -> item, item -> position
  std::vector<int32_t> first_edge, degree;    // each item's neighbours in `edges`
  std::vector<int32_t> edges;
  std::vector<int32_t> order;                 // items by yaw last, descending
  std::vector<float> sweep_first, sweep_last;  // their yaw ranges
  // The positions of the candidate's live neighbours.
  position_set pending;
  std::vector<distance_bounds> bounds;

  // farther_at_common_yaw (candidate, record), through the bounds when they decide.
  bool farther(int32_t c, int32_t r) const {
    if (bounds[size_t(c)].low > bounds[size_t(r)].high) return true;
    if (bounds[size_t(c)].high < bounds[size_t(r)].low) return false;
    return farther_at_common_yaw(*items[c]->record, *items[r]->record);
  }

  // Fills `pending` with the positions of c's neighbours between `s` and
  // `end`, dropping neighbours already chosen (before `s`) from its list
  // for good; returns the first of them, or `none`.
  int32_t gather_neighbours(int32_t c, int32_t s, int32_t end) {
    int32_t* list = edges.data() + first_edge[size_t(c)];
    const int32_t n = degree[size_t(c)];
    // Only a candidate that lost leaves positions behind: after `s`, and at
    // most `end` (the end before it went there).
    pending.clear(s + 1, end);
    int32_t kept = 0;
    for (int32_t i = 0; i < n; ++i) {
      const int32_t e = list[i], p = where[size_t(e)];
      list[kept] = e;
      kept += p >= s;
      pending.add_if(p, uint32_t(p - s - 1) < uint32_t(end - s - 1));
    }
    degree[size_t(c)] = kept;
    return pending.first_from(s + 1);
  }

  // The record at `p` went to `last`, and the one from `last` came to `p`:
  // the first leaves the pending positions, the second follows; returns
  // the first pending position, or `none`.
  int32_t swap_pending(int32_t p, int32_t last) {
    pending.remove(p);
    if (p != last && pending.contains(last)) {
      // `p` was the first pending position, so the record now there comes next.
      pending.remove(last);
      pending.add(p);
      return p;
    }
    return pending.first_from(p);
  }

  // select_farthest_in_yaw on positions s .. count - 1.
  void select_from(int32_t s) {
    int32_t end = count, c = at[size_t(s)];
    for (int32_t p = gather_neighbours(c, s, end); p != none;) {
      const int32_t r = at[size_t(p)], x = at[size_t(end - 1)];
      if (farther(c, r)) {
        // r goes to the end; the last record takes its place and is looked at next.
        at[size_t(p)] = x;
        where[size_t(x)] = p;
        at[size_t(end - 1)] = r;
        where[size_t(r)] = end - 1;
        --end;
        p = swap_pending(p, end);
      } else {
        // r becomes the candidate, the old one goes to the end; look again from the start.
        at[size_t(p)] = x;
        where[size_t(x)] = p;
        at[size_t(s)] = r;
        where[size_t(r)] = s;
        at[size_t(end - 1)] = c;
        where[size_t(c)] = end - 1;
        --end;
        c = r;
        p = gather_neighbours(c, s, end);
      }
    }
  }

  // Neighbour lists in yaw; false when there are too many pairs for lists
  // to pay (the plain loop is used then).
  bool make_neighbours() {
    const size_t n = size_t(count);
    order.resize(n);
    bool in_order = true;
    for (int32_t i = 0; i < count; ++i) {
      order[size_t(i)] = i;
      const float first = items[i]->yaw_first, last = items[i]->yaw_last;
      if (std::isnan(first) || std::isnan(last)) return false;
      if (i > 0 && last > items[i - 1]->yaw_last) in_order = false;
    }
    // The sweep below wants the yaw last descending; a run comes so.
    if (!in_order)
      std::sort(order.begin(), order.end(),
                [this](int32_t a, int32_t b) { return items[a]->yaw_last > items[b]->yaw_last; });
    // The yaw ranges in sweep order, read in sequence by the sweeps.
    sweep_first.resize(n);
    sweep_last.resize(n);
    for (size_t i = 0; i < n; ++i) {
      sweep_first[i] = items[order[i]]->yaw_first;
      sweep_last[i] = items[order[i]]->yaw_last;
    }
    degree.assign(n, 0);
    const size_t limit = 48 * n + 1024;
    size_t pairs = 0;
    // Calls on_pair for every overlapping pair (as `yaws_overlap` tells)
    // until it returns false.
    const auto for_each_pair = [&](auto on_pair) {
      for (size_t i = 0; i < n; ++i) {
        const float first = sweep_first[i], last = sweep_last[i];
        for (size_t k = i + 1; k < n && sweep_last[k] >= first + yaw_overlap; ++k)
          if (last >= sweep_first[k] + yaw_overlap && !on_pair(order[i], order[k])) return;
      }
    };
    for_each_pair([&](int32_t a, int32_t b) {
      ++degree[size_t(a)];
      ++degree[size_t(b)];
      return ++pairs <= limit;
    });
    if (pairs > limit) return false;
    first_edge.resize(n);
    int32_t total = 0;
    for (size_t i = 0; i < n; ++i) {
      first_edge[i] = total;
      total += degree[i];
      degree[i] = 0;
    }
    edges.resize(size_t(total));
    for_each_pair([&](int32_t a, int32_t b) {
      edges[size_t(first_edge[size_t(a)] + degree[size_t(a)]++)] = b;
      edges[size_t(first_edge[size_t(b)] + degree[size_t(b)]++)] = a;
      return true;
    });
    return true;
  }

  void run() {
    const size_t n = size_t(count);
    if (!make_neighbours()) {
      const auto farther_records = [](const translucent_sort_item& a, const translucent_sort_item& b) {
        return farther_at_common_yaw(*a.record, *b.record);
      };
      for (int32_t s = 0; s + 1 < count; ++s) select_farthest_by_scan(count - s, items + s, farther_records);
      return;
    }
    at.resize(n);
    where.resize(n);
    bounds.resize(n);
    pending.reset(count);
    for (int32_t i = 0; i < count; ++i) {
      at[size_t(i)] = where[size_t(i)] = i;
      bounds[size_t(i)] = bounds_of(*items[i]->record);
    }
    for (int32_t s = 0; s + 1 < count; ++s) select_from(s);
    thread_local std::vector<translucent_sort_item*> chosen;
    chosen.assign(items, items + count);
    for (size_t p = 0; p < n; ++p) items[p] = chosen[size_t(at[p])];
  }
};

}  // namespace

void select_farthest_in_runs(int32_t count, translucent_sort_item** items) {
  if (count <= 1) return;
  thread_local selection_state state;
  state.count = count;
  state.items = items;
  state.run();
}

}  // namespace tavrin
