// The optimal code's cost under the dynamic block floor pairs all the nodes
// of the smallest weight at once; it must give the cost that merging one
// pair at a time gives, for every kind of frequency table a block can have.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "foundation/compression/dynamic_block_floor.h"

namespace tavrin::test {
namespace {

// The one-pair-at-a-time merging over sorted leaves.
uint64_t merged_one_pair_at_a_time(const int32_t* frequency, int count) {
  std::vector<uint64_t> weights;
  for (int i = 0; i < count; ++i)
    if (frequency[i] > 0) weights.push_back(uint64_t(frequency[i]));
  if (weights.size() == 1) return weights[0];
  std::sort(weights.begin(), weights.end());
  std::vector<uint64_t> merged;
  size_t leaf = 0, first_merged = 0;
  auto take_smallest = [&] {
    if (first_merged < merged.size() && (leaf == weights.size() || merged[first_merged] < weights[leaf]))
      return merged[first_merged++];
    return weights[leaf++];
  };
  uint64_t bits = 0;
  for (size_t merges = 0; merges + 1 < weights.size(); ++merges) {
    const uint64_t node = take_smallest() + take_smallest();
    merged.push_back(node);
    bits += node;
  }
  return bits;
}

struct table_case {
  std::string name;
  std::vector<int32_t> frequency;
};

std::vector<int32_t> table_of(int count, uint32_t seed, uint32_t kind) {
  std::mt19937 random(seed);
  std::vector<int32_t> f(size_t(count), 0);
  for (int i = 0; i < count; ++i) {
    switch (kind) {
      case 0: f[size_t(i)] = int32_t(random() % 3); break;                  // ones and twos, gaps
      case 1: f[size_t(i)] = random() % 4 == 0 ? int32_t(random() % 200) : 0; break;  // both sides of 64
      case 2: f[size_t(i)] = int32_t(random() % 70000); break;               // large, mostly distinct
      case 3: f[size_t(i)] = random() % 8 == 0 ? 1 + int32_t(random() % 5) * 64 : 0; break;  // equal large ones
      default: f[size_t(i)] = 1 + int32_t(random() % 63); break;             // every symbol, counted weights
    }
  }
  return f;
}

std::vector<table_case> tables() {
  std::vector<table_case> cases;
  const int counts[] = {deflate_literal_symbols, deflate_distance_symbols};
  for (int count : counts) {
    std::vector<int32_t> none(size_t(count), 0);
    cases.push_back({"none", none});
    for (int at : {0, 5, count - 1}) {
      std::vector<int32_t> one = none;
      one[size_t(at)] = 7;
      cases.push_back({"one used", one});
      one[size_t(at)] = 100000;
      cases.push_back({"one used, large", one});
    }
    std::vector<int32_t> two = none;
    two[1] = 1;
    two[2] = 1;
    cases.push_back({"two ones", two});
    two[2] = 64;
    cases.push_back({"one and 64", two});
    std::vector<int32_t> all(size_t(count), 1);
    cases.push_back({"all ones", all});
    std::fill(all.begin(), all.end(), 63);
    cases.push_back({"all 63", all});
    std::fill(all.begin(), all.end(), 64);
    cases.push_back({"all 64", all});
    // Fibonacci weights: the deepest trees, each merge taking the last node.
    std::vector<int32_t> fib = none;
    int32_t a = 1, b = 1;
    for (int i = 0; i < std::min(count, 40); ++i) {
      fib[size_t(i)] = a;
      int32_t c = a + b;
      a = b;
      b = c;
    }
    cases.push_back({"fibonacci", fib});
    // Powers of two, each twice: merged nodes tie with the leaves.
    std::vector<int32_t> powers = none;
    for (int i = 0; i + 1 < std::min(count, 40); i += 2) powers[size_t(i)] = powers[size_t(i + 1)] = 1 << (i / 2);
    cases.push_back({"powers of two, twice", powers});
    for (uint32_t kind = 0; kind < 5; ++kind)
      for (uint32_t seed = 1; seed <= 40; ++seed)
        cases.push_back({"random kind " + std::to_string(kind), table_of(count, seed * 7 + kind, kind)});
  }
  // The literal table of a small job: one count per byte, end of block 1.
  for (uint32_t size : {1u, 2u, 3u, 52u, 100u, 512u, 4096u}) {
    std::mt19937 random(size);
    std::vector<int32_t> f(deflate_literal_symbols, 0);
    for (uint32_t i = 0; i < size; ++i) ++f[random() % 256];
    f[256] = 1;
    cases.push_back({"job of " + std::to_string(size), f});
  }
  return cases;
}

TEST(OptimalCodeBits, PairingRunsGivesTheCostOfPairByPairMerging) {
  for (const table_case& c : tables()) {
    const int count = int(c.frequency.size());
    EXPECT_EQ(optimal_code_bits(c.frequency.data(), count),
              merged_one_pair_at_a_time(c.frequency.data(), count))
        << c.name << " over " << count;
  }
}

}  // namespace
}  // namespace tavrin::test
