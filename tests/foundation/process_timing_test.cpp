/*
 * Checks that the timer period in force is the one last granted, not the smallest asked for, and
 * that a refused request for 0 leaves it at 0 until the next grant.
 */
#include "foundation/process_timing.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(ProcessTiming, PeriodInForceFollowsGrantsAndRefusals) {
  EXPECT_EQ(set_high_performance_process(true), -1);  // no such call on this system
  EXPECT_EQ(start_timer_resolution(2), 0);
  EXPECT_EQ(timer_resolution_in_force(), 2u);
  EXPECT_EQ(start_timer_resolution(5), 0);
  EXPECT_EQ(timer_resolution_in_force(), 5u);
  EXPECT_EQ(start_timer_resolution(0), -1);
  EXPECT_EQ(timer_resolution_in_force(), 0u);
  EXPECT_EQ(start_timer_resolution(10), 0);
  EXPECT_EQ(timer_resolution_in_force(), 10u);
}

}  // namespace
}  // namespace tavrin
