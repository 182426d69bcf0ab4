/*
 * Tests that copies of a meshed_cow_array act as independent values although they share chunks.
 * One test runs random edits next to a plain std::vector, the other compares element addresses to
 * see which chunks are shared.
 */
#include "mesh/model/meshed_cow_array.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <utility>
#include <vector>

namespace tavrin {
namespace {

using small_array = meshed_cow_array<int, 3>;

// Reads the array through its iterators and through to_vector, which must agree.
std::vector<int> contents(const small_array& a) {
  std::vector<int> out;
  for (int v : a) out.push_back(v);
  EXPECT_EQ(out, a.to_vector());
  return out;
}

TEST(MeshedCowArray, CopiesStayUnchangedWhateverTheOriginalDoes) {
  // The fixed seed repeats the same 3000 steps in each run, so a reported step number can be
  // reproduced.
  std::mt19937 rng(5);
  small_array live;
  std::vector<int> reference;
  std::vector<std::pair<small_array, std::vector<int>>> copies;
  for (int step = 0; step < 3000; ++step) {
    switch (rng() % 6) {
      case 0:
      case 1:
        live.push_back(step), reference.push_back(step);
        break;
      case 2:
        if (!reference.empty()) live.pop_back(), reference.pop_back();
        break;
      case 3:
        if (!reference.empty()) {
          const size_t i = rng() % reference.size();
          live[i] = -step, reference[i] = -step;
        }
        break;
      case 4: {
        const size_t n = rng() % 20;
        live.resize(n, 7), reference.resize(n, 7);
        break;
      }
      case 5:
        copies.push_back({live, reference});
        // Dropping the oldest copy also tests that releasing shared chunks leaves the other
        // holders intact.
        if (copies.size() > 8) copies.erase(copies.begin());
        break;
    }
    ASSERT_EQ(live.size(), reference.size());
    ASSERT_EQ(contents(live), reference) << step;
    // Old copies are compared after each step, so a write that leaks into a shared chunk is caught
    // at the step that made it.
    for (const auto& [copy, expected] : copies) {
      ASSERT_EQ(contents(copy), expected) << step;
      ASSERT_EQ(copy.equal(live, std::equal_to<int>()), expected == reference) << step;
    }
  }
}

TEST(MeshedCowArray, ConstReadsShareAndWritesCopyOneChunk) {
  small_array a;
  for (int i = 0; i < 9; ++i) a.push_back(i);
  small_array b = a;
  // The const operator has to be chosen through as_const, because indexing a non-const array
  // counts as a write and may copy the chunk.
  EXPECT_EQ(std::as_const(b)[4], 4);
  EXPECT_EQ(&std::as_const(a)[4], &std::as_const(b)[4]) << "a read shares the chunk";
  b[4] = 40;
  EXPECT_NE(&std::as_const(a)[4], &std::as_const(b)[4]);
  EXPECT_EQ(&std::as_const(a)[0], &std::as_const(b)[0]) << "other chunks stay shared";
  EXPECT_EQ(std::as_const(a)[4], 4);
  b.fill(1);
  EXPECT_EQ(contents(a), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

}  // namespace
}  // namespace tavrin
