#include "transport/stream_ranges.h"

#include "transport/stream_offset.h"

namespace tavrin {

void insert_stream_range(std::vector<stream_range>& ranges, uint32_t start, uint32_t length) {
  uint32_t end = start + length;
  size_t i = 0;
  // Skip the ranges that end before the new one starts.
  while (i < ranges.size() && offset_lt(ranges[i].start + ranges[i].length, start)) ++i;
  if (i == ranges.size() || offset_lt(end, ranges[i].start)) {
    ranges.insert(ranges.begin() + std::ptrdiff_t(i), stream_range{start, length});
    return;
  }
  // The new range touches or overlaps ranges[i]: grow it, then swallow every
  // following range that the grown one reaches.
  stream_range& merged = ranges[i];
  uint32_t merged_end = merged.start + merged.length;
  if (offset_lt(start, merged.start)) merged.start = start;
  if (offset_lt(merged_end, end)) merged_end = end;
  size_t j = i + 1;
  while (j < ranges.size() && offset_le(ranges[j].start, merged_end)) {
    uint32_t other_end = ranges[j].start + ranges[j].length;
    if (offset_lt(merged_end, other_end)) merged_end = other_end;
    ++j;
  }
  merged.length = merged_end - merged.start;
  ranges.erase(ranges.begin() + std::ptrdiff_t(i + 1), ranges.begin() + std::ptrdiff_t(j));
}

}  // namespace tavrin
