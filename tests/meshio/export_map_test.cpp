/*
 * Checks a hash table from fixed-size raw byte keys to 32-bit values, whose bucket count is a
 * power of two. Small tests pin the hash values, the rounding, the growth steps and what a clear
 * leaves behind. Two longer ones drive the table with random keys beside a model: a standard
 * unordered map, or a second table filled one key at a time. There a key goes through find first
 * and is inserted when absent, which is the order that gives a new key its number.
 */
#include "meshio/export_map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavrin {
namespace {

TEST(OneAtATimeHash, KnownValues) {
  EXPECT_EQ(one_at_a_time_hash(reinterpret_cast<const uint8_t*>("a"), 1), 0xca2e9442u);
  const std::string fox = "The quick brown fox jumps over the lazy dog";
  EXPECT_EQ(one_at_a_time_hash(reinterpret_cast<const uint8_t*>(fox.data()), fox.size()), 0x519e91f5u);
  EXPECT_EQ(one_at_a_time_hash(nullptr, 0), 0u);
}

TEST(ExportMap, CreateRoundsTheBucketCountUpToAPowerOfTwo) {
  const struct {
    // Zero gives one bucket, other requests round up, and the count stops at 2^27 = 134217728
    // however large the request is.
    uint32_t requested, buckets;
  } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {1000, 1024}, {(1u << 27) + 1, 1u << 27}, {UINT32_MAX, 1u << 27}};
  for (const auto& c : cases) EXPECT_EQ(export_map_bucket_count(c.requested), c.buckets) << c.requested;
  export_map map;
  export_map_create(map, 4, 1000, false, false);
  EXPECT_EQ(map.buckets.size(), 1024u);
}

TEST(ExportMap, AnAbsentKeyGivesFalseAndZero) {
  export_map map;
  export_map_create(map, 12, 0, true, true);
  const int32_t key[3] = {1, 2, 3};
  // The 77 shows that a failed find writes zero over the caller's value instead of leaving it.
  uint32_t value = 77;
  EXPECT_FALSE(export_map_find(key, value, map));
  EXPECT_EQ(value, 0u);
  export_map_insert(key, 5, map);
  const int32_t other[3] = {1, 2, 4};
  value = 77;
  EXPECT_FALSE(export_map_find(other, value, map));
  EXPECT_EQ(value, 0u);
  EXPECT_TRUE(export_map_find(key, value, map));
  EXPECT_EQ(value, 5u);
}

TEST(ExportMap, DoublesAtThreeQuartersFromOneBucket) {
  export_map map;
  export_map_create(map, 4, 0, true, true);
  std::vector<size_t> sizes;
  // The limit uses integer division, so it is 0 for one or two buckets, 3 for four, 6 for eight
  // and 12 for sixteen. Entries 1, 2, 3, 6 and 12 therefore double the table, once per insertion
  // at the most.
  for (uint32_t k = 0; k < 13; ++k) {
    export_map_insert(&k, k, map);
    sizes.push_back(map.buckets.size());
  }
  // After entry e (counting from 1) the table has doubled while e >= n / 4 * 3.
  EXPECT_EQ(sizes, (std::vector<size_t>{2, 4, 8, 8, 8, 16, 16, 16, 16, 16, 16, 32, 32}));
}

TEST(ExportMap, ZeroAndNegativeZeroAreDifferentKeys) {
  export_map map;
  export_map_create(map, 8, 0, true, true);
  // The two are equal under ==, but their sign bits differ, and the key is the eight raw bytes.
  const double zero = 0.0, negative_zero = -0.0;
  export_map_insert(&zero, 1, map);
  uint32_t value;
  EXPECT_FALSE(export_map_find(&negative_zero, value, map));
}

TEST(ExportMap, ClearWithResetStartsAgainFromOneBucket) {
  for (bool reset : {true, false}) {
    export_map map;
    export_map_create(map, 4, 0, true, reset);
    for (uint32_t k = 0; k < 100; ++k) export_map_insert(&k, k, map);
    export_map_clear(map);
    // A hundred entries grow the table to 256 buckets, doubling last at entry 96 = 128 / 4 * 3.
    // Without reset that size stays; the entries go in both cases.
    EXPECT_EQ(map.buckets.size(), reset ? 1u : 256u);
    EXPECT_EQ(map.entries_in_use, 0);
    uint32_t value;
    const uint32_t k = 5;
    EXPECT_FALSE(export_map_find(&k, value, map));
    export_map_insert(&k, 9, map);
    EXPECT_TRUE(export_map_find(&k, value, map));
    EXPECT_EQ(value, 9u);
  }
}

