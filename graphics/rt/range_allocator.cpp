/*
 * Hands out and takes back byte ranges of one span through a sorted list of free ranges. Taking
 * shrinks or removes an entry, and giving back joins touching neighbours, so adjacent free space
 * stays in one piece.
 */
#include "graphics/rt/range_allocator.h"

#include <cstddef>

namespace tavrin {

namespace {

// Room for one more entry: the next multiple of 16 above the current room.
void make_room(range_block& block) {
  // Capacity 1 grows to 16, and 16 to 32.
  if (block.free_ranges.size() < block.capacity) return;
  block.capacity = (block.capacity / 16 + 1) * 16;
  block.free_ranges.reserve(block.capacity);
}

int64_t take_at(range_block& block, size_t i, uint32_t size, bool from_top) {
  free_range& range = block.free_ranges[i];
  // From a free range at 0 of 100 bytes, taking 30 from the top returns 70 and leaves 0 to 70;
  // from the bottom it returns 0 and leaves 30 to 100.
  uint32_t offset = from_top ? range.offset + range.size - size : range.offset;
  if (!from_top) range.offset += size;
  range.size -= size;
  if (range.size == 0) block.free_ranges.erase(block.free_ranges.begin() + std::ptrdiff_t(i));
  block.used_bytes += size;
  return offset;
}

}  // namespace

void range_block_init(range_block& block, uint32_t size) {
  block.free_ranges.assign(1, free_range{0, size});
  block.capacity = 1;
  block.used_bytes = 0;
}

int64_t range_take(range_block& block, uint32_t size, bool from_top) {
  size_t count = block.free_ranges.size();
  for (size_t n = 0; n < count; ++n) {
    size_t i = from_top ? count - 1 - n : n;
    if (block.free_ranges[i].size >= size) return take_at(block, i, size, from_top);
  }
  return no_range;
}

void range_give_back(range_block& block, uint32_t offset, uint32_t size) {
  std::vector<free_range>& ranges = block.free_ranges;
  uint32_t start = offset, end = offset + size;
  // Ends as the first range at or after the freed bytes' end, so i - 1 is the neighbour below.
  size_t i = 0;
  while (i < ranges.size() && ranges[i].offset < end) ++i;
  bool joins_previous = i > 0 && ranges[i - 1].offset + ranges[i - 1].size == start;
  if (i < ranges.size() && ranges[i].offset == end) {
    ranges[i] = {start, ranges[i].size + size};
    // The freed bytes fill the gap between two ranges, so the pair becomes one entry.
    if (joins_previous) {
      ranges[i - 1].size += ranges[i].size;
      ranges.erase(ranges.begin() + std::ptrdiff_t(i));
    }
  } else if (joins_previous) {
    ranges[i - 1].size += size;
  } else {
    make_room(block);
    ranges.insert(ranges.begin() + std::ptrdiff_t(i), free_range{start, size});
  }
  block.used_bytes -= size;
}

}  // namespace tavrin
