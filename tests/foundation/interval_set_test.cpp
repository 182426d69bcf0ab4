// The interval set: adding, removing, walking and testing ranges, finding
// the containing range, and the joining add used to merge whole sets.
#include <gtest/gtest.h>

#include <vector>

#include "foundation/interval_set.h"

namespace tavrin {
namespace {

// Copies the ranges in the order the set stores them, so the comparisons below check that order
// too, not just the members.
std::vector<interval> ranges_of(const interval_set& set) {
  std::vector<interval> out;
  for (auto& [first, last] : set.ranges) out.push_back({first, last});
  return out;
}

TEST(IntervalSet, AddRemoveNextContains) {
  interval_set set;
  interval_set_init(set);
  // Both ends are inclusive: taking 5..6 out of 1..10 leaves 1..4 and 7..10.
  ASSERT_TRUE(interval_set_add(set, 1, 10));
  ASSERT_TRUE(interval_set_remove(set, 5, 6));
  EXPECT_EQ(ranges_of(set), (std::vector<interval>{{1, 4}, {7, 10}}));
  EXPECT_FALSE(interval_set_add(set, 4, 6));  // overlaps [1, 4]
  EXPECT_FALSE(interval_set_add(set, 6, 7));  // overlaps [7, 10]
  ASSERT_TRUE(interval_set_add(set, 5, 6));   // joins both neighbours
  EXPECT_EQ(ranges_of(set), (std::vector<interval>{{1, 10}}));

  struct step {
    bool add;
    int64_t first, last;
    bool result;
    std::vector<interval> after;
  };
  // The rows run in order on one set, starting from the {1, 10} left above, so each row's after is
  // the next row's start. A refused row repeats the ranges before it: removing 10..16 must not
  // trim 2..11 or 15..30 on its way to failing.
  const step steps[] = {
      {true, 20, 30, true, {{1, 10}, {20, 30}}},
      {true, 11, 12, true, {{1, 12}, {20, 30}}},           // joins the range before
      {true, 15, 19, true, {{1, 12}, {15, 30}}},           // joins the range after
      {true, 14, 13, true, {{1, 12}, {15, 30}}},           // empty: no change
      {false, 1, 1, true, {{2, 12}, {15, 30}}},            // front
      {false, 12, 12, true, {{2, 11}, {15, 30}}},          // back
      {false, 10, 16, false, {{2, 11}, {15, 30}}},         // spans a gap
      {false, 0, 0, false, {{2, 11}, {15, 30}}},           // before every range
      {false, 13, 13, false, {{2, 11}, {15, 30}}},         // in a gap
      {false, 15, 30, true, {{2, 11}}},                    // whole range
      {false, 9, 8, true, {{2, 11}}},                      // empty: no change
  };
  for (const step& s : steps) {
    bool result = s.add ? interval_set_add(set, s.first, s.last)
                        : interval_set_remove(set, s.first, s.last);
    EXPECT_EQ(result, s.result) << (s.add ? "add " : "remove ") << s.first << ".." << s.last;
    EXPECT_EQ(ranges_of(set), s.after) << (s.add ? "add " : "remove ") << s.first;
  }
  EXPECT_EQ(interval_set_next(set, 0), (interval{2, 11}));
  // The answer is cut at the start asked for: 5 lies inside 2..11 and gives 5..11, while 0 lies
  // before it and gives the range whole.
  EXPECT_EQ(interval_set_next(set, 5), (interval{5, 11}));
  EXPECT_EQ(interval_set_next(set, 12), std::nullopt);
  EXPECT_TRUE(interval_set_contains(set, 3, 11));
  // Last below first is an empty range, which counts as contained.
  EXPECT_TRUE(interval_set_contains(set, 7, 6));
  EXPECT_FALSE(interval_set_contains(set, 1, 2));
  EXPECT_FALSE(interval_set_contains(set, 11, 12));
}

// Unlike interval_set_next, the range is not cut at the start: 15 gives 10..19, not 15..19. A
// start in a gap, such as 20, moves on to the next range.
TEST(IntervalSet, FindFromGivesTheWholeContainingRange) {
  interval_set set;
  interval_set_init(set);
  ASSERT_TRUE(interval_set_add(set, 10, 19));
  ASSERT_TRUE(interval_set_add(set, 30, 39));
  struct row {
    int64_t start;
    std::optional<interval> found;
  };
  const row rows[] = {
      {0, interval{10, 19}},  {10, interval{10, 19}}, {15, interval{10, 19}}, {19, interval{10, 19}},
      {20, interval{30, 39}}, {35, interval{30, 39}}, {40, std::nullopt},
  };
  for (const row& r : rows) EXPECT_EQ(interval_set_find_from(set, r.start), r.found) << r.start;
  // No interval_set_init here: a default-constructed set must already answer as an empty one.
  interval_set empty;
  EXPECT_EQ(interval_set_find_from(empty, 0), std::nullopt);
}

// Where interval_set_add refuses an overlap, this add merges it, so repeating a range is harmless.
TEST(IntervalSet, AddRangeJoinsOverlapsAndNeighbours) {
  struct step {
    int64_t first, last;
    std::vector<interval> after;
  };
  // These rows build on each other as well. Those at INT64_MAX and INT64_MIN have no value beyond
  // their end, so looking for a neighbour with last + 1 or first - 1 would overflow. The final
  // row, -1 alone, closes the gap between -2 and 0 and joins two ranges into one.
  const step steps[] = {
      {10, 19, {{10, 19}}},
      {10, 19, {{10, 19}}},                    // the same range again
      {30, 39, {{10, 19}, {30, 39}}},
      {15, 25, {{10, 25}, {30, 39}}},          // overlaps the first
      {26, 29, {{10, 39}}},                    // touches both
      {50, 40, {{10, 39}}},                    // empty
      {0, 100, {{0, 100}}},                    // swallows everything
      {INT64_MAX - 1, INT64_MAX, {{0, 100}, {INT64_MAX - 1, INT64_MAX}}},
      {INT64_MIN, -2, {{INT64_MIN, -2}, {0, 100}, {INT64_MAX - 1, INT64_MAX}}},
      {-1, -1, {{INT64_MIN, 100}, {INT64_MAX - 1, INT64_MAX}}},
  };
  interval_set set;
  for (const step& s : steps) {
    interval_set_add_range(set, s.first, s.last);
    EXPECT_EQ(ranges_of(set), s.after) << s.first << ".." << s.last;
  }

  interval_set caller, callee;
  interval_set_add_range(caller, 0, 7);
  interval_set_add_range(callee, 4, 11);
  interval_set_add_range(callee, 20, 23);
  interval_set_add_all(caller, callee);
  // Adding the same set twice must change nothing: 0..7 and 4..11 are already 0..11.
  interval_set_add_all(caller, callee);
  EXPECT_EQ(ranges_of(caller), (std::vector<interval>{{0, 11}, {20, 23}}));
}

}  // namespace
}  // namespace tavrin
