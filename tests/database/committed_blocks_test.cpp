// The store of committed block copies grows from a few slots to its capacity
// without losing a copy, and past the capacity a newer block takes its slot.
#include "database/committed_blocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace tavrin {
namespace {

std::vector<uint8_t> block_filled_with(int64_t block_number) {
  std::vector<uint8_t> data(512);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(block_number * 7 + int64_t(i));
  return data;
}

bool holds_copy_of(const committed_blocks& store, int64_t block_number) {
  const uint8_t* kept = find_committed_block(store, block_number);
  return kept != nullptr && std::memcmp(kept, block_filled_with(block_number).data(), 512) == 0;
}

TEST(CommittedBlocks, GrowsToItsCapacityKeepingEveryCopy) {
  committed_blocks store;
  size_committed_blocks(store, 1);  // 4096 slots
  for (int64_t n = 1; n <= 4095; ++n) keep_committed_block(store, n, block_filled_with(n).data());
  for (int64_t n = 1; n <= 4095; ++n) ASSERT_TRUE(holds_copy_of(store, n)) << n;
  EXPECT_EQ(store.mask, 4095u);

  // Full size: block 4096 + 5 shares the slot of block 5 and replaces it.
  keep_committed_block(store, 4096 + 5, block_filled_with(4096 + 5).data());
  EXPECT_TRUE(holds_copy_of(store, 4096 + 5));
  EXPECT_EQ(find_committed_block(store, 5), nullptr);
  EXPECT_TRUE(holds_copy_of(store, 6));

  forget_committed_blocks(store, 1, 100);
  EXPECT_EQ(find_committed_block(store, 50), nullptr);
  EXPECT_TRUE(holds_copy_of(store, 100));
  free_committed_blocks(store);
}

TEST(CommittedBlocks, FewBlocksUseFewSlots) {
  committed_blocks store;
  size_committed_blocks(store, 256);  // capacity 2^20 slots
  for (int64_t n : {1, 2, 700, 90000}) keep_committed_block(store, n, block_filled_with(n).data());
  EXPECT_LE(store.mask + 1, 256u);
  for (int64_t n : {1, 2, 700, 90000}) EXPECT_TRUE(holds_copy_of(store, n)) << n;
  free_committed_blocks(store);
}

// Doubling in place moves a block whose number has the new mask bit to the
// upper half; every copy stays findable through several doublings.
TEST(CommittedBlocks, DoublingInPlaceMovesBlocksToTheUpperHalf) {
  committed_blocks store;
  size_committed_blocks(store, 1);  // 4096 slots
  std::vector<int64_t> kept;
  for (int64_t n = 1; n <= 1500; ++n) kept.push_back(n % 2 ? n : n + 2048);
  for (int64_t n : kept) keep_committed_block(store, n, block_filled_with(n).data());
  EXPECT_EQ(store.mask, 4095u);
  for (int64_t n : kept) ASSERT_TRUE(holds_copy_of(store, n)) << n;
  free_committed_blocks(store);
}

// A block filled in whose slot another block holds doubles the slots until
// the two part, keeping both; at the capacity it is turned away instead, and
// the block in the slot stays.
TEST(CommittedBlocks, FillDoublesPastAnotherBlockUpToTheCapacity) {
  committed_blocks store;
  size_committed_blocks(store, 1);  // 4096 slots
  for (int64_t n = 1; n <= 10; ++n) keep_committed_block(store, n, block_filled_with(n).data());
  ASSERT_EQ(store.mask, 255u);
  fill_committed_block(store, 1 + 1024, block_filled_with(1 + 1024).data());
  EXPECT_EQ(store.mask, 2047u);
  for (int64_t n = 1; n <= 10; ++n) EXPECT_TRUE(holds_copy_of(store, n)) << n;
  EXPECT_TRUE(holds_copy_of(store, 1 + 1024));
  fill_committed_block(store, 3, block_filled_with(3).data());  // its own slot: stays
  EXPECT_EQ(store.mask, 2047u);

  fill_committed_block(store, 2 + 4096, block_filled_with(2 + 4096).data());
  EXPECT_EQ(store.mask, 4095u);
  EXPECT_EQ(find_committed_block(store, 2 + 4096), nullptr);
  for (int64_t n = 1; n <= 10; ++n) EXPECT_TRUE(holds_copy_of(store, n)) << n;
  EXPECT_TRUE(holds_copy_of(store, 1 + 1024));
  free_committed_blocks(store);
}

// A freed store's memory serves the next store of the same capacity: none
// of the old copies shows through, and the new ones are kept as usual.
TEST(CommittedBlocks, ReusedReservationHoldsNoOldCopies) {
  committed_blocks first;
  size_committed_blocks(first, 2);
  for (int64_t n = 1; n <= 3000; ++n) keep_committed_block(first, n, block_filled_with(n).data());
  free_committed_blocks(first);

  committed_blocks second;
  size_committed_blocks(second, 2);
  keep_committed_block(second, 7, block_filled_with(7).data());
  EXPECT_TRUE(holds_copy_of(second, 7));
  for (int64_t n = 1; n <= 3000; ++n) {
    if (n != 7) {
      ASSERT_EQ(find_committed_block(second, n), nullptr) << n;
    }
  }
  for (int64_t n = 1; n <= 3000; ++n) keep_committed_block(second, n, block_filled_with(n).data());
  for (int64_t n = 1; n <= 3000; ++n) ASSERT_TRUE(holds_copy_of(second, n)) << n;
  free_committed_blocks(second);
}

}  // namespace
}  // namespace tavrin
