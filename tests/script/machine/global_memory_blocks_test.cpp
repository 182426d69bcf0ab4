/*
 * Blocks of zeroed memory are made singly or between a begin and an end call, written full,
 * released and made again, to show that no old bytes, overlaps or areas are left behind. A place
 * carries the block's bytes and the area it was cut from, and goes back through free_global_block.
 * The count of areas is shared by the whole process, so a test that left a block unreleased would
 * disturb the zero counts expected after it.
 */
#include "script/machine/global_memory_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace tavrin {
namespace {

bool all_zero(const global_block_place& place, uint32_t size) {
  return std::all_of(place.bytes, place.bytes + size, [](uint8_t b) { return b == 0; });
}

// A batch's blocks, every byte written by their scripts, then released.
void use_and_release(const std::vector<uint32_t>& sizes, bool in_batch) {
  std::vector<global_block_place> places;
  {
    if (in_batch) begin_global_block_batch();
    for (uint32_t size : sizes) places.push_back(make_global_block(size));
    if (in_batch) end_global_block_batch();
  }
  // 0xA5 is not zero, so memory handed out again without clearing fails all_zero in the calling
  // test.
  for (size_t i = 0; i < places.size(); ++i) std::memset(places[i].bytes, 0xA5, sizes[i]);
  for (const global_block_place& p : places) free_global_block(p);
}

TEST(GlobalMemoryBlocks, NewBlocksNeverShowWhatEarlierScriptsWrote) {
  // The sizes include an empty block and both sides of 64 KiB: 65536 bytes and 65537.
  const std::vector<uint32_t> sizes = {1024, 0, 4, 1000, 64 << 10, (64 << 10) + 1, 300000, 17};
  struct round {
    bool earlier_in_batch;
    bool now_in_batch;
  };
  // Memory may pass from batched to single blocks and back, so the four pairings are tried.
  for (const round r : {round{true, true}, round{true, false}, round{false, true}, round{false, false}}) {
    SCOPED_TRACE(testing::Message() << r.earlier_in_batch << r.now_in_batch);
    for (int again = 0; again < 3; ++again) use_and_release(std::vector<uint32_t>(500, 1024), r.earlier_in_batch);
    use_and_release(sizes, r.earlier_in_batch);
    if (r.now_in_batch) begin_global_block_batch();
    std::vector<global_block_place> places;
    for (uint32_t size : sizes) places.push_back(make_global_block(size));
    if (r.now_in_batch) end_global_block_batch();
    // The block of size 0 must have an address too, though all_zero has nothing to look at there.
    for (size_t i = 0; i < sizes.size(); ++i) {
      EXPECT_NE(places[i].bytes, nullptr);
      EXPECT_TRUE(all_zero(places[i], sizes[i])) << sizes[i];
    }
    for (const global_block_place& p : places) free_global_block(p);
    EXPECT_EQ(global_block_areas(), 0u);
  }
}

TEST(GlobalMemoryBlocks, BatchBlocksShareAreasWithoutOverlapping) {
  begin_global_block_batch();
  std::vector<global_block_place> places;
  // The sizes run from 1000 to 1006, so 3000 blocks need about 3.01 million bytes, more than two
  // areas of 1048576 bytes hold.
  for (uint32_t n = 0; n < 3000; ++n) places.push_back(make_global_block(1000 + n % 7));
  const global_block_place large = make_global_block((64 << 10) + 1);
  end_global_block_batch();
  // One byte over 64 KiB gets memory of its own even inside a batch, marked by area -1.
  EXPECT_EQ(large.area, -1);
  EXPECT_GE(global_block_areas(), 3u);  // about 3 MB in 1 MiB areas
  for (uint32_t n = 0; n < places.size(); ++n) {
    EXPECT_GE(places[n].area, 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(places[n].bytes) % 16, 0u);
    // Neighbouring blocks get different values. They are compared in a second loop, after the last
    // write, so a block reaching into another is seen.
    std::memset(places[n].bytes, int(n % 251), 1000 + n % 7);
  }
  for (uint32_t n = 0; n < places.size(); ++n) {
    const uint8_t* b = places[n].bytes;
    const uint32_t size = 1000 + n % 7;
    ASSERT_TRUE(std::all_of(b, b + size, [&](uint8_t v) { return v == n % 251; })) << n;
  }
  // An area stays while one of its blocks lives.
  const uint32_t areas = global_block_areas();
  // Block 0 is kept back, which holds its area while the others are given up.
  for (size_t n = 1; n < places.size(); ++n) free_global_block(places[n]);
  EXPECT_EQ(global_block_areas(), 1u) << areas;
  free_global_block(places[0]);
  free_global_block(large);
  EXPECT_EQ(global_block_areas(), 0u);
}

TEST(GlobalMemoryBlocks, AnEmptyBatchHoldsNoArea) {
  begin_global_block_batch();
  const global_block_place p = make_global_block(8);
  free_global_block(p);
  EXPECT_EQ(global_block_areas(), 1u);  // still being carved
  end_global_block_batch();
  EXPECT_EQ(global_block_areas(), 0u);
}

}  // namespace
}  // namespace tavrin
