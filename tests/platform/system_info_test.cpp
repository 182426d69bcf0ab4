/*
 * Checks that available_commit_memory gives a nonzero multiple of 1024 below 2^50 bytes, bounds
 * that do not depend on one machine's size.
 */
#include "platform/system_info.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(SystemInfo, AvailableCommitMemoryIsAPlausibleByteCount) {
  const uint64_t available = available_commit_memory();
  EXPECT_GT(available, 0u) << "MemAvailable is read from /proc/meminfo";
  EXPECT_EQ(available % 1024, 0u) << "the figure is given in kB";
  EXPECT_LT(available, uint64_t(1) << 50);
}

}  // namespace
}  // namespace tavrin
