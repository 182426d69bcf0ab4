#include "graphics/passes/translucent_sort.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace tavrin {

namespace {

using ref = translucent_draw_record*;

constexpr float box_overlap = 0.5f, distance_overlap = 0.5f, yaw_overlap = 0.001f;

// Sorts the references by (first, second) key, ascending; the keys are
// copied beside the references first, so comparing reads no record.
struct keyed_reference {
  float first, second;
  ref record;
};

template <typename Keys>
void sort_by_keys(ref* refs, int32_t n, Keys keys) {
  thread_local std::vector<keyed_reference> scratch;
  scratch.resize(size_t(n));
  for (int32_t i = 0; i < n; ++i) {
    const auto [first, second] = keys(*refs[i]);
    scratch[size_t(i)] = {first, second, refs[i]};
  }
  std::sort(scratch.begin(), scratch.end(), [](const keyed_reference& a, const keyed_reference& b) {
    return a.first < b.first || (a.first == b.first && a.second < b.second);
  });
  for (int32_t i = 0; i < n; ++i) refs[i] = scratch[size_t(i)].record;
}

using key_pair = std::pair<float, float>;

// Calls `on_run` for every run of consecutive records whose [low, high]
// intervals overlap (more than `overlap`), the records sorted by high
// descending: a run goes on while its lowest low lies below the next high.
template <typename Low, typename High, typename OnRun>
void for_each_descending_run(ref* refs, int32_t n, float overlap, Low low, High high, OnRun on_run) {
  int32_t i = 0;
  while (i < n) {
    float v = low(*refs[i]);
    int32_t j = i + 1;
    while (j < n && v < high(*refs[j]) - overlap) {
      v = std::min(v, low(*refs[j]));
      ++j;
    }
    if (j - i > 1) on_run(refs + i, j - i);
    i = j;
  }
}

void select_in_runs(ref* refs, int32_t k) {
  for (int32_t s = 0; s + 1 < k; ++s) select_farthest_in_yaw(k - s, refs + s);
}

void sort_by_yaw(ref* refs, int32_t k) {
  sort_by_keys(refs, k, [](const translucent_draw_record& r) { return key_pair{-r.yaw_last, 0}; });
  for_each_descending_run(
      refs, k, yaw_overlap, [](const translucent_draw_record& r) { return r.yaw_first; },
      [](const translucent_draw_record& r) { return r.yaw_last; }, select_in_runs);
}

void sort_by_bias(ref* refs, int32_t k) {
  sort_by_keys(refs, k, [](const translucent_draw_record& r) { return key_pair{float(r.sort_bias), 0}; });
  int32_t i = 0;
  while (i < k) {
    int32_t j = i + 1;
    while (j < k && refs[j]->sort_bias == refs[i]->sort_bias) ++j;
    if (j - i > 1) sort_by_yaw(refs + i, j - i);
    i = j;
  }
}

void sort_by_distance(ref* refs, int32_t k) {
  sort_by_keys(refs, k, [](const translucent_draw_record& r) { return key_pair{-r.farthest, 0}; });
  for_each_descending_run(
      refs, k, distance_overlap, [](const translucent_draw_record& r) { return r.nearest; },
      [](const translucent_draw_record& r) { return r.farthest; }, sort_by_bias);
}

// A run of `k` of the `n` records sorted on `axis`.
void sort_box_run(ref* run, int32_t k, int32_t n, int32_t axis) {
  if (k <= 1) return;
  if (k < n)
    sort_translucent(k, run, 0);
  else if (axis < 2)
    sort_translucent(k, run, axis + 1);
  else
    sort_by_distance(run, k);
}

}  // namespace

void sort_translucent(int32_t n, translucent_draw_record** refs, int32_t axis) {
  if (n <= 1) return;
  const auto lo = [axis](ref r) { return r->box_min[axis]; };
  const auto hi = [axis](ref r) { return r->box_max[axis]; };
  // Positive side: farthest (largest maximum) first.
  sort_by_keys(refs, n, [axis](const translucent_draw_record& r) {
    return key_pair{-r.box_max[axis], -r.box_min[axis]};
  });
  int32_t i = 0;
  while (i < n) {
    float v = lo(refs[i]);
    int32_t j = i + 1;
    while (j < n && v < hi(refs[j]) - box_overlap) v = std::min(v, lo(refs[j++]));
    if (v < 0) break;
    sort_box_run(refs + i, j - i, n, axis);
    i = j;
  }
  // Negative side: most negative (smallest minimum) first.
  sort_by_keys(refs + i, n - i, [axis](const translucent_draw_record& r) {
    return key_pair{r.box_min[axis], r.box_max[axis]};
  });
  while (i < n) {
    float v = hi(refs[i]);
    int32_t j = i + 1;
    while (j < n && v > lo(refs[j]) + box_overlap) v = std::max(v, hi(refs[j++]));
    if (v > 0) break;
    sort_box_run(refs + i, j - i, n, axis);
    i = j;
  }
  // The records straddling 0 come last.
  sort_box_run(refs + i, n - i, n, axis);
}

bool line_intersection_2d(const point_xz& a1, const point_xz& a2, const point_xz& b1, const point_xz& b2,
                          point_xz& out) {
  const float d = (a1.x - a2.x) * (b1.z - b2.z) - (a1.z - a2.z) * (b1.x - b2.x);
  if (std::fabs(d) < 0.00001f) return false;
  const float c1 = a1.x * a2.z - a1.z * a2.x;
  const float c2 = b1.x * b2.z - b1.z * b2.x;
  out.x = (c1 * (b1.x - b2.x) - (a1.x - a2.x) * c2) / d;
  out.z = (c1 * (b1.z - b2.z) - (a1.z - a2.z) * c2) / d;
  return true;
}

float footprint_distance(const point_xz& u, const translucent_draw_record& r) {
  point_xz at;
  if (!line_intersection_2d(point_xz{}, u, r.at_first, r.at_last, at)) return 0;
  return std::sqrt(at.x * at.x + at.z * at.z);
}

bool farther_at_common_yaw(const translucent_draw_record& a, const translucent_draw_record& b) {
  const float m = (std::max(a.yaw_first, b.yaw_first) + std::min(a.yaw_last, b.yaw_last)) * 0.5f;
  const point_xz u{-std::sin(m), std::cos(m)};
  return footprint_distance(u, a) > footprint_distance(u, b);
}

void select_farthest_in_yaw(int32_t count, translucent_draw_record** refs) {
  int32_t last = count, j = 1;
  while (j < last) {
    const translucent_draw_record& c = *refs[0];
    const translucent_draw_record& r = *refs[j];
    const bool overlap = r.yaw_last >= c.yaw_first + yaw_overlap && c.yaw_last >= r.yaw_first + yaw_overlap;
    if (!overlap) {
      ++j;
      continue;
    }
    if (farther_at_common_yaw(c, r)) {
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

}  // namespace tavrin
