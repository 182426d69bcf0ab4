#include "graphics/passes/translucent_sort.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "graphics/passes/yaw_selection.h"

namespace tavrin {

namespace {

using item = translucent_sort_item*;

constexpr float box_overlap = 0.5f, distance_overlap = 0.5f;

// ---- The order of each level's sort -----------------------------------------
//
// Every level sorts by its keys and then by the record's place in the list
// as it came to sort_translucent (the address of its copy), so no two
// records compare equal and a sort gives the one ascending order whatever
// order the records come in. The quick pass makes use of that: it skips a
// sort whose order only feeds another sort, and sorts a box side only up to
// the record that stops its scan.
//
// A key that is not a number compares neither below nor above any other,
// so then the order is the one std::sort gives on the order the records
// come in. When any record has such a key, the plain pass runs instead: it
// skips nothing and sorts a level's keys with std::sort when some are not
// numbers.

// Sorts of fewer items use std::sort; from here on a radix sort pays.
constexpr int32_t radix_minimum = 64;

// Sets of at most this many keys are sorted by counting, for each key, the
// keys below it (rank_keys).
constexpr int32_t ranked_most = 32;
static_assert(ranked_most < 64, "rank_keys marks the positions taken in one word");

using float_quad = float __attribute__((vector_size(16)));
using int_quad = int32_t __attribute__((vector_size(16)));

struct keyed_item {
  float first, second;
  item it;

