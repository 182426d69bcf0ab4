// A block ring filled by its threads: wherever the owner takes a block (in
// order, skipping, across spans, after the ring is placed again), it finds
// that block where the span it lies in was filled, with one, two or four
// threads and spans of any length.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "database/block_format.h"
#include "database/block_ring.h"

namespace tavrin {
namespace {

// The fill step: each block holds its own number.
void number_blocks(const block_ring&, int64_t first, int64_t count, uint8_t* blocks, bool* sound) {
  for (int64_t i = 0; i < count; ++i) {
    const int64_t n = first + i;
    std::memcpy(blocks + i * int64_t(db_block_size), &n, sizeof n);
    sound[i] = true;
  }
}

int64_t number_at(const block_ring& ring, int64_t at) {
  int64_t n = 0;
  std::memcpy(&n, ring.memory.get() + at * int64_t(db_block_size), sizeof n);
  return n;
}

// Where block n lies, found by dividing by the span: the span and the
// block's offset in memory once that span is ready.
int64_t offset_by_division(block_ring& ring, int64_t block_number, int64_t* c) {
  *c = (block_number - ring.base) / ring.span;
  return wait_for_span(ring, *c) + (block_number - ring.base) % ring.span;
}

struct ring_walk {
  int64_t slots;
  int64_t span;
  int64_t base;
  int64_t end;
  int64_t step;         // blocks from one taken to the next
  bool release;         // spans before the one taken are released
  int64_t place_again;  // taken this many blocks, the ring is placed again at the next (0: never)
};

class BlockRing : public ::testing::TestWithParam<size_t> {};

TEST_P(BlockRing, EachBlockIsFoundWhereItsSpanWasFilled) {
  const ring_walk walks[] = {
      {8, 256, 1, 5000, 1, true, 0},   {8, 256, 1, 5000, 7, true, 0},  {8, 256, 1, 5000, 300, true, 0},
      {4, 3, 5, 200, 1, true, 0},      {4, 3, 5, 200, 2, true, 0},     {4, 3, 5, 200, 4, true, 0},
      {2, 16, 1, 1000, 1, true, 0},    {2, 16, 1, 1000, 5, true, 40},  {4, 64, 10, 2000, 3, true, 25},
      {8, 1, 1, 100, 1, true, 0},      {8, 16, 1, 100, 1, false, 0},   {3, 5, 2, 300, 1, true, 7},
      {8, 256, 1, 5000, 1, true, 500},
  };
  for (const ring_walk& walk : walks) {
    SCOPED_TRACE(::testing::Message() << "slots " << walk.slots << " span " << walk.span << " step "
                                      << walk.step << " place again " << walk.place_again);
    block_ring* ring = start_block_ring(walk.slots, walk.span, GetParam(), number_blocks);
    ASSERT_NE(ring, nullptr);
    place_block_ring(*ring, walk.base, walk.end);
    int64_t taken = 0;
    for (int64_t n = walk.base; n < walk.end; n += walk.step) {
      if (walk.place_again > 0 && taken > 0 && taken % walk.place_again == 0) place_block_ring(*ring, n, walk.end);
      if (!block_ring_holds(*ring, n)) {
        ASSERT_FALSE(walk.release) << n;
        place_block_ring(*ring, n, walk.end);
      }
      int64_t c = -1, c_divided = -1;
      const int64_t at = wait_for_block(*ring, n, &c);
      ASSERT_EQ(at, offset_by_division(*ring, n, &c_divided)) << n;
      ASSERT_EQ(c, c_divided) << n;
      ASSERT_EQ(number_at(*ring, at), n);
      if (walk.release) release_spans(*ring, c);
      ++taken;
    }
    end_block_ring(ring);
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, BlockRing, ::testing::Values(size_t(1), size_t(2), size_t(4)));

}  // namespace
}  // namespace tavrin
