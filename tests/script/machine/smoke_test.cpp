/*
 * Compiles and runs one small script that sums a loop into a global and says it.
 */
#include <gtest/gtest.h>

#include "machine_test_support.h"

namespace tavrin::script::testing {
namespace {

TEST(RunSmoke, SaysAndCounts) {
  EXPECT_EQ(run_start("int g; event start() { int i; for (i = 0; i < 5; i++) g += i; say(itos(g)); }"), "x");
}

}  // namespace
}  // namespace tavrin::script::testing
