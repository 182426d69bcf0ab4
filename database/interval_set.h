// database/interval_set.h: an ordered set of disjoint inclusive ranges
// [first, last] of 64-bit numbers; ranges that touch are always merged.
//
// The backup keeps the blocks it has not copied yet in one. An empty range
// (first above last) is accepted by add and remove without change, and is
// contained. Not synchronised: the owner serialises its calls.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

namespace tavrin {

struct interval_set {
  std::map<int64_t, int64_t> ranges;  // first -> last
};

struct interval {
  int64_t first;
  int64_t last;
  bool operator==(const interval&) const = default;
};

void interval_set_init(interval_set& set);
// False (and no change) when the range overlaps a range of the set.
bool interval_set_add(interval_set& set, int64_t first, int64_t last);
// False (and no change) when the range does not lie inside one range.
bool interval_set_remove(interval_set& set, int64_t first, int64_t last);
// The first part of the set at or after x.
std::optional<interval> interval_set_next(const interval_set& set, int64_t x);
bool interval_set_contains(const interval_set& set, int64_t first, int64_t last);

}  // namespace tavrin
