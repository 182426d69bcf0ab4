// Compilations share nothing: the corpus gives the same results in any
// order and from several threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "compiler_test_support.h"

namespace tavrin::script::testing {
namespace {

// Compiles the whole corpus once in load order for reference, then twice in shuffled order and in
// four threads at once, comparing every result with the reference by case index.
TEST(CompilerState, CorpusInShuffledOrderAndFromFourThreads) {
  const std::vector<corpus_case> cases = load_corpus();
  std::vector<std::string> expected;
  for (const corpus_case& c : cases) expected.push_back(compile_result(c.script));

  std::vector<size_t> order(cases.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = i;
  // Fixed seeds here and in the threads keep the orders repeatable.
  std::mt19937 random(12345);
  for (int round = 0; round < 2; round++) {
    std::shuffle(order.begin(), order.end(), random);
    for (size_t i : order) EXPECT_EQ(compile_result(cases[i].script), expected[i]) << cases[i].file << ":" << cases[i].line;
  }

  std::vector<std::vector<std::string>> results(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < results.size(); t++) {
    // t is copied because the loop moves it on. Each thread writes only results[t] and copies
    // order, so no lock is needed.
    threads.emplace_back([&, t] {
      std::vector<size_t> mine = order;
      std::shuffle(mine.begin(), mine.end(), std::mt19937(static_cast<unsigned>(t)));
      results[t].resize(cases.size());
      for (size_t i : mine) results[t][i] = compile_result(cases[i].script);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_EQ(result, expected);
}

}  // namespace
}  // namespace tavrin::script::testing
