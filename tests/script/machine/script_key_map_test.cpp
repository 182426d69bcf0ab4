#include "script/machine/script_key_map.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

namespace tavrin {
namespace {

// Random inserts, repeated inserts and removals, checked against the
// standard map after every step; keys drawn from a small range collide often
// and keep long probe runs that wrap around the end of the array.
TEST(ScriptKeyMap, AgreesWithTheStandardMap) {
  for (const uint64_t range : {uint64_t{40}, uint64_t{5000}}) {
    SCOPED_TRACE(range);
    std::mt19937_64 random(range);
    script_key_map map;
    std::unordered_map<uint64_t, int32_t> expected;
    for (int step = 0; step < 200000; ++step) {
      const uint64_t key = (random() % range) | (random() % 3) << 32;
      const int32_t slot = int32_t(random() % 1000);
      if (random() % 3 == 0) {
        EXPECT_EQ(map.erase(key), expected.erase(key) == 1);
      } else {
        EXPECT_EQ(map.insert(key, slot), expected.emplace(key, slot).second);
      }
      ASSERT_EQ(map.size(), expected.size());
      if (step % (range < 100 ? 97 : 4999) == 0)
        for (uint64_t k = 0; k < range; ++k)
          for (uint64_t item = 0; item < 3; ++item) {
            const uint64_t probe = k | item << 32;
            const auto found = expected.find(probe);
            ASSERT_EQ(map.find(probe), found == expected.end() ? -1 : found->second) << probe;
          }
    }
  }
}

TEST(ScriptKeyMap, KeyZeroAndClear) {
  script_key_map map;
  EXPECT_EQ(map.find(0), -1);
  EXPECT_FALSE(map.erase(0));
  EXPECT_TRUE(map.insert(0, 7));
  EXPECT_FALSE(map.insert(0, 8));
  EXPECT_EQ(map.find(0), 7);
  map.clear();
  EXPECT_EQ(map.find(0), -1);
  EXPECT_EQ(map.size(), 0u);
  EXPECT_TRUE(map.insert(0, 9));
  EXPECT_EQ(map.find(0), 9);
}

}  // namespace
}  // namespace tavrin
