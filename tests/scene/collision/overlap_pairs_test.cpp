// The overlap pair store against a std::set model, and its bookkeeping
// cases.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <utility>

#include "scene/collision/overlap_pairs.h"

namespace tavrin {
namespace {

using pair_set = std::set<std::pair<uint32_t, uint32_t>>;

// Turns the store's dense list into a set that can be compared with a model. On the way it checks
// two rules of the list: the smaller key stands in a, and no pair appears twice. The duplicate
// check matters because a set would silently swallow a repeat and the comparison would still pass.
pair_set stored_pairs(const overlap_pair_store& store) {
  pair_set out;
  for (int32_t i = 0; i < store.pair_count(); ++i) {
    const overlap_pair& p = store.pairs()[i];
    EXPECT_LT(p.a, p.b);
    EXPECT_TRUE(out.insert({p.a, p.b}).second) << "a pair listed twice";
  }
  return out;
}

std::pair<uint32_t, uint32_t> ordered(uint32_t a, uint32_t b) { return a < b ? std::pair{a, b} : std::pair{b, a}; }

// Two keys that share a key bucket, and a third in another one.
struct bucket_keys {
  uint32_t first = 0, second = 0, elsewhere = 0;
};
// Searches upwards from key 1, so the test does not depend on how key_hash spreads its values. The
// result keeps first < second < elsewhere, which is why pairs built from these keys in that order
// are already ordered.
bucket_keys keys_sharing_a_bucket() {
  bucket_keys k;
  k.first = 1;
  k.second = 2;
  while (overlap_pair_store::key_hash(k.second) != overlap_pair_store::key_hash(k.first)) ++k.second;
  k.elsewhere = k.second + 1;
  while (overlap_pair_store::key_hash(k.elsewhere) == overlap_pair_store::key_hash(k.first)) ++k.elsewhere;
  return k;
}

TEST(OverlapPairs, MatchesASetModelUnderAMillionRandomOperations) {
  // Keys below 40 allow 780 different pairs, so repeated adds and successful removals are
  // frequent. Keys below 300 allow 44850, which lets the store grow much larger. The range is also
  // the seed, so a failing step can be reproduced.
  for (const uint32_t key_range : {40u, 300u}) {
    overlap_pair_store store;
    pair_set model;
    std::mt19937 random(key_range);
    for (int step = 0; step < 500000; ++step) {
      const uint32_t a = random() % key_range, b = random() % key_range;
      const uint32_t choice = random() % 100;
      // One step in a hundred drops a whole key, and this is tested before a == b because it needs
      // one key alone. Equal keys must be skipped before add, which treats them as a program
      // error.
      if (choice < 1) {
        store.remove_pairs_of(a);
        for (auto it = model.begin(); it != model.end();)
          it = (it->first == a || it->second == a) ? model.erase(it) : std::next(it);
      } else if (a == b) {
        continue;
      } else if (choice < 55) {
        store.add(a, b);
        model.insert(ordered(a, b));
      } else {
        // The set's erase returns 1 or 0, so this compares the return value as well as the effect.
        EXPECT_EQ(store.remove(a, b), model.erase(ordered(a, b)) == 1);
      }
      if (step % 5000 == 0) {
        ASSERT_EQ(stored_pairs(store), model) << "step " << step;
      }
    }
    EXPECT_EQ(stored_pairs(store), model);
  }
}

TEST(OverlapPairs, BookkeepingCases) {
  const bucket_keys k = keys_sharing_a_bucket();
  struct step_case {
    const char* what;
    // A plain function pointer accepts only lambdas without captures, so the bucket keys are
    // passed in as an argument.
    void (*run)(overlap_pair_store&, const bucket_keys&);
    pair_set expected;
  };
  const step_case cases[] = {
      {"adding {b, a} after {a, b} changes nothing",
       [](overlap_pair_store& s, const bucket_keys&) {
         s.add(7, 3);
         s.add(3, 7);
       },
       {{3, 7}}},
      {"removing a pair that is not stored returns false",
       [](overlap_pair_store& s, const bucket_keys&) {
         s.add(1, 2);
         EXPECT_FALSE(s.remove(1, 3));
         EXPECT_FALSE(s.remove(5, 6));
       },
       {{1, 2}}},
      {"removing the first of three pairs moves the third into place 0",
       [](overlap_pair_store& s, const bucket_keys&) {
         s.add(1, 2);
         s.add(3, 4);
         s.add(5, 6);
         // The keys are given in reverse order on purpose: {2, 1} must find the stored {1, 2}. The
         // last pair {5, 6} then fills the gap at place 0.
         EXPECT_TRUE(s.remove(2, 1));
         EXPECT_EQ(s.pairs()[0].a, 5u);
       },
       {{3, 4}, {5, 6}}},
      {"a dense list grown from 4 to 16 pairs keeps every pair",
       [](overlap_pair_store& s, const bucket_keys&) {
         for (uint32_t i = 1; i <= 16; ++i) s.add(0, i);
         // Removes the odd partners with the arguments swapped, leaving the eight even ones.
         for (uint32_t i = 1; i <= 16; i += 2) EXPECT_TRUE(s.remove(i, 0));
       },
       {{0, 2}, {0, 4}, {0, 6}, {0, 8}, {0, 10}, {0, 12}, {0, 14}, {0, 16}}},
      {"removing the pairs of the first of two keys in one bucket",
       [](overlap_pair_store& s, const bucket_keys& keys) {
         s.add(keys.first, keys.second);
         s.add(keys.first, keys.elsewhere);
         s.add(keys.second, keys.elsewhere);
         s.remove_pairs_of(keys.first);
       },
       {ordered(k.second, k.elsewhere)}},
      {"removing the pairs of the second of two keys in one bucket",
       [](overlap_pair_store& s, const bucket_keys& keys) {
         s.add(keys.second, keys.elsewhere);
         s.add(keys.first, keys.second);
         s.add(keys.first, keys.elsewhere);
         s.remove_pairs_of(keys.second);
       },
       {ordered(k.first, k.elsewhere)}},
  };
  for (const step_case& c : cases) {
    overlap_pair_store store;
    c.run(store, k);
    EXPECT_EQ(stored_pairs(store), c.expected) << c.what;
  }
}

TEST(OverlapPairs, TwoKeysOfOneBucketTakeConsecutivePlacesAndLeaveItEmpty) {
  const bucket_keys k = keys_sharing_a_bucket();
  const uint32_t bucket = overlap_pair_store::key_hash(k.first);
  // The single pair holds both keys, so dropping either key must also take the other one's entry
  // out of the bucket.
  for (const uint32_t removed : {k.first, k.second}) {
    overlap_pair_store store;
    store.add(k.first, k.second);
    const auto& entries = store.key_bucket(bucket);
    ASSERT_EQ(entries.used, 2u);
    EXPECT_EQ(entries.items[0].key, std::min(k.first, k.second));
    EXPECT_EQ(entries.items[1].key, std::max(k.first, k.second));
    store.remove_pairs_of(removed);
    EXPECT_EQ(store.key_bucket(bucket).used, 0u);
    EXPECT_EQ(store.pair_count(), 0);
  }
}

TEST(OverlapPairsDeath, APairOfAKeyWithItselfIsAProgramError) {
  overlap_pair_store store;
  // The statement runs in a child process, and its error output must contain "itself".
  EXPECT_DEATH(store.add(4, 4), "itself");
}

}  // namespace
}  // namespace tavrin
