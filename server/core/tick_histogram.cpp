/*
 * Sorts durations into buckets that widen with the value, so percentile can walk the counts
 * upwards without keeping any sample.
 */
#include "server/core/tick_histogram.h"

#include <bit>

namespace tavrin {

uint32_t tick_histogram::bucket_of(uint32_t microseconds) {
  if (microseconds < 64) return microseconds;
  // 100 has bit width 7, so shift is 1, top is 50 and the bucket is 64 + 0 + 18 = 82.
  uint32_t shift = uint32_t(std::bit_width(microseconds)) - 6;  // 1 .. 26
  uint32_t top = microseconds >> shift;                         // 32 .. 63
  return 64 + (shift - 1) * 32 + (top - 32);
}

uint32_t tick_histogram::highest_in(uint32_t bucket) {
  if (bucket < 64) return bucket;
  uint32_t shift = (bucket - 64) / 32 + 1;
  uint64_t top = (bucket - 64) % 32 + 32;
  // Bucket 82 gives (51 << 1) - 1 = 101. The last bucket shifts 64 by 26, which needs 64 bits.
  uint64_t highest = ((top + 1) << shift) - 1;
  return highest > UINT32_MAX ? UINT32_MAX : uint32_t(highest);
}

void tick_histogram::record(uint32_t microseconds) {
  ++buckets_[bucket_of(microseconds)];
  ++count_;
  if (microseconds > max_) max_ = microseconds;
}

uint32_t tick_histogram::percentile(uint32_t percent) const {
  if (count_ == 0) return 0;
  // The rank of the sample wanted, rounded up: 99 % of 100 samples is the 99th.
  uint64_t rank = (uint64_t(count_) * percent + 99) / 100;
  // Rank 0 would be reached at bucket 0 even when that is empty.
  if (rank == 0) rank = 1;
  uint64_t seen = 0;
  for (uint32_t b = 0; b < bucket_count; ++b) {
    seen += buckets_[b];
    if (seen >= rank) return highest_in(b) < max_ ? highest_in(b) : max_;
  }
  return max_;
}

void tick_histogram::clear() {
  buckets_.fill(0);
  count_ = max_ = 0;
}

}  // namespace tavrin