  // Left unset, so that growing a buffer of them writes nothing: each is
  // set before it is read.
  keyed_item() {}
  keyed_item(float f, float s, item i) : first(f), second(s), it(i) {}
};

// (first, second) ascending, then place.
bool keys_before(const keyed_item& a, const keyed_item& b) {
  return a.first < b.first || (a.first == b.first && (a.second < b.second || (a.second == b.second && a.it < b.it)));
}

struct coded_item {
  uint32_t code;
  float second;
  item it;
};

// Whole numbers below 2^30 in size (camera-space box sides are whole
// millimetres) are coded as their offset from the smallest.
constexpr float whole_limit = 1073741824.0f;

// A float's bits reordered so that unsigned order is the floats' order
// (-0 and +0, which compare equal, give the same code).
uint32_t ordered_bits(float f) {
  const uint32_t u = f == 0 ? 0u : std::bit_cast<uint32_t>(f);
  return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

// The float whose ordered bits are `code`.
float from_ordered_bits(uint32_t code) {
  return std::bit_cast<float>((code & 0x80000000u) ? (code & 0x7FFFFFFFu) : ~code);
}

// The keys the sort reads lie alike at the start of a record and of its
// copy (the boxes, distances and yaws, then the bias): one block copies them.
constexpr size_t key_bytes = offsetof(translucent_sort_item, sort_bias) + sizeof(int32_t);
static_assert(offsetof(translucent_draw_record, box_min) == offsetof(translucent_sort_item, box_min));
static_assert(offsetof(translucent_draw_record, box_max) == offsetof(translucent_sort_item, box_max));
static_assert(offsetof(translucent_draw_record, nearest) == offsetof(translucent_sort_item, nearest));
static_assert(offsetof(translucent_draw_record, farthest) == offsetof(translucent_sort_item, farthest));
static_assert(offsetof(translucent_draw_record, yaw_first) == offsetof(translucent_sort_item, yaw_first));
static_assert(offsetof(translucent_draw_record, yaw_last) == offsetof(translucent_sort_item, yaw_last));
static_assert(offsetof(translucent_draw_record, sort_bias) == offsetof(translucent_sort_item, sort_bias));
static_assert(offsetof(translucent_sort_item, box_min) == 0 && key_bytes == 44);

class level_sorter {
 public:
  // Sorts the items from `axis` down. `quick`: no key of any record is NaN.
  void sort(item* items, int32_t n, int32_t axis, bool quick) {
    base_ = items;
    quick_ = quick;
    placed_.resize(size_t(n));
    sort_boxes(items, n, axis);
  }

 private:
  struct key_pair {
    float first, second;
  };
  // The smallest and the largest first key of a set.
  struct key_range {
    float low = 0, high = 0;
  };

  item* base_ = nullptr;
  std::vector<float> bin_high_, bin_low_;  // first_run_reaches_past_zero's bins
  bool quick_ = false;
  // By position in the items: the keys of the last sort over the position.
  std::vector<key_pair> placed_;
  std::vector<keyed_item> keys_, sorted_;  // in the items' order, sorted
  std::vector<item> parted_;               // keep_keys_before's
  std::vector<coded_item> codes_, other_;
  std::vector<uint32_t> counts_, bucket_of_;
  bool whole_ = false;  // the codes of the last radix sort: whole numbers from `code_base_`
  uint32_t code_base_ = 0;

  const key_pair* placed_at(item* items) const { return placed_.data() + (items - base_); }

  // Grows a buffer read only where it was written, never shrinking it, so
  // that a large set after small ones does not clear it again.
  template <typename T>
  static void grow_to(std::vector<T>& buffer, size_t n) {
    if (buffer.size() < n) buffer.resize(n);
  }

  // Codes the first keys into `codes_`: unsigned order is their order, from
  // 0 for the smallest; returns the number of bits the largest code needs.
  int code_first_keys() {
    bool whole = true;
    for (const keyed_item& k : keys_)
      whole = whole && std::fabs(k.first) < whole_limit && float(int32_t(k.first)) == k.first;
    uint32_t low = ~0u, high = 0;
    for (size_t i = 0; i < keys_.size(); ++i) {
      const keyed_item& k = keys_[i];
      const uint32_t code = whole ? uint32_t(int32_t(k.first)) ^ 0x80000000u : ordered_bits(k.first);
      codes_[i] = {code, k.second, k.it};
      low = std::min(low, code);
      high = std::max(high, code);
    }
    for (coded_item& c : codes_) c.code -= low;
    whole_ = whole;
    code_base_ = low;
    return std::bit_width(high - low);
  }

  float decode_first(uint32_t code) const {
    code += code_base_;
    return whole_ ? float(int32_t(code ^ 0x80000000u)) : from_ordered_bits(code);
  }

  // Sorts `keys_` into `sorted_` by radix on the first key, equal first keys
  // by the second and then by place. No key may be NaN.
  void radix_sort_keys() {
    const size_t n = keys_.size();
    codes_.resize(n);
    other_.resize(n);
    const int bits = code_first_keys();
    // As few digits of at most 11 bits as the codes need; a digit that is
    // the same everywhere is skipped.
    const int passes = (bits + 10) / 11, digit_bits = passes ? (bits + passes - 1) / passes : 0;
    const uint32_t buckets = 1u << digit_bits, mask = buckets - 1;
    counts_.assign(size_t(passes) * buckets, 0);
    for (const coded_item& c : codes_)
      for (int d = 0; d < passes; ++d) ++counts_[d * buckets + ((c.code >> (d * digit_bits)) & mask)];
    for (int d = 0; d < passes; ++d) {
      uint32_t* offsets = counts_.data() + d * buckets;
      const int shift = d * digit_bits;
      if (offsets[(codes_[0].code >> shift) & mask] == n) continue;
      uint32_t total = 0;
      for (uint32_t b = 0; b < buckets; ++b) total += std::exchange(offsets[b], total);
      for (const coded_item& c : codes_) other_[offsets[(c.code >> shift) & mask]++] = c;
      codes_.swap(other_);
    }
    sorted_.resize(n);
    for (size_t i = 0; i < n;) {
      size_t end = i + 1;
      while (end < n && codes_[end].code == codes_[i].code) ++end;
      if (end - i > 1) {
        // Equal first keys: by the second, then by place.
        const auto by_second = [](const coded_item& a, const coded_item& b) {
          return a.second < b.second || (a.second == b.second && a.it < b.it);
        };
        if (end - i <= 16) {
          for (size_t k = i + 1; k < end; ++k)
            for (size_t j = k; j > i && by_second(codes_[j], codes_[j - 1]); --j) std::swap(codes_[j], codes_[j - 1]);
        } else {
          std::stable_sort(codes_.begin() + ptrdiff_t(i), codes_.begin() + ptrdiff_t(end), by_second);
        }
      }
      const float first = decode_first(codes_[i].code);
      for (size_t k = i; k < end; ++k) sorted_[k] = {first, codes_[k].second, codes_[k].it};
      i = end;
    }
  }

  // The smallest and the largest first key of `keys_`, none of them NaN.
  // Four lanes, so that a step does not wait on the one before; only the
  // sign of a zero may differ from one lane's answer, and -0 and +0 give
  // the same buckets and span.
  key_range range_of_first_keys() const {
    key_range range;
    const size_t n = keys_.size();
    float lows[4], highs[4];
    for (int l = 0; l < 4; ++l) lows[l] = highs[l] = keys_[0].first;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
      for (int l = 0; l < 4; ++l) {
        lows[l] = std::min(lows[l], keys_[i + size_t(l)].first);
        highs[l] = std::max(highs[l], keys_[i + size_t(l)].first);
      }
    }
    for (; i < n; ++i) {
      lows[0] = std::min(lows[0], keys_[i].first);
      highs[0] = std::max(highs[0], keys_[i].first);
    }
    range.low = std::min(std::min(lows[0], lows[1]), std::min(lows[2], lows[3]));
    range.high = std::max(std::max(highs[0], highs[1]), std::max(highs[2], highs[3]));
    return range;
  }

  // Turns the `n` counts into their running totals, four at a time: each
  // four is summed apart from the total so far, so that only one addition
  // in four waits on the one before.
  static void running_totals(uint32_t* counts, size_t n) {
    uint32_t total = 0;
    size_t b = 0;
    for (; b + 4 <= n; b += 4) {
      const uint32_t c0 = counts[b], c01 = c0 + counts[b + 1], c012 = c01 + counts[b + 2],
                     c0123 = c012 + counts[b + 3];
      counts[b] = total + c0;
      counts[b + 1] = total + c01;
      counts[b + 2] = total + c012;
      counts[b + 3] = total + c0123;
      total += c0123;
    }
    for (; b < n; ++b) {
      total += counts[b];
      counts[b] = total;
    }
  }

  // The first step of a sort when the first keys spread evenly enough: each
  // key goes to one of 2n buckets by its place between the smallest and the
  // largest (a mapping that never puts a larger key in a lower bucket), and
  // the buckets are laid out in order into `sorted_`, keys kept in their
  // order within each; place_settling then settles each bucket by an
  // insertion sort (no key moves past a smaller one of a lower bucket).
  // Twice as many buckets as keys leave fewer keys sharing one for the
  // insertion sort. False, with nothing laid out, when some bucket would
  // take too many keys or the keys' span is not a finite number.
  bool bucket_sort_keys(const key_range& range) {
    const size_t n = keys_.size(), buckets = 2 * n;
    const float low = range.low, span = range.high - low, scale = float(buckets) / span, last = float(buckets - 1);
    if (!(span > 0) || !std::isfinite(span) || !std::isfinite(scale)) return false;
    grow_to(bucket_of_, n);
    counts_.assign(buckets + 1, 0);
    // A bucket too full shows as its count passes the most.
    constexpr uint32_t bucket_most = 32;
    bool too_full = false;
    for (size_t i = 0; i < n; ++i) {
      const uint32_t b = uint32_t(std::min(last, (keys_[i].first - low) * scale));
      bucket_of_[i] = b;
      too_full = too_full | (++counts_[b + 1] > bucket_most);
    }
    if (too_full) return false;
    // The counts become each bucket's first position.
    running_totals(counts_.data() + 1, buckets);
    sorted_.resize(n);
    for (size_t i = 0; i < n; ++i) sorted_[counts_[bucket_of_[i]]++] = keys_[i];
    return true;
  }

  // Writes the bucketed keys of `sorted_` over the items, settling each
  // bucket by an insertion sort on the way.
  void place_settling(item* items, int32_t n) {
    key_pair* placed = placed_.data() + (items - base_);
    keyed_item largest = sorted_[0];  // the last one placed
    items[0] = largest.it;
    placed[0] = {largest.first, largest.second};
    for (int32_t i = 1; i < n; ++i) {
      const keyed_item k = sorted_[size_t(i)];
      // Mostly the key comes after the last one placed by its first key alone.
      if (k.first > largest.first || !keys_before(k, largest)) {
        items[i] = k.it;
        placed[i] = {k.first, k.second};
        largest = k;
        continue;
      }
      int32_t j = i;
      do {
        items[j] = items[j - 1];
        placed[j] = placed[j - 1];
        --j;
      } while (j > 0 && keys_before(k, keyed_item{placed[j - 1].first, placed[j - 1].second, items[j - 1]}));
      items[j] = k.it;
      placed[j] = {k.first, k.second};
    }
  }

  // Writes the `n` keys of `keys_` over the items in order, when no two of
  // them have the same first key (and none is NaN): each goes to the number
  // of first keys below its own, counted four keys at a time against every
  // key without a branch on the answers. False when two positions come out
  // the same (equal first keys, or -0 and +0), with the items then partly
  // written.
  template <int32_t quads>
  bool rank_keys(item* items, int32_t n) {
    // Lanes past the keys are counted for but never placed.
    float firsts[quads * 4] = {};
    for (int32_t i = 0; i < n; ++i) firsts[i] = keys_[size_t(i)].first;
    float_quad keys[quads];
    std::memcpy(keys, firsts, sizeof keys);
    int_quad below[quads] = {};
    for (int32_t j = 0; j < n; ++j) {
      const float f = keys_[size_t(j)].first;
      const float_quad other = {f, f, f, f};
      for (int32_t q = 0; q < quads; ++q) below[q] -= other < keys[q];  // -1 where true
    }
    int32_t ranks[quads * 4];
    std::memcpy(ranks, below, sizeof ranks);
    key_pair* placed = placed_.data() + (items - base_);
    uint64_t taken = 0;
    for (int32_t i = 0; i < n; ++i) {
      const keyed_item& k = keys_[size_t(i)];
      const int32_t at = ranks[i];
      taken |= uint64_t(1) << at;
      items[at] = k.it;
      placed[at] = {k.first, k.second};
    }
    return taken == (uint64_t(1) << n) - 1;
  }

  // rank_keys for the `n` keys, 0 < n <= ranked_most, on the fewest quads
  // that hold them.
  template <int32_t quads = 1>
  bool rank_keys_of(item* items, int32_t n) {
    if constexpr (quads * 4 < ranked_most) {
      if (n > quads * 4) return rank_keys_of<quads + 1>(items, n);
    }
    return rank_keys<quads>(items, n);
  }

  // std::sort of `keys_` into `sorted_`: the order when some key is NaN.
  void std_sort_keys() {
    sorted_ = keys_;
    std::sort(sorted_.begin(), sorted_.end(), keys_before);
  }

  // Writes `sorted_` over the items.
  void place(item* items, int32_t n) {
    key_pair* placed = placed_.data() + (items - base_);
    for (int32_t i = 0; i < n; ++i) {
      const keyed_item& k = sorted_[size_t(i)];
      items[i] = k.it;
      placed[i] = {k.first, k.second};
    }
  }

  // Sorts the items by (first, second) key and place, ascending.
  template <typename Keys>
  void sort_by_keys(item* items, int32_t n, Keys keys) {
    if (n <= 0) return;
    keys_.resize(size_t(n));
    bool has_nan = false;
    for (int32_t i = 0; i < n; ++i) {
      const auto [first, second] = keys(*items[i]);
      keys_[size_t(i)] = {first, second, items[i]};
      has_nan = has_nan || std::isnan(first) || std::isnan(second);
    }
    sort_keys_over(items, n, has_nan);
  }

  // Sorts the `n` keys of `keys_` (`has_nan`: some of them are NaN) and
  // writes them over the items; `known`, when given, is the range of their
  // first keys.
  void sort_keys_over(item* items, int32_t n, bool has_nan, const key_range* known = nullptr) {
    bool in_order = true, reversed = true;
    for (size_t i = 1; i < size_t(n) && (in_order || reversed); ++i) {
      in_order = in_order && keys_before(keys_[i - 1], keys_[i]);
      reversed = reversed && keys_before(keys_[i], keys_[i - 1]);
    }
    if (has_nan) {
      std_sort_keys();
    } else if (in_order) {
      sorted_.swap(keys_);
    } else if (reversed) {
      sorted_.assign(keys_.rbegin(), keys_.rend());
    } else if (n <= ranked_most && rank_keys_of(items, n)) {
      return;
    } else if (bucket_sort_keys(known ? *known : range_of_first_keys())) {
      place_settling(items, n);
      return;
    } else if (n >= radix_minimum) {
      radix_sort_keys();
    } else {
      std_sort_keys();
    }
    place(items, n);
  }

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
    sort_by_keys(items, k, [](const translucent_sort_item& r) { return std::pair{-r.yaw_last, 0.0f}; });
    for_each_descending_run(
        items, k, yaw_overlap, [](const translucent_sort_item& r) { return r.yaw_first; },
        [](const translucent_sort_item& r) { return r.yaw_last; },
        [](item* run, int32_t length) { select_farthest_in_runs(length, run); });
  }

