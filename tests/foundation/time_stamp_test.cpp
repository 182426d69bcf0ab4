/*
 * Drives the stamps from a fake clock that stands still, jumps ahead and falls back, and checks
 * that each stamp still exceeds the one before.
 */
#include "foundation/time_stamp.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(TimeStamps, StrictlyIncreasing) {
  static uint64_t fixed = 1000;
  set_time_stamp_source([] { return fixed; });
  reset_time_stamps();
  EXPECT_EQ(new_time_stamp(), 1000);
  EXPECT_EQ(new_time_stamp(), 1001);
  fixed = 5000;
  EXPECT_EQ(new_time_stamp(), 5000);
  fixed = 10;
  EXPECT_EQ(new_time_stamp(), 5001);
  set_time_stamp_source(nullptr);
  reset_time_stamps();
  EXPECT_GT(new_time_stamp(), 5001);
}

}  // namespace
}  // namespace tavrin
