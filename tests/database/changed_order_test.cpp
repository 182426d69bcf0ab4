/*
 * Runs lists of block number and buffer pairs through order_changed_keys and through std::sort,
 * and expects the same buffer pointers in the same order. Each shape is a function that builds its
 * list when the loop calls it, drawing on one shared pool of buffers. The random generator has a
 * fixed seed, so the lists repeat from run to run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "database/changed_order.h"

namespace tavrin {
namespace {

// The order a plain sort of the pairs gives.
std::vector<block_buffer*> sorted_plainly(std::vector<changed_key> keys) {
  std::sort(keys.begin(), keys.end(), [](const changed_key& a, const changed_key& b) {
    // Equal block numbers fall back to the buffer's address; std::less gives a total order even
    // for pointers into different arrays, which a bare < does not promise.
    return a.block_number != b.block_number ? a.block_number < b.block_number
                                            : std::less<const block_buffer*>()(a.buffer, b.buffer);
  });
  std::vector<block_buffer*> out;
  for (const changed_key& k : keys) out.push_back(k.buffer);
  return out;
}

std::vector<block_buffer*> ordered(std::vector<changed_key> keys) {
  // The scratch and output arrays need one entry per key. The keys came by value, so the caller's
  // list stays as it was for the second sort.
  std::vector<changed_key> side(keys.size());
  std::vector<block_buffer*> out(keys.size());
  order_changed_keys(keys.data(), keys.size(), side.data(), out.data());
  return out;
}

// Lists as a transaction makes them: ascending new blocks with other blocks
// between them, descending, random, repeated buffers, equal block numbers
// on different buffers, empty and single lists.
TEST(ChangedOrder, GivesThePlainSortsOrderForEveryShapeOfList) {
  std::vector<block_buffer> buffers(4000);
  std::mt19937 random(117);
  // Keys hold addresses into the pool, so it must not be resized, and indexes must stay below
  // 4000.
  auto key_of = [&](size_t buffer, int64_t block) { return changed_key{block, &buffers[buffer]}; };
  struct shape {
    const char* name;
    std::function<std::vector<changed_key>()> make;
  };
  const std::vector<shape> shapes = {
      {"empty", [&] { return std::vector<changed_key>{}; }},
      {"one", [&] { return std::vector<changed_key>{key_of(3, 9)}; }},
      {"ascending with index nodes between",
       [&] {
         std::vector<changed_key> keys;
         for (size_t i = 0; i < 3000; ++i) {
           keys.push_back(key_of(i, int64_t(1000 + i)));
           // At i = 5 this puts block 15 between blocks 1005 and 1006.
           if (i % 97 == 5) keys.push_back(key_of(3000 + i % 500, int64_t(10 + i % 300)));
           if (i % 311 == 7) keys.push_back(key_of(3600 + i % 300, int64_t(900000 - i)));
         }
         return keys;
       }},
      {"descending",
       [&] {
         std::vector<changed_key> keys;
         for (size_t i = 0; i < 2000; ++i) keys.push_back(key_of(i, int64_t(5000 - i)));
         return keys;
       }},
      {"random with repeats",
       [&] {
         std::vector<changed_key> keys;
         for (size_t i = 0; i < 3000; ++i) {
           const size_t b = random() % 1500;
           // Buffers 0 and 1201 both get block 1, so only their addresses order them.
           keys.push_back(key_of(b, int64_t(1 + b * 7 % 1201)));  // some buffers share a block number
         }
         return keys;
       }},
      {"the same buffer many times",
       [&] {
         std::vector<changed_key> keys;
         for (size_t i = 0; i < 100; ++i) keys.push_back(key_of(i % 3, int64_t(50 - i % 3)));
         return keys;
       }},
  };
  for (const shape& s : shapes) {
    SCOPED_TRACE(s.name);
    // Built once for both sorts, since a second call would draw other random numbers.
    const std::vector<changed_key> keys = s.make();
    EXPECT_EQ(ordered(keys), sorted_plainly(keys));
  }
}

}  // namespace
}  // namespace tavrin
