#include "graphics/passes/translucent_sort.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>
#include <vector>

#include "graphics/passes/yaw_selection.h"

namespace tavrin {

namespace {

using item = translucent_sort_item*;

constexpr float box_overlap = 0.5f, distance_overlap = 0.5f;

// Sorts the items by (first, second) key, ascending; the keys are copied
// beside the items first, so comparing reads nothing else. When no two keys
// are equal there is one ascending order, and any sort gives it: items
// already in strictly ascending order stay as they are, and the distance and
// yaw levels try a radix sort. Otherwise std::sort runs on the same keys in
// the same order as always, so equal keys end in the same places.
struct keyed_item {
  float first, second;
  item it;
};

struct coded_item {
  uint32_t code;
  float second;
  item it;
};

// A float's bits reordered so that unsigned order is the floats' order
// (-0 and +0, which compare equal, give the same code).
uint32_t ordered_bits(float f) {
  const uint32_t u = f == 0 ? 0u : std::bit_cast<uint32_t>(f);
  return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

// Sorts the keys by radix on the first key, equal first keys by the second;
// false (nothing written to `items`) when a key is NaN or two keys are equal.
bool radix_sort_distinct(const std::vector<keyed_item>& keys, item* items) {
  thread_local std::vector<coded_item> codes, other;
  const size_t n = keys.size();
  codes.resize(n);
  other.resize(n);
  uint32_t counts[4][256] = {};
  for (size_t i = 0; i < n; ++i) {
    if (std::isnan(keys[i].first) || std::isnan(keys[i].second)) return false;
    const uint32_t code = ordered_bits(keys[i].first);
    codes[i] = {code, keys[i].second, keys[i].it};
    for (int d = 0; d < 4; ++d) ++counts[d][(code >> (8 * d)) & 0xFF];
  }
  for (int d = 0; d < 4; ++d) {
    if (counts[d][(codes[0].code >> (8 * d)) & 0xFF] == n) continue;  // one digit everywhere
    uint32_t offsets[256], total = 0;
    for (int b = 0; b < 256; ++b) {
      offsets[b] = total;
      total += counts[d][b];
    }
    for (const coded_item& c : codes) other[offsets[(c.code >> (8 * d)) & 0xFF]++] = c;
    codes.swap(other);
  }
  // Equal first keys: ordered by the second, which must differ.
  for (size_t i = 1; i < n; ++i) {
    if (codes[i].code != codes[i - 1].code) continue;
    size_t end = i + 1;
    while (end < n && codes[end].code == codes[i].code) ++end;
    coded_item* group = codes.data() + (i - 1);
    const size_t length = end - (i - 1);
    for (size_t k = 1; k < length; ++k)
      for (size_t j = k; j > 0 && group[j].second < group[j - 1].second; --j) std::swap(group[j], group[j - 1]);
    for (size_t k = 1; k < length; ++k)
      if (!(group[k - 1].second < group[k].second)) return false;
    i = end - 1;
  }
  for (size_t i = 0; i < n; ++i) items[i] = codes[i].it;
  return true;
}

// Radix sorts pay where keys rarely repeat: distances and angles. Box
// sides are whole millimetres and repeat often; they go to std::sort.
enum class radix_first : bool { no, yes };

template <typename Keys>
void sort_by_keys(item* items, int32_t n, Keys keys, radix_first radix = radix_first::no) {
  thread_local std::vector<keyed_item> scratch;
  scratch.resize(size_t(n));
  bool ascending = true;
  for (int32_t i = 0; i < n; ++i) {
    const auto [first, second] = keys(*items[i]);
    scratch[size_t(i)] = {first, second, items[i]};
    if (i > 0) {
      const keyed_item& before = scratch[size_t(i - 1)];
      ascending = ascending && (before.first < first || (before.first == first && before.second < second));
    }
  }
  if (ascending) return;
  if (radix == radix_first::yes && n >= 64 && radix_sort_distinct(scratch, items)) return;
  std::sort(scratch.begin(), scratch.end(), [](const keyed_item& a, const keyed_item& b) {
    return a.first < b.first || (a.first == b.first && a.second < b.second);
  });
  for (int32_t i = 0; i < n; ++i) items[i] = scratch[size_t(i)].it;
}

using key_pair = std::pair<float, float>;

// Calls `on_run` for every run of consecutive items whose [low, high]
// intervals overlap (more than `overlap`), the items sorted by high
// descending: a run goes on while its lowest low lies below the next high.
template <typename Low, typename High, typename OnRun>
void for_each_descending_run(item* items, int32_t n, float overlap, Low low, High high, OnRun on_run) {
  int32_t i = 0;
  while (i < n) {
    float v = low(*items[i]);
    int32_t j = i + 1;
    while (j < n && v < high(*items[j]) - overlap) {
      v = std::min(v, low(*items[j]));
      ++j;
    }
    if (j - i > 1) on_run(items + i, j - i);
    i = j;
  }
}

void sort_by_yaw(item* items, int32_t k) {
  sort_by_keys(
      items, k, [](const translucent_sort_item& r) { return key_pair{-r.yaw_last, 0}; }, radix_first::yes);
  for_each_descending_run(
      items, k, yaw_overlap, [](const translucent_sort_item& r) { return r.yaw_first; },
      [](const translucent_sort_item& r) { return r.yaw_last; },
      [](item* run, int32_t length) { select_farthest_in_runs(length, run); });
}

void sort_by_bias(item* items, int32_t k) {
  sort_by_keys(items, k, [](const translucent_sort_item& r) { return key_pair{float(r.sort_bias), 0}; });
  int32_t i = 0;
  while (i < k) {
    int32_t j = i + 1;
    while (j < k && items[j]->sort_bias == items[i]->sort_bias) ++j;
    if (j - i > 1) sort_by_yaw(items + i, j - i);
    i = j;
  }
}

void sort_by_distance(item* items, int32_t k) {
  sort_by_keys(
      items, k, [](const translucent_sort_item& r) { return key_pair{-r.farthest, 0}; }, radix_first::yes);
  for_each_descending_run(
      items, k, distance_overlap, [](const translucent_sort_item& r) { return r.nearest; },
      [](const translucent_sort_item& r) { return r.farthest; }, sort_by_bias);
}

void sort_items(int32_t n, item* items, int32_t axis);

// A run of `k` of the `n` items sorted on `axis`.
void sort_box_run(item* run, int32_t k, int32_t n, int32_t axis) {
  if (k <= 1) return;
  if (k < n)
    sort_items(k, run, 0);
  else if (axis < 2)
    sort_items(k, run, axis + 1);
  else
    sort_by_distance(run, k);
}

void sort_items(int32_t n, item* items, int32_t axis) {
  if (n <= 1) return;
  const auto lo = [axis](item r) { return r->box_min[axis]; };
  const auto hi = [axis](item r) { return r->box_max[axis]; };
  // Positive side: farthest (largest maximum) first.
  sort_by_keys(items, n, [axis](const translucent_sort_item& r) {
    return key_pair{-r.box_max[axis], -r.box_min[axis]};
  });
  int32_t i = 0;
  while (i < n) {
    float v = lo(items[i]);
    int32_t j = i + 1;
    while (j < n && v < hi(items[j]) - box_overlap) v = std::min(v, lo(items[j++]));
    if (v < 0) break;
    sort_box_run(items + i, j - i, n, axis);
    i = j;
  }
  // Negative side: most negative (smallest minimum) first.
  sort_by_keys(items + i, n - i, [axis](const translucent_sort_item& r) {
    return key_pair{r.box_min[axis], r.box_max[axis]};
  });
  while (i < n) {
    float v = hi(items[i]);
    int32_t j = i + 1;
    while (j < n && v > lo(items[j]) + box_overlap) v = std::max(v, hi(items[j++]));
    if (v > 0) break;
    sort_box_run(items + i, j - i, n, axis);
    i = j;
  }
  // The items straddling 0 come last.
  sort_box_run(items + i, n - i, n, axis);
}

}  // namespace

void sort_translucent(int32_t n, translucent_draw_record** refs, int32_t axis) {
  if (n <= 1) return;
  // The keys are copied once into a compact array; the levels move pointers to the copies.
  thread_local std::vector<translucent_sort_item> copies;
  thread_local std::vector<item> items;
  copies.resize(size_t(n));
  items.resize(size_t(n));
  for (int32_t i = 0; i < n; ++i) {
    const translucent_draw_record& r = *refs[i];
    translucent_sort_item& c = copies[size_t(i)];
    for (int a = 0; a < 3; ++a) {
      c.box_min[a] = r.box_min[a];
      c.box_max[a] = r.box_max[a];
    }
    c.nearest = r.nearest;
    c.farthest = r.farthest;
    c.yaw_first = r.yaw_first;
    c.yaw_last = r.yaw_last;
    c.sort_bias = r.sort_bias;
    c.record = refs[i];
    items[size_t(i)] = &c;
  }
  sort_items(n, items.data(), axis);
  for (int32_t i = 0; i < n; ++i) refs[i] = items[size_t(i)]->record;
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
  select_farthest_by_scan(count, refs, farther_at_common_yaw);
}

}  // namespace tavrin