  // The items all have the first one's sort bias.
  static bool one_bias(item* items, int32_t k) {
    bool same = true;
    for (int32_t i = 1; i < k; ++i) same = same & (items[i]->sort_bias == items[0]->sort_bias);
    return same;
  }

  void sort_by_bias(item* items, int32_t k) {
    // The yaw level sorts each run of one bias again: when the items share
    // one bias, the quick pass hands them on unsorted.
    if (quick_ && one_bias(items, k)) {
      sort_by_yaw(items, k);
      return;
    }
    sort_by_keys(items, k, [](const translucent_sort_item& r) { return std::pair{float(r.sort_bias), 0.0f}; });
    int32_t i = 0;
    while (i < k) {
      int32_t j = i + 1;
      while (j < k && items[j]->sort_bias == items[i]->sort_bias) ++j;
      if (j - i > 1) sort_by_yaw(items + i, j - i);
      i = j;
    }
  }

  void sort_by_distance(item* items, int32_t k) {
    sort_by_keys(items, k, [](const translucent_sort_item& r) { return std::pair{-r.farthest, 0.0f}; });
    for_each_descending_run(
        items, k, distance_overlap, [](const translucent_sort_item& r) { return r.nearest; },
        [](const translucent_sort_item& r) { return r.farthest; },
        [this](item* run, int32_t length) { sort_by_bias(run, length); });
  }

