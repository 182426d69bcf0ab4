// graphics/rt/range_allocator.h: the free list of one span of memory (a
// heap block or a buffer chunk), in the span's own units of bytes.
//
// The free ranges are kept sorted by offset and never touch each other.
// range_take finds the first range that fits, scanning from the last range
// down (from the top: the end of that range is handed out) or from the first
// up (from the bottom: its start). range_give_back merges the freed range
// with a neighbour on the left, on the right or both. The list's room grows
// by 16 entries at a time, as the callers' records count it.
//
// Threads: one owner at a time (the renderer's render thread).
#pragma once
#include <cstdint>
#include <vector>

namespace tavrin {

struct free_range {
  uint32_t offset = 0;
  uint32_t size = 0;
};

struct range_block {
  std::vector<free_range> free_ranges;  // sorted by offset
  uint32_t capacity = 0;                // entries the list has room for
  uint64_t used_bytes = 0;
};

constexpr int64_t no_range = -1;

// A block whose whole span of `size` bytes is free (one range, room for one).
void range_block_init(range_block& block, uint32_t size);

// The offset of `size` bytes taken from the block, or no_range.
int64_t range_take(range_block& block, uint32_t size, bool from_top);

// Gives back `size` bytes at `offset` (taken before and not given back since).
void range_give_back(range_block& block, uint32_t offset, uint32_t size);

}  // namespace tavrin
