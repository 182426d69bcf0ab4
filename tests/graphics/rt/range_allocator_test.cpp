/*
 * Exercises the range functions on a `range_block`, whose free list holds offset and size pairs.
 * Two table tests fill that list by hand, make one `range_take` or `range_give_back` call and
 * compare the whole list afterwards. Another watches the list's capacity while freed ranges pile
 * up. The last runs a long random mix against a map of taken ranges, then returns everything to
 * get back the single starting range.
 */
#include "graphics/rt/range_allocator.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

namespace tavrin {
namespace {

// Keeps the list's order, so a comparison also fails when the right ranges stand in the wrong
// order.
std::vector<std::pair<uint32_t, uint32_t>> ranges_of(const range_block& block) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const free_range& r : block.free_ranges) out.push_back({r.offset, r.size});
  return out;
}

using ranges = std::vector<std::pair<uint32_t, uint32_t>>;

struct take_case {
  const char* name;
  ranges free_before;
  uint32_t size;
  bool from_top;
  // The expected result, `no_range` when nothing fits; then `free_after` equals `free_before`.
  int64_t offset;
  ranges free_after;
};

TEST(RangeAllocator, TakesTheFirstFittingRangeFromEitherEnd) {
  // From the top, the piece is cut off the end of the last range that fits: 10 out of {60, 20}
  // gives 60 + 20 - 10 = 70 and leaves {60, 10}, while {90, 5} is passed over as too small.
  const take_case cases[] = {
      {"top of the whole block", {{0, 100}}, 10, true, 90, {{0, 90}}},
      {"bottom of the whole block", {{0, 100}}, 10, false, 0, {{10, 90}}},
      {"top picks the last range that fits", {{0, 50}, {60, 20}, {90, 5}}, 10, true, 70, {{0, 50}, {60, 10}, {90, 5}}},
      {"bottom picks the first range that fits", {{0, 5}, {10, 20}, {40, 50}}, 10, false, 10, {{0, 5}, {20, 10}, {40, 50}}},
      {"an exact fit removes the range", {{0, 5}, {10, 10}, {40, 5}}, 10, true, 10, {{0, 5}, {40, 5}}},
      {"nothing fits", {{0, 5}, {10, 9}}, 10, false, no_range, {{0, 5}, {10, 9}}},
  };
  for (const take_case& c : cases) {
    range_block block;
    for (auto [offset, size] : c.free_before) block.free_ranges.push_back({offset, size});
    // A list filled by hand needs its capacity set to match; `range_block_init` is not called
    // here.
    block.capacity = uint32_t(block.free_ranges.size());
    EXPECT_EQ(range_take(block, c.size, c.from_top), c.offset) << c.name;
    EXPECT_EQ(ranges_of(block), c.free_after) << c.name;
    EXPECT_EQ(block.used_bytes, c.offset == no_range ? 0u : c.size) << c.name;
  }
}

struct give_case {
  const char* name;
  ranges free_before;
  uint32_t offset, size;
  ranges free_after;
};

TEST(RangeAllocator, GivingBackMergesWithItsNeighbours) {
  // Ranges merge only when they touch: 40 + 10 reaches 50 and joins {50, 10}, while 20 + 10 stops
  // short of it and stays apart.
  const give_case cases[] = {
      {"merges left", {{0, 10}, {50, 10}}, 10, 5, {{0, 15}, {50, 10}}},
      {"merges right", {{0, 10}, {50, 10}}, 40, 10, {{0, 10}, {40, 20}}},
      {"merges both", {{0, 10}, {20, 10}}, 10, 10, {{0, 30}}},
      {"stands alone in between", {{0, 10}, {50, 10}}, 20, 10, {{0, 10}, {20, 10}, {50, 10}}},
      {"appended at the end", {{0, 10}}, 20, 10, {{0, 10}, {20, 10}}},
      {"merges left at the end", {{0, 10}}, 10, 10, {{0, 20}}},
      {"first of all", {{50, 10}}, 0, 10, {{0, 10}, {50, 10}}},
      {"into an empty list", {}, 30, 10, {{30, 10}}},
  };
  for (const give_case& c : cases) {
    range_block block;
    for (auto [offset, size] : c.free_before) block.free_ranges.push_back({offset, size});
    block.capacity = uint32_t(block.free_ranges.size());
    // Starts above every size given back, so the subtraction can't go below zero.
    block.used_bytes = 1000;
    range_give_back(block, c.offset, c.size);
    EXPECT_EQ(ranges_of(block), c.free_after) << c.name;
    EXPECT_EQ(block.used_bytes, 1000u - c.size) << c.name;
  }
}