  // A run of `k` of the `n` items sorted on `axis`.
  void sort_box_run(item* run, int32_t k, int32_t n, int32_t axis) {
    if (k <= 1) return;
    if (k < n)
      sort_boxes(run, k, 0);
    else if (axis < 2)
      sort_boxes(run, k, axis + 1);
    else
      sort_by_distance(run, k);
  }

  // The quick pass's sort of a box side, whose keys (first, second) are
  // (-maximum, -minimum) on the positive side and (minimum, maximum) on the
  // negative one. The records whose second key lies above 0 reach past 0:
  // the first of them in that order (the stop) ends the side's scan, and
  // none of them comes before it. So only the items before the stop are
  // sorted, to the front, and counted in `count`; the others follow in some
  // order. As the keys are copied, the items reaching past 0 are set aside,
  // without a branch on which side a record falls (they come in no order);
  // the stop is then found among them. Returns the stop, or null.
  template <typename Keys>
  item sort_before_stop(item* items, int32_t n, Keys keys, int32_t& count) {
    keys_.resize(size_t(n));
    grow_to(parted_, size_t(n));
    size_t kept = 0, aside = 0;
    for (int32_t i = 0; i < n; ++i) {
      const auto [first, second] = keys(*items[i]);
      const bool reaches = second > 0;
      keys_[kept] = {first, second, items[i]};
      parted_[aside] = items[i];
      kept += !reaches;
      aside += reaches;
    }
    if (aside == 0) {
      count = n;
      sort_keys_over(items, n, false);
      return nullptr;
    }
    const keyed_item stop = first_in_side_order(aside, keys);
    keys_.resize(kept);
    // A kept record's second key (at most 0) lies below the stop's, so it
    // comes before the stop unless its first key lies above the stop's.
    key_range range;
    const key_range* known = nullptr;
    if (kept > 0) {
      range = range_of_first_keys();
      known = &range;
      if (range.high > stop.first) {
        keep_keys_before(kept, aside, stop);
        keys_.resize(kept);
        known = nullptr;  // the sort finds the range of the keys left
      }
    }
    std::copy(parted_.begin(), parted_.begin() + ptrdiff_t(aside), items + kept);
    count = int32_t(kept);
    sort_keys_over(items, count, false, known);
    return stop.it;
  }

