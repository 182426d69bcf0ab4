// Run cases: scripts compiled with the compiler and run from START, each
// against the result, said lines and globals written above it. Every case
// also runs with a one-byte slice, its blocks copied out and back between
// runs, and must give the same outcome.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "machine_test_support.h"

namespace tavrin::script::testing {
namespace {

struct run_case {
  std::string file;
  int line = 0;
  std::string expected;
  std::string script;
};

std::vector<run_case> load_run_cases() {
  std::vector<run_case> cases;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(TAVRIN_MACHINE_CASES)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    std::ifstream in(path);
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
      number++;
      if (text.rfind("=== ", 0) == 0) {
        cases.push_back({path.filename().string(), number, text.substr(4), ""});
      } else if (!cases.empty() && text.rfind("#", 0) != 0) {
        cases.back().script += text + "\n";
      }
    }
  }
  return cases;
}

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