TEST(RangeAllocator, TheListsRoomGrowsBySixteen) {
  range_block block;
  range_block_init(block, 1000);
  EXPECT_EQ(block.capacity, 1u);
  // Take 40 ranges of 10 from the bottom, then give back every other one: 20 separate ranges.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(range_take(block, 10, false), i * 10);
  // The takes only shrink the one range to {400, 600}, so the capacity is still 1 here.
  std::vector<uint32_t> seen{block.capacity};
  for (int i = 0; i < 40; i += 2) {
    range_give_back(block, uint32_t(i * 10), 10);
    if (seen.empty() || seen.back() != block.capacity) seen.push_back(block.capacity);
  }
  // The second free range raises the room from 1 to 16, and the seventeenth to 32.
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 16, 32}));
  // Twenty returned ranges, each fenced off by a taken neighbour, plus the untouched rest from 400
  // up.
  EXPECT_EQ(block.free_ranges.size(), 21u);
  EXPECT_EQ(block.used_bytes, 200u);
}

// Random takes and gives back against a model of the taken ranges: no two
// taken ranges overlap, the free list stays sorted and apart, the used
// bytes agree, and giving everything back leaves the one whole range.
TEST(RangeAllocator, AMillionRandomOperationsAgreeWithAModel) {
  constexpr uint32_t span = 1u << 24;
  range_block block;
  range_block_init(block, span);
  std::map<uint32_t, uint32_t> taken;  // offset -> size
  std::vector<uint32_t> offsets;       // the taken offsets, for picking one at random
  // The fixed seed repeats the same sequence on each run, so a failing step can be reproduced.
  std::mt19937 random(12345);
  uint64_t used = 0;
  for (int step = 0; step < 1000000; ++step) {
    // Takes are slightly likelier, so the block fills until the 4000 limit forces a give.
    bool give = !offsets.empty() && (random() % 100 < 48 || offsets.size() > 4000);
    if (give) {
      size_t pick = random() % offsets.size();
      uint32_t offset = offsets[pick];
      // The last offset fills the gap; order in `offsets` doesn't matter.
      offsets[pick] = offsets.back();
      offsets.pop_back();
      uint32_t size = taken[offset];
      taken.erase(offset);
      range_give_back(block, offset, size);
      used -= size;
    } else {
      uint32_t size = 1 + random() % 4096;
      int64_t offset = range_take(block, size, random() % 2 == 0);
      // Free space may be too split up for this size; the model then stays as it was.
      if (offset == no_range) continue;
      // The taken ranges are already disjoint, so checking the two neighbours is enough. A
      // repeated offset is found as `next` and fails too.
      auto next = taken.lower_bound(uint32_t(offset));
      ASSERT_TRUE(next == taken.end() || next->first >= offset + size) << "overlap at step " << step;
      if (next != taken.begin()) {
        auto previous = std::prev(next);
        ASSERT_LE(previous->first + previous->second, offset) << "overlap at step " << step;
      }
      ASSERT_LE(uint64_t(offset) + size, span);
      taken[uint32_t(offset)] = size;
      offsets.push_back(uint32_t(offset));
      used += size;
    }
    ASSERT_EQ(block.used_bytes, used);
    // Walking the whole list is slow, so it is done only now and then. The strict comparison also
    // rejects touching ranges that were left unmerged.
    if (step % 9973 == 0) {
      for (size_t i = 1; i < block.free_ranges.size(); ++i)
        ASSERT_LT(block.free_ranges[i - 1].offset + block.free_ranges[i - 1].size, block.free_ranges[i].offset);
    }
  }
  for (auto [offset, size] : taken) range_give_back(block, offset, size);
  EXPECT_EQ(ranges_of(block), (ranges{{0, span}}));
  EXPECT_EQ(block.used_bytes, 0u);
}

}  // namespace
}  // namespace tavrin