  // The first of the `aside` items set aside in `parted_` in the side's
  // order, the earliest of equal ones.
  template <typename Keys>
  keyed_item first_in_side_order(size_t aside, Keys keys) const {
    keyed_item stop{0, 0, nullptr};
    for (size_t a = 0; a < aside; ++a) {
      const auto [first, second] = keys(*parted_[a]);
      const keyed_item k{first, second, parted_[a]};
      if (!stop.it || side_before(k, stop)) stop = k;
    }
    return stop;
  }

  // The side's order by keys alone: a record with the keys of the one that
  // stops the scan would stop it too.
  static bool side_before(const keyed_item& a, const keyed_item& b) {
    return a.first < b.first || (a.first == b.first && a.second < b.second);
  }

  // Keeps those of the first `kept` keys of `keys_` that come before `stop`,
  // packed to the front, and adds the items of the others to those set
  // aside in `parted_`. Each key is written without a branch on its answer.
  void keep_keys_before(size_t& kept, size_t& aside, const keyed_item& stop) {
    const size_t n = kept;
    size_t front = 0;
    for (size_t i = 0; i < n; ++i) {
      const keyed_item k = keys_[i];
      const bool before = (k.first < stop.first) | ((k.first == stop.first) & (k.second < stop.second));
      keys_[front] = k;
      parted_[aside] = k.it;
      front += before;
      aside += !before;
    }
    kept = front;
  }

