/*
 * Stores disjoint inclusive ranges in a map keyed by their first number, so a bound search and one
 * step back find the only range that can cover a given number. The strict add and remove finish
 * their checks before touching the map, which is why a refusal changes nothing; add_range instead
 * absorbs whatever it meets. Both adds also join ranges that merely touch, and the containment
 * test depends on that.
 */
#include "foundation/interval_set.h"

#include <algorithm>

namespace tavrin {

namespace {

using range_map = std::map<int64_t, int64_t>;

// The range with the largest first at or below x, or end().
range_map::const_iterator range_at_or_before(const range_map& ranges, int64_t x) {
  auto after = ranges.upper_bound(x);
  return after == ranges.begin() ? ranges.end() : std::prev(after);
}

}  // namespace

void interval_set_init(interval_set& set) { set.ranges.clear(); }

bool interval_set_add(interval_set& set, int64_t first, int64_t last) {
  if (first > last) return true;
  range_map& ranges = set.ranges;
  auto next = ranges.lower_bound(first);  // smallest first at or above `first`
  auto before = next == ranges.begin() ? ranges.end() : std::prev(next);
  // Ranges are disjoint, so if neither neighbour reaches into the new range, no other stored range
  // does.
  if (before != ranges.end() && before->second >= first) return false;
  if (next != ranges.end() && next->first <= last) return false;
  bool joins_before = before != ranges.end() && before->second == first - 1;
  // The INT64_MAX test keeps last + 1 from overflowing; first - 1 above needs none, because a
  // range before it has a smaller first.
  bool joins_next = next != ranges.end() && last != INT64_MAX && next->first == last + 1;
  // Adding 4..6 between 1..3 and 7..9 closes the gap and leaves the single range 1..9.
  if (joins_before && joins_next) {
    before->second = next->second;
    ranges.erase(next);
  } else if (joins_before) {
    before->second = last;
  } else if (joins_next) {
    // A map key cannot be changed in place, so the range is erased and entered again; its end is
    // saved before the erase invalidates the iterator.
    int64_t next_last = next->second;
    ranges.erase(next);
    ranges.emplace(first, next_last);
  } else {
    ranges.emplace(first, last);
  }
  return true;
}

bool interval_set_remove(interval_set& set, int64_t first, int64_t last) {
  if (first > last) return true;
  range_map& ranges = set.ranges;
  auto found = ranges.upper_bound(first);
  if (found == ranges.begin()) return false;
  --found;
  const int64_t range_first = found->first, range_last = found->second;
  if (last > range_last) return false;
  if (range_first == first && range_last == last) {
    ranges.erase(found);
  } else if (range_last == last) {
    found->second = first - 1;
  } else if (range_first == first) {
    ranges.erase(found);
    ranges.emplace(last + 1, range_last);
  } else {
    // Removing 4..5 from 1..9 leaves 1..3 and 6..9. Neither bound can overflow, since the removed
    // part lies strictly inside.
    found->second = first - 1;
    ranges.emplace(last + 1, range_last);
  }
  return true;
}

std::optional<interval> interval_set_next(const interval_set& set, int64_t x) {
  const range_map& ranges = set.ranges;
  auto next = ranges.lower_bound(x);
  if (next != ranges.begin()) {
    auto before = std::prev(next);
    // A range that began earlier is cut to start at x: with 1..9 stored, x = 4 gives 4..9, where
    // interval_set_find_from gives 1..9.
    if (before->second >= x) return interval{x, before->second};
  }
  if (next == ranges.end()) return std::nullopt;
  return interval{next->first, next->second};
}

bool interval_set_contains(const interval_set& set, int64_t first, int64_t last) {
  if (first > last) return true;
  auto found = range_at_or_before(set.ranges, first);
  // One lookup is enough: touching ranges are merged, so a contained range cannot be spread over
  // two entries.
  return found != set.ranges.end() && found->second >= last;
}

std::optional<interval> interval_set_find_from(const interval_set& set, int64_t x) {
  auto found = range_at_or_before(set.ranges, x);
  if (found != set.ranges.end() && found->second >= x) return interval{found->first, found->second};
  auto after = set.ranges.upper_bound(x);
  if (after == set.ranges.end()) return std::nullopt;
  return interval{after->first, after->second};
}

void interval_set_add_range(interval_set& set, int64_t first, int64_t last) {
  if (first > last) return;
  range_map& ranges = set.ranges;
  // Swallow every range that overlaps or touches [first, last].
  auto it = ranges.upper_bound(first);
  if (it != ranges.begin()) {
    auto before = std::prev(it);
    if (before->second >= first || (first != INT64_MIN && before->second == first - 1)) it = before;
  }
  while (it != ranges.end() && (it->first <= last || (last != INT64_MAX && it->first == last + 1))) {
    first = std::min(first, it->first);
    last = std::max(last, it->second);
    it = ranges.erase(it);
  }
  ranges.emplace(first, last);
}

void interval_set_add_all(interval_set& set, const interval_set& from) {
  // `from` must be a different set, because each add may erase entries that this loop would still
  // be walking.
  for (const auto& [first, last] : from.ranges) interval_set_add_range(set, first, last);
}

}  // namespace tavrin
