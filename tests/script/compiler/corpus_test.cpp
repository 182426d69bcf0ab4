// Runs every case of the corpus under cases/: a line "=== <expected>"
// starts a case, the lines up to the next "===" are its script, and
// <expected> is the exact error line or "ok".
#include <gtest/gtest.h>

#include "compiler_test_support.h"

namespace tavrin::script::testing {
namespace {

TEST(CompilerCorpus, EveryCaseGivesItsResult) {
  const std::vector<corpus_case> cases = load_corpus();
  EXPECT_GT(cases.size(), 100u);
  for (const corpus_case& c : cases) {
    EXPECT_EQ(compile_result(c.script), c.expected) << c.file << ":" << c.line;
  }
}

}  // namespace
}  // namespace tavrin::script::testing