  // Positive side: farthest (largest maximum) first; the runs wholly on
  // that side are handed on. Returns the position where the scan stopped.
  // The quick pass sorts only the records before the first one whose
  // minimum lies below 0: the scan stops at the latest at its run.
  int32_t scan_positive_side(item* items, int32_t n, int32_t axis) {
    int32_t count = n;
    item stop = nullptr;
    const auto keys = [axis](const translucent_sort_item& r) { return std::pair{-r.box_max[axis], -r.box_min[axis]}; };
    if (quick_)
      stop = sort_before_stop(items, n, keys, count);
    else
      sort_by_keys(items, n, keys);
    // The scan reads the sorted keys by position: (-max, -min) here.
    const key_pair* placed = placed_at(items);
    int32_t i = 0;
    while (i < count) {
      float v = -placed[i].second;
      int32_t j = i + 1;
      while (j < count && v < -placed[j].first - box_overlap) v = std::min(v, -placed[j++].second);
      if (j == count && stop && v < stop->box_max[axis] - box_overlap) v = std::min(v, stop->box_min[axis]);
      if (v < 0) break;
      if (j - i > 1) sort_box_run(items + i, j - i, n, axis);
      i = j;
    }
    return i;
  }

  // Negative side, from `i` on: most negative (smallest minimum) first;
  // the quick pass sorts only the records before the first one whose
  // maximum lies above 0.
  int32_t scan_negative_side(item* items, int32_t n, int32_t i, int32_t axis) {
    int32_t count = n - i;
    item stop = nullptr;
    const auto keys = [axis](const translucent_sort_item& r) { return std::pair{r.box_min[axis], r.box_max[axis]}; };
    if (quick_)
      stop = sort_before_stop(items + i, n - i, keys, count);
    else
      sort_by_keys(items + i, n - i, keys);
    // (min, max) here.
    const key_pair* placed = placed_at(items);
    const int32_t end = i + count;
    while (i < end) {
      float v = placed[i].second;
      int32_t j = i + 1;
      while (j < end && v > placed[j].first + box_overlap) v = std::max(v, placed[j++].second);
      if (j == end && stop && v > stop->box_min[axis] + box_overlap) v = std::max(v, stop->box_max[axis]);
      if (v > 0) break;
      if (j - i > 1) sort_box_run(items + i, j - i, n, axis);
      i = j;
    }
    return i;
  }

