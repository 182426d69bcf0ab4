// Run cases: scripts compiled with the compiler and run from START, each
// against the result, said lines and globals written above it. Every case
// also runs with a one-byte slice, its blocks copied out and back between
// runs, and must give the same outcome.
#include <gtest/gtest.h>

#include "machine_test_support.h"

namespace tavrin::script::testing {
namespace {

// The outcome without its globals when the expectation names none.
std::string comparable(std::string outcome, const std::string& expected) {
  if (expected.find("globals") == std::string::npos) {
    const size_t at = outcome.find(" | globals");
    if (at != std::string::npos) outcome.erase(at);
  }
  return outcome;
}

TEST(RunCases, GiveTheirResultsSaidLinesAndGlobals) {
  const std::vector<run_case> cases = load_run_cases();
  ASSERT_GT(cases.size(), 30u);
  for (const run_case& c : cases) {
    EXPECT_EQ(comparable(run_start(c.script), c.expected), c.expected) << c.file << ":" << c.line << "\n" << c.script;
  }
}

TEST(RunCases, SuspendedAtEveryTransferGiveTheSameOutcome) {
  for (const run_case& c : load_run_cases()) {
    EXPECT_EQ(run_start(c.script, 1, true), run_start(c.script)) << c.file << ":" << c.line << "\n" << c.script;
  }
}

}  // namespace
}  // namespace tavrin::script::testing
