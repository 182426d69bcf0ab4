// server/core/tick_histogram.h: a histogram of durations in microseconds,
// for the percentiles of a periodic tick. Values below 64 us have a bucket
// each; above, every power of two is cut into 32 buckets, so a percentile
// is at most about 3 % above the true value. Plain counters: one thread
// records and reads it.
#pragma once
#include <array>
#include <cstdint>

namespace tavrin {

class tick_histogram {
 public:
  void record(uint32_t microseconds);
  // The smallest bucket bound that at least `percent` of the samples do not
  // exceed (the bucket's highest value); 0 when there are no samples.
  uint32_t percentile(uint32_t percent) const;
  uint32_t count() const { return count_; }
  uint32_t max() const { return max_; }
  void clear();

  static constexpr uint32_t bucket_count = 64 + 26 * 32;
  static uint32_t bucket_of(uint32_t microseconds);
  static uint32_t highest_in(uint32_t bucket);

 private:
  std::array<uint32_t, bucket_count> buckets_{};
  uint32_t count_ = 0, max_ = 0;
};

}  // namespace tavrin