  // On large sets: the scan of a side stops after its first run when that
  // run takes in a record reaching past 0. The positive side reads the
  // boxes as they are (low = minimum, high = maximum), the negative side
  // mirrored (low = -maximum, high = -minimum). Without sorting: the
  // records are binned by their high end, one bin per record between 0 and
  // the highest high end (those below 0 in a bin of their own), so that
  // every record of a higher bin comes first in the order. The run cannot
  // end inside a bin whose lowest high end lies more than the overlap above
  // every low end of the bins above it; the top bin is walked in order.
  // False when that does not show it (NaN keys too).
  template <int side>
  bool first_run_reaches_past_zero(item* items, int32_t n, int32_t axis) {
    const auto low = [axis](const translucent_sort_item& r) { return side > 0 ? r.box_min[axis] : -r.box_max[axis]; };
    const auto high = [axis](const translucent_sort_item& r) { return side > 0 ? r.box_max[axis] : -r.box_min[axis]; };
    constexpr float infinity = std::numeric_limits<float>::infinity();
    float top = -infinity;
    bool numbers = true;
    for (int32_t i = 0; i < n; ++i) {
      const float l = low(*items[i]), h = high(*items[i]);
      numbers = numbers && l == l && h == h;
      top = std::max(top, h);
    }
    const float scale = float(n) / top;
    if (!numbers || !(top > 0) || !std::isfinite(top) || !std::isfinite(scale)) return false;
    const float last_bin = float(n - 1);
    const auto bin_of = [scale, last_bin](float h) { return h < 0 ? 0 : 1 + int32_t(std::min(last_bin, h * scale)); };
    bin_high_.assign(size_t(n) + 1, infinity);
    bin_low_.assign(size_t(n) + 1, infinity);
    for (int32_t i = 0; i < n; ++i) {
      const float l = low(*items[i]), h = high(*items[i]);
      const size_t b = size_t(bin_of(h));
      bin_high_[b] = std::min(bin_high_[b], h);
      bin_low_[b] = std::min(bin_low_[b], l);
    }
    // The top bin in the sort's order: high end descending, then low end.
    const int32_t top_bin = bin_of(top);
    constexpr int32_t top_most = 16;
    std::pair<float, float> first[top_most];
    int32_t count = 0;
    for (int32_t i = 0; i < n; ++i) {
      const float h = high(*items[i]);
      if (bin_of(h) != top_bin) continue;
      if (count == top_most) return false;
      first[count++] = {h, low(*items[i])};
    }
    std::sort(first, first + count, [](const auto& a, const auto& b) { return a > b; });
    float v = first[0].second;
    for (int32_t j = 1; j < count && !(v < 0); ++j) {
      if (!(v < first[j].first - box_overlap)) return false;
      v = std::min(v, first[j].second);
    }
    // An empty bin (both ends infinite) passes and changes nothing.
    for (int32_t b = top_bin - 1; b >= 0 && !(v < 0); --b) {
      if (!(v < bin_high_[size_t(b)] - box_overlap)) return false;
      v = std::min(v, bin_low_[size_t(b)]);
    }
    return v < 0;
  }

