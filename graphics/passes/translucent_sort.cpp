#include "graphics/passes/translucent_sort.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "graphics/passes/yaw_selection.h"

namespace tavrin {

namespace {

using item = translucent_sort_item*;

constexpr float box_overlap = 0.5f, distance_overlap = 0.5f;

// ---- Two passes over the levels ------------------------------------------------
//
// The exact pass sorts every level's keys with std::sort (or by radix when
// no two keys are equal, where any sort gives the one ascending order). Its
// order, ties included, is the order of the sort.
//
// The quick pass sorts large sets by radix, equal keys in the order they
// came, and leaves keys that come in order (or reversed) as they are, so
// equal keys may stand in another order than std::sort would give them. It
// marks each position that holds the same key as the one before it as
// "open". That is harmless as long as the records
// of an open tie stay together and a later sort over them closes the tie:
//  - std::sort moves records by the results of its comparisons alone, and
//    records with equal keys compare alike, so when every open tie has
//    equal keys in the next sort too, that sort gives every other record the
//    same place as in the exact pass; its own ties stay open;
//  - a sort whose keys all differ gives the one ascending order, whatever
//    came in, and closes every tie.
// A sort whose input may stand in any order of the same records (the quick
// pass skips the sort of a box side whose scan would stop at its first
// record, as that order only feeds the next sort) gives the exact pass's
// order up to its own equal keys: on the box levels those stay open.
// The quick pass gives up, and the exact pass sorts from the start, when a
// tie cannot be closed so: a run ends inside an open tie, a sort past the
// box levels meets open ties with different keys and equal keys of its own,
// a key is NaN, or the
// distance and yaw levels (whose runs are cut on a second value, and whose
// order the selection reads) would leave a tie open. The sort bias and
// those levels settle the ties of an exact input with std::sort.

// Sorts of fewer items use std::sort; from here on a radix sort pays.
constexpr int32_t radix_minimum = 64;

// What a level may leave open.
enum class level_kind : uint8_t {
  box,   // runs are cut on the sorted keys alone; ties stay open
  bias,  // likewise, but the ties of an exact input are settled
  span,  // runs are cut on a second value: every tie is settled
};

struct keyed_item {
  float first, second;
  item it;
};

bool same_keys(const keyed_item& a, const keyed_item& b) { return a.first == b.first && a.second == b.second; }

bool keys_before(const keyed_item& a, const keyed_item& b) {
  return a.first < b.first || (a.first == b.first && a.second < b.second);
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

class level_sorter {
 public:
  // Sorts the items from `axis` down; false when the quick pass gave up
  // (the items are then in some order of the same records).
  // `records`: the n records the items point to.
  bool sort(item* items, int32_t n, int32_t axis, bool quick, const translucent_sort_item* records) {
    base_ = items;
    records_ = records;
    rank_of_.resize(size_t(n));
    quick_ = quick;
    gave_up_ = false;
    open_.assign(size_t(n), 0);
    placed_.resize(size_t(n));
    sort_boxes(items, n, axis);
    if (!gave_up_ && std::find(open_.begin(), open_.end(), 1) != open_.end()) gave_up_ = true;
    return !gave_up_;
  }

 private:
  struct key_pair {
    float first, second;
  };

  item* base_ = nullptr;
  const translucent_sort_item* records_ = nullptr;
  std::vector<uint32_t> rank_of_;  // by record: its key's rank in `sorted_`
  std::vector<uint64_t> ranked_;   // rank << 32 | index in `keys_`
  std::vector<float> bin_high_, bin_low_;  // first_run_reaches_past_zero's bins
  bool quick_ = false, gave_up_ = false;
  // By position in the items: the same key as the one before, in an order
  // not yet settled; the keys of the last sort over the position.
  std::vector<uint8_t> open_;
  std::vector<key_pair> placed_;
  std::vector<keyed_item> keys_, sorted_;  // in the items' order, sorted
  std::vector<coded_item> codes_, other_;
  std::vector<uint32_t> counts_, bucket_of_;
  bool whole_ = false;  // the codes of the last radix sort: whole numbers from `code_base_`
  uint32_t code_base_ = 0;
  std::vector<uint8_t> ties_;  // by sorted position: the same key as the one before
  std::vector<int32_t> equal_order_;  // std::sort's order of as many equal keys

  uint8_t* open_at(item* items) { return open_.data() + (items - base_); }
  const key_pair* placed_at(item* items) const { return placed_.data() + (items - base_); }

  // Marks equal neighbours in `sorted_`; true when there are any.
  bool mark_ties() {
    const size_t n = sorted_.size();
    ties_.assign(n, 0);
    bool ties = false;
    for (size_t i = 1; i < n; ++i) {
      if (same_keys(sorted_[i], sorted_[i - 1])) {
        ties_[i] = 1;
        ties = true;
      }
    }
    return ties;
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
  // by the second, equal keys in their order in `keys_`. No key may be NaN.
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
        // Equal first keys: by the second, equal ones kept in order.
        const auto by_second = [](const coded_item& a, const coded_item& b) { return a.second < b.second; };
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

  // As radix_sort_keys, when the first keys spread evenly enough: each key
  // goes to one of 2n buckets by its place between the smallest and the
  // largest (a mapping that never puts a larger key in a lower bucket), the
  // buckets are laid out in order, keys kept in their order within each, and
  // an insertion sort settles each bucket (no key moves past a smaller one
  // of a lower bucket). Twice as many buckets as keys leave fewer keys
  // sharing one for the insertion sort. False, with nothing sorted, when
  // some bucket would take too many keys or the keys' span is not a finite
  // number.
  bool bucket_sort_keys() {
    const size_t n = keys_.size(), buckets = 2 * n;
    float low = keys_[0].first, high = low;
    for (const keyed_item& k : keys_) {
      low = std::min(low, k.first);
      high = std::max(high, k.first);
    }
    const float span = high - low, scale = float(buckets) / span, last = float(buckets - 1);
    if (!(span > 0) || !std::isfinite(span) || !std::isfinite(scale)) return false;
    bucket_of_.resize(n);
    counts_.assign(buckets + 1, 0);
    uint32_t fullest = 0;
    for (size_t i = 0; i < n; ++i) {
      const uint32_t b = uint32_t(std::min(last, (keys_[i].first - low) * scale));
      bucket_of_[i] = b;
      fullest = std::max(fullest, ++counts_[b + 1]);
    }
    constexpr uint32_t bucket_most = 32;
    if (fullest > bucket_most) return false;
    for (size_t b = 1; b <= buckets; ++b) counts_[b] += counts_[b - 1];
    sorted_.resize(n);
    for (size_t i = 0; i < n; ++i) sorted_[counts_[bucket_of_[i]]++] = keys_[i];
    for (size_t i = 1; i < n; ++i) {
      if (!keys_before(sorted_[i], sorted_[i - 1])) continue;
      const keyed_item k = sorted_[i];
      size_t j = i;
      do {
        sorted_[j] = sorted_[j - 1];
        --j;
      } while (j > 0 && keys_before(k, sorted_[j - 1]));
      sorted_[j] = k;
    }
    return true;
  }

  // Sorts `keys_` into `sorted_` by (first, second), equal keys in their
  // order in `keys_`. No key may be NaN.
  void sort_keys_stably() {
    if (!bucket_sort_keys()) radix_sort_keys();
  }

  // std::sort of `keys_` into `sorted_`: the exact pass's sort.
  void std_sort_keys() {
    const size_t n = keys_.size();
    bool all_equal = true;
    for (size_t i = 1; i < n && all_equal; ++i) all_equal = same_keys(keys_[i], keys_[0]);
    if (!all_equal || n < 2) {
      sorted_ = keys_;
      std::sort(sorted_.begin(), sorted_.end(), [](const keyed_item& a, const keyed_item& b) { return keys_before(a, b); });
      return;
    }
    // Equal keys (the common sort bias): every comparison is false, so
    // std::sort moves them by a permutation that depends on the count alone.
    if (equal_order_.size() != n) {
      equal_order_.resize(n);
      for (size_t i = 0; i < n; ++i) equal_order_[i] = int32_t(i);
      std::sort(equal_order_.begin(), equal_order_.end(), [](int32_t, int32_t) { return false; });
    }
    sorted_.resize(n);
    for (size_t i = 0; i < n; ++i) sorted_[i] = keys_[size_t(equal_order_[i])];
  }

  // std_sort_keys, when `sorted_` already holds `keys_` sorted (no NaN)
  // with `ties_` marked: std::sort moves the items by the results of its
  // comparisons alone, and the keys' ranks compare as the keys do, so
  // sorting the ranks (smaller and cheaper to compare) moves them alike.
  void std_sort_keys_by_rank() {
    const size_t n = keys_.size();
    if (n < size_t(radix_minimum) || std::find(ties_.begin() + 1, ties_.end(), 0) == ties_.end()) {
      std_sort_keys();  // few keys, or all equal
      return;
    }
    uint32_t rank = 0;
    for (size_t i = 0; i < n; ++i) {
      rank += i > 0 && !ties_[i];
      rank_of_[size_t(sorted_[i].it - records_)] = rank;
    }
    ranked_.resize(n);
    for (size_t i = 0; i < n; ++i) ranked_[i] = uint64_t(rank_of_[size_t(keys_[i].it - records_)]) << 32 | i;
    std::sort(ranked_.begin(), ranked_.end(), [](uint64_t a, uint64_t b) { return (a >> 32) < (b >> 32); });
    for (size_t i = 0; i < n; ++i) sorted_[i] = keys_[size_t(ranked_[i] & 0xFFFFFFFFu)];
  }

  // Writes `sorted_` over the items; their ties stay open or are settled.
  void place(item* items, int32_t n, bool ties_open) {
    uint8_t* open = open_at(items);
    key_pair* placed = placed_.data() + (items - base_);
    for (int32_t i = 0; i < n; ++i) {
      const keyed_item& k = sorted_[size_t(i)];
      items[i] = k.it;
      placed[i] = {k.first, k.second};
    }
    for (int32_t i = 1; i < n; ++i) open[i] = ties_open ? ties_[size_t(i)] : 0;
  }

  // Sorts the items by (first, second) key, ascending. `scrambled`: the
  // items come in an order that may differ from the exact pass's beyond its
  // open ties (a sort before was skipped).
  template <typename Keys>
  void sort_by_keys(item* items, int32_t n, Keys keys, level_kind kind, bool scrambled = false) {
    if (gave_up_ || n <= 0) return;
    uint8_t* open = open_at(items);
    keys_.resize(size_t(n));
    bool ascending = true, in_order = true, reversed = true, has_nan = false, open_in = scrambled,
         open_keys_equal = !scrambled;
    for (int32_t i = 0; i < n; ++i) {
      const auto [first, second] = keys(*items[i]);
      keyed_item& k = keys_[size_t(i)];
      k = {first, second, items[i]};
      has_nan = has_nan || std::isnan(first) || std::isnan(second);
      if (i > 0) {
        const keyed_item& before = keys_[size_t(i - 1)];
        ascending = ascending && keys_before(before, k);
        in_order = in_order && !keys_before(k, before);
        reversed = reversed && keys_before(k, before);
        if (open[i]) {
          open_in = true;
          open_keys_equal = open_keys_equal && same_keys(before, k);
        }
      }
    }
    if (ascending) {
      // Keys all different and in order: the only order a sort can give.
      sorted_ = keys_;
      ties_.assign(size_t(n), 0);
      place(items, n, false);
      return;
    }
    if (!quick_) {
      if (kind == level_kind::span && n >= radix_minimum && !has_nan) {
        sort_keys_stably();
        if (mark_ties())
          std_sort_keys_by_rank();
        place(items, n, false);
        return;
      }
      std_sort_keys();
      place(items, n, false);
      return;
    }
    if (has_nan) {
      gave_up_ = true;
      return;
    }
    // The quick sorts keep equal keys in their order; std::sort is exact
    // only on an exact input.
    bool exact = false, ties = false;
    if (in_order) {
      sorted_ = keys_;
      ties = mark_ties();
    } else if (reversed) {
      sorted_.assign(keys_.rbegin(), keys_.rend());
      ties = mark_ties();
    } else if (n >= radix_minimum) {
      sort_keys_stably();
      ties = mark_ties();
    } else if (!bucket_sort_keys() || (ties = mark_ties())) {
      // Few keys: without equal ones any sort gives std::sort's order.
      std_sort_keys();
      exact = true;
      ties = mark_ties();
    }
    if (!ties) {
      place(items, n, false);
    } else if (!open_in) {
      // An exact input: std::sort settles the ties, or they stay open.
      if (kind != level_kind::box && !exact) std_sort_keys_by_rank();
      place(items, n, kind == level_kind::box && !exact);
    } else if ((open_keys_equal && kind != level_kind::span) || kind == level_kind::box) {
      // Any two sorts by the same keys differ only in the order of equal
      // keys: those stay open.
      place(items, n, true);
    } else {
      gave_up_ = true;
    }
  }

  // The cut after a run that ends at `end` of `n` items: the quick pass
  // gives up when it falls inside an open tie. True when the run goes on.
  bool cut_ok(item* items, int32_t end, int32_t n) {
    if (end < n && open_at(items)[end]) gave_up_ = true;
    return !gave_up_;
  }

  // Calls `on_run` for every run of consecutive items whose [low, high]
  // intervals overlap (more than `overlap`), the items sorted by high
  // descending: a run goes on while its lowest low lies below the next high.
  template <typename Low, typename High, typename OnRun>
  void for_each_descending_run(item* items, int32_t n, float overlap, Low low, High high, OnRun on_run) {
    int32_t i = 0;
    while (i < n && !gave_up_) {
      float v = low(*items[i]);
      int32_t j = i + 1;
      while (j < n && v < high(*items[j]) - overlap) {
        v = std::min(v, low(*items[j]));
        ++j;
      }
      if (cut_ok(items, j, n) && j - i > 1) on_run(items + i, j - i);
      i = j;
    }
  }

  void sort_by_yaw(item* items, int32_t k) {
    sort_by_keys(
        items, k, [](const translucent_sort_item& r) { return std::pair{-r.yaw_last, 0.0f}; }, level_kind::span);
    for_each_descending_run(
        items, k, yaw_overlap, [](const translucent_sort_item& r) { return r.yaw_first; },
        [](const translucent_sort_item& r) { return r.yaw_last; },
        [](item* run, int32_t length) { select_farthest_in_runs(length, run); });
  }

  void sort_by_bias(item* items, int32_t k) {
    sort_by_keys(
        items, k, [](const translucent_sort_item& r) { return std::pair{float(r.sort_bias), 0.0f}; },
        level_kind::bias);
    int32_t i = 0;
    while (i < k && !gave_up_) {
      int32_t j = i + 1;
      while (j < k && items[j]->sort_bias == items[i]->sort_bias) ++j;
      if (cut_ok(items, j, k) && j - i > 1) sort_by_yaw(items + i, j - i);
      i = j;
    }
  }

  void sort_by_distance(item* items, int32_t k) {
    sort_by_keys(
        items, k, [](const translucent_sort_item& r) { return std::pair{-r.farthest, 0.0f}; }, level_kind::span);
    for_each_descending_run(
        items, k, distance_overlap, [](const translucent_sort_item& r) { return r.nearest; },
        [](const translucent_sort_item& r) { return r.farthest; },
        [this](item* run, int32_t length) { sort_by_bias(run, length); });
  }

  // A run of `k` of the `n` items sorted on `axis`.
  void sort_box_run(item* run, int32_t k, int32_t n, int32_t axis, bool scrambled = false) {
    if (k <= 1) return;
    if (k < n)
      sort_boxes(run, k, 0, scrambled);
    else if (axis < 2)
      sort_boxes(run, k, axis + 1, scrambled);
    else
      sort_by_distance(run, k);
  }

  // The positive side's scan stops at once when the first item of its
  // order (the largest maximum, then the largest minimum) reaches below 0;
  // NaN keys are left to the sort.
  static bool positive_side_stops_at_once(item* items, int32_t n, int32_t axis) {
    float top_max = items[0]->box_max[axis], top_min = items[0]->box_min[axis];
    bool numbers = !std::isnan(top_max) && !std::isnan(top_min);
    for (int32_t i = 1; i < n; ++i) {
      const float high = items[i]->box_max[axis], low = items[i]->box_min[axis];
      numbers = numbers && !std::isnan(high) && !std::isnan(low);
      const bool above = (high > top_max) | ((high == top_max) & (low > top_min));
      top_max = above ? high : top_max;
      top_min = above ? low : top_min;
    }
    return numbers && top_min < 0;
  }

  // Likewise the negative side's: the smallest minimum, then the smallest
  // maximum, reaches above 0.
  static bool negative_side_stops_at_once(item* items, int32_t n, int32_t axis) {
    float first_min = items[0]->box_min[axis], first_max = items[0]->box_max[axis];
    bool numbers = !std::isnan(first_max) && !std::isnan(first_min);
    for (int32_t i = 1; i < n; ++i) {
      const float low = items[i]->box_min[axis], high = items[i]->box_max[axis];
      numbers = numbers && !std::isnan(high) && !std::isnan(low);
      const bool below = (low < first_min) | ((low == first_min) & (high < first_max));
      first_min = below ? low : first_min;
      first_max = below ? high : first_max;
    }
    return numbers && first_max > 0;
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

  // Every scan of a side takes all the items into one run when the boxes
  // share a stretch longer than the overlap: sorted by maximum descending,
  // the running minimum never exceeds the largest minimum, which lies
  // below every maximum less the overlap (and mirrored on the negative
  // side). False on NaN keys.
  static bool one_run_on_either_side(item* items, int32_t n, int32_t axis) {
    float low_top = items[0]->box_min[axis], high_bottom = items[0]->box_max[axis];
    bool numbers = true;
    for (int32_t i = 0; i < n; ++i) {
      const float low = items[i]->box_min[axis], high = items[i]->box_max[axis];
      numbers = numbers & (low == low) & (high == high);
      low_top = std::max(low_top, low);
      high_bottom = std::min(high_bottom, high);
    }
    return numbers && low_top < high_bottom - box_overlap && high_bottom > low_top + box_overlap;
  }

  // `scrambled`: as sort_by_keys.
  void sort_boxes(item* items, int32_t n, int32_t axis, bool scrambled = false) {
    if (n <= 1 || gave_up_) return;
    // Whichever side's scan takes them, the items go on whole to the next
    // axis in the order of a sort that only feeds the next sort, which the
    // quick pass skips (the distance level after the last axis needs it).
    if (quick_ && axis < 2 && one_run_on_either_side(items, n, axis)) {
      sort_boxes(items, n, axis + 1, true);
      return;
    }
    const key_pair* placed = placed_at(items);
    int32_t i = 0;
    // The quick pass skips the sort of a side whose scan stops at once: its
    // order only feeds the next sort, which then takes the items as they
    // are and leaves its equal keys open. The look pays on few items, whose
    // sort compares; a radix sort costs little more than the look.
    // On large sets the look is made where the scan is likely to stop so:
    // on a set that went on whole from the axis before, and on the negative
    // side after a positive scan that stopped at its first run.
    const bool look = quick_ && n < radix_minimum, look_far = quick_ && n >= radix_minimum;
    if ((look && positive_side_stops_at_once(items, n, axis)) ||
        (look_far && axis > 0 && first_run_reaches_past_zero<1>(items, n, axis))) {
      scrambled = true;
    } else {
      // Positive side: farthest (largest maximum) first.
      sort_by_keys(
          items, n, [axis](const translucent_sort_item& r) { return std::pair{-r.box_max[axis], -r.box_min[axis]}; },
          level_kind::box, scrambled);
      scrambled = false;
      // The scans read the sorted keys by position: (-max, -min) here.
      while (i < n && !gave_up_) {
        float v = -placed[i].second;
        int32_t j = i + 1;
        while (j < n && v < -placed[j].first - box_overlap) v = std::min(v, -placed[j++].second);
        if (v < 0) break;
        if (cut_ok(items, j, n)) sort_box_run(items + i, j - i, n, axis);
        i = j;
      }
    }
    if (gave_up_ || i == n) return;
    // With the rest straddling as a whole on the last axis, the distance
    // level needs the exact order.
    if ((look && (i > 0 || axis < 2) && negative_side_stops_at_once(items + i, n - i, axis)) ||
        (look_far && i == 0 && axis < 2 && first_run_reaches_past_zero<-1>(items, n, axis))) {
      sort_box_run(items + i, n - i, n, axis, true);
      return;
    }
    // Negative side: most negative (smallest minimum) first.
    sort_by_keys(
        items + i, n - i,
        [axis](const translucent_sort_item& r) { return std::pair{r.box_min[axis], r.box_max[axis]}; },
        level_kind::box, scrambled);
    // (min, max) here.
    while (i < n && !gave_up_) {
      float v = placed[i].second;
      int32_t j = i + 1;
      while (j < n && v > placed[j].first + box_overlap) v = std::max(v, placed[j++].second);
      if (v > 0) break;
      if (cut_ok(items, j, n)) sort_box_run(items + i, j - i, n, axis);
      i = j;
    }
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
  if (!sorter.sort(items.data(), n, axis, true, copies.data())) {
    for (int32_t i = 0; i < n; ++i) items[size_t(i)] = &copies[size_t(i)];
    sorter.sort(items.data(), n, axis, false, copies.data());
  }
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