TEST(ExportMap, AgreesWithUnorderedMapOverAMillionRandomKeys) {
  export_map map;
  export_map_create(map, 12, 0, true, true);
  std::unordered_map<std::string, uint32_t> reference;
  std::mt19937 random(1234);
  std::uniform_int_distribution<int32_t> coordinate(-300, 300);  // many repeats
  for (uint32_t i = 0; i < 1000000; ++i) {
    const int32_t key[3] = {coordinate(random), coordinate(random), coordinate(random)};
    const std::string k(reinterpret_cast<const char*>(key), sizeof key);
    uint32_t value;
    const bool found = export_map_find(key, value, map);
    const auto it = reference.find(k);
    ASSERT_EQ(found, it != reference.end()) << i;
    if (found) {
      ASSERT_EQ(value, it->second) << i;
    } else {
      export_map_insert(key, i, map);
      reference.emplace(k, i);
    }
    if (i % 250000 == 249999) {  // deletions by clear
      export_map_clear(map);
      reference.clear();
    }
  }
  EXPECT_EQ(size_t(map.live_count), reference.size());
}

TEST(ExportMap, NumberingKeysAtOnceTellsZeroFromNegativeZero) {
  export_map map;
  export_map_create(map, 24, 0, true, true);
  // Row 1 differs from row 0 in the sign of x alone, row 3 in the sign of y; row 2 repeats row 0
  // and gets its number.
  const double normals[4][3] = {{0.0, 0.0, 1.0}, {-0.0, 0.0, 1.0}, {0.0, 0.0, 1.0}, {0.0, -0.0, 1.0}};
  uint32_t numbers[4];
  export_map_number_keys(map, normals, 4, numbers);
  EXPECT_EQ(std::vector<uint32_t>(numbers, numbers + 4), (std::vector<uint32_t>{0, 1, 0, 2}));
}

// Numbering many keys at once gives what a find and, when absent, an
// insert of each key in turn give: the same values, the same entries in
// the same order, for every key size (the memo's word sizes, a size past
// it, an odd size), with keys met again soon and long after, within one
// call and across calls, and across clears of both kinds.
TEST(ExportMap, NumberingKeysAtOnceAgreesWithFindThenInsert) {
  for (uint32_t key_size : {4u, 8u, 12u, 24u, 40u, 7u}) {
    for (bool reset : {true, false}) {
      export_map batch, single;
      export_map_create(batch, key_size, 0, true, reset);
      export_map_create(single, key_size, 0, true, reset);
      std::mt19937 random(key_size);
      for (int call = 0; call < 60; ++call) {
        const size_t count = random() % (call % 3 == 0 ? 3000 : 300);
        std::vector<uint8_t> keys(count * key_size);
        for (size_t i = 0; i < count; ++i) {
          const uint32_t pick = random() % (call % 3 == 0 ? 9000 : 60);  // far and near repeats
          // Byte b of a key is byte b % 4 of `pick`, xored with b. For pick = 300 (0x012c), byte 0
          // is 0x2c, byte 1 is 0x01 ^ 1 = 0 and byte 4 is 0x2c ^ 4 = 0x28. The first four bytes
          // hold the whole of `pick`, so different picks give different keys even at size 4.
          for (uint32_t b = 0; b < key_size; ++b) keys[i * key_size + b] = uint8_t(pick >> (8 * (b % 4)) ^ b);
        }
        std::vector<uint32_t> numbers(count + 1, 12345), found(count + 1, 12345);
        // Finding must come before numbering, which adds the absent keys to `batch`; `single` is
        // still unchanged when the first loop checks the result.
        export_map_find_keys(batch, keys.data(), count, found.data());
        export_map_number_keys(batch, keys.data(), count, numbers.data());
        for (size_t i = 0; i < count; ++i) {  // finding: the map before the call
          uint32_t value;
          export_map_find(keys.data() + i * key_size, value, single);
          ASSERT_EQ(found[i], value) << key_size << " " << call << " " << i;
        }
        for (size_t i = 0; i < count; ++i) {
          uint32_t value;
          if (!export_map_find(keys.data() + i * key_size, value, single)) {
            // The entry count before the insertion is the new value, so new keys are numbered 0,
            // 1, 2 in the order they first appear.
            value = uint32_t(single.entries_in_use);
            export_map_insert(keys.data() + i * key_size, value, single);
          }
          ASSERT_EQ(numbers[i], value) << key_size << " " << call << " " << i;
        }
        EXPECT_EQ(numbers[count], 12345u) << "nothing written past the keys";
        ASSERT_EQ(batch.entries_in_use, single.entries_in_use);
        for (int32_t e = 0; e < batch.entries_in_use; ++e)
          ASSERT_EQ(std::memcmp(export_map_key(batch, e), export_map_key(single, e), key_size), 0) << e;
        if (call % 20 == 19) {
          export_map_clear(batch);
          export_map_clear(single);
        }
      }
    }
  }
}

}  // namespace
}  // namespace tavrin