  // Every scan of a side on an axis takes all the items into one run when
  // the boxes share a stretch longer than the overlap there: sorted by
  // maximum descending, the running minimum never exceeds the largest
  // minimum, which lies below every maximum less the overlap (and mirrored
  // on the negative side). Returns the first axis from `axis` (0 or 1) on
  // where that does not hold, or 2; one pass reads both. No key may be NaN.
  // The shared stretch only shrinks as items are taken in, so the pass ends
  // early once `axis` has none left.
  static int32_t first_axis_not_whole(item* items, int32_t n, int32_t axis) {
    float low_top[2], high_bottom[2];
    for (int a = 0; a < 2; ++a) {
      low_top[a] = items[0]->box_min[a];
      high_bottom[a] = items[0]->box_max[a];
    }
    constexpr int32_t block = 16;
    for (int32_t start = 1; start < n; start += block) {
      const int32_t end = std::min(n, start + block);
      for (int32_t i = start; i < end; ++i) {
        for (int a = 0; a < 2; ++a) {
          low_top[a] = std::max(low_top[a], items[i]->box_min[a]);
          high_bottom[a] = std::min(high_bottom[a], items[i]->box_max[a]);
        }
      }
      if (!share_stretch(low_top[axis], high_bottom[axis])) return axis;
    }
    for (int32_t a = axis; a < 2; ++a)
      if (!share_stretch(low_top[a], high_bottom[a])) return a;
    return 2;
  }

  // Boxes whose largest minimum is `low_top` and smallest maximum
  // `high_bottom` share a stretch longer than the overlap.
  static bool share_stretch(float low_top, float high_bottom) {
    return low_top < high_bottom - box_overlap && high_bottom > low_top + box_overlap;
  }

  void sort_boxes(item* items, int32_t n, int32_t axis) {
    if (n <= 1) return;
    // Whichever side's scan takes them, the items go on whole to the next
    // axis, which sorts them again: the quick pass skips this axis's sort.
    if (quick_ && axis < 2) axis = first_axis_not_whole(items, n, axis);
    // On large sets the quick pass looks where a side's scan is likely to
    // stop at its first run: on a set that went on whole from the axis
    // before, and on the negative side after a positive scan that stopped
    // at its first run.
    const bool look_far = quick_ && n >= radix_minimum;
    int32_t i = 0;
    if (!(look_far && axis > 0 && first_run_reaches_past_zero<1>(items, n, axis))) i = scan_positive_side(items, n, axis);
    if (i == n) return;
    if (!(look_far && i == 0 && axis < 2 && first_run_reaches_past_zero<-1>(items, n, axis)))
      i = scan_negative_side(items, n, i, axis);
    // The items straddling 0 come last.
    sort_box_run(items + i, n - i, n, axis);
  }
};

}  // namespace

void sort_translucent(int32_t n, translucent_draw_record** refs, int32_t axis) {
  if (n <= 1) return;
  // The keys are copied once into a compact array; the levels move pointers to the copies.
  thread_local std::vector<translucent_sort_item> copies;
  thread_local std::vector<item> items;
  thread_local level_sorter sorter;
  copies.resize(size_t(n));
  items.resize(size_t(n));
  // Per float key, whether some record's is NaN: lanes the compiler can test side by side.
  int32_t not_number[10] = {};
  for (int32_t i = 0; i < n; ++i) {
    const translucent_draw_record& r = *refs[i];
    const float keys[10] = {r.box_min[0], r.box_min[1], r.box_min[2], r.box_max[0], r.box_max[1],
                            r.box_max[2], r.nearest,   r.farthest,  r.yaw_first, r.yaw_last};
    for (int f = 0; f < 10; ++f) not_number[f] |= keys[f] != keys[f];
    translucent_sort_item& c = copies[size_t(i)];
    std::memcpy(&c, &r, key_bytes);
    c.record = refs[i];
    items[size_t(i)] = &c;
  }
  bool numbers = true;
  for (const int32_t lane : not_number) numbers = numbers & !lane;
  sorter.sort(items.data(), n, axis, numbers);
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
