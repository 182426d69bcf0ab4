// foundation/interval_set.h: an ordered set of disjoint inclusive ranges
// [first, last] of 64-bit numbers; ranges that touch are always merged.
//
// The backup keeps the blocks it has not copied yet in one; the script
// compiler keeps the byte ranges of its local areas in them. An empty range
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
// The whole range that contains x, or else the first range that begins after
// x; nullopt when there is none.
std::optional<interval> interval_set_find_from(const interval_set& set, int64_t x);
// Adds the range, joining it with every range it overlaps or touches.
void interval_set_add_range(interval_set& set, int64_t first, int64_t last);
// Adds every range of `from` with interval_set_add_range.
void interval_set_add_all(interval_set& set, const interval_set& from);

}  // namespace tavrin
