/*
 * Checks that key records are generated at the requested size, pass their own check and fail it
 * once altered, and that a record is stored only when it should be. The store tests call
 * key_generation_thread directly on the test's thread. Its hooks replace the wait for a name, the
 * sleep and the stop flag, so no real time is spent waiting.
 */
#include "client/core/installation_keys.h"

#include <gtest/gtest.h>

#include "foundation/crypto/bignum.h"
#include "tests/client/core/cache_fixture.h"

namespace tavrin {
namespace {

// The modulus fills the record's first key_number_size bytes; leading zero bits are not counted.
uint32_t modulus_bits(const keys_record& record) {
  bignum n;
  bignum_set_bytes(key_number_size, record.data(), n);
  return bignum_bit_length(n);
}

TEST(InstallationKeys, NewAndStoredPairsPassTheirCheck) {
  keys_record record = make_keys_record(installation_key_bits);
  EXPECT_EQ(modulus_bits(record), 2048u);
  EXPECT_TRUE(check_keys_record(record));
  keys_record older = make_keys_record(1536);
  EXPECT_EQ(modulus_bits(older), 1536u);
  EXPECT_TRUE(check_keys_record(older));

  // Each spoiled record is a fresh copy with one bit flipped, so a failed check can come only from
  // that field.
  keys_record wrong_signature = record;
  wrong_signature[keys_own_signature + 3] ^= 0x10;
  EXPECT_FALSE(check_keys_record(wrong_signature));
  keys_record wrong_private = record;
  wrong_private[1028 + 5] ^= 0x01;  // d mod (p - 1)
  EXPECT_FALSE(check_keys_record(wrong_private));
  EXPECT_FALSE(check_keys_record(keys_record{}));
}

TEST(InstallationKeys, AModulusBelow1024BitsFails) {
  keys_record record = make_keys_record(1024);
  ASSERT_TRUE(check_keys_record(record));
  // The same numbers with the modulus' top byte gone: 1016 bits at most.
  record[127] = 0;
  EXPECT_LT(modulus_bits(record), 1024u);
  EXPECT_FALSE(check_keys_record(record));
}

using KeysStore = CacheFolder;

TEST_F(KeysStore, TheRecordIsStoredOnlyAfterAValidName) {
  EXPECT_FALSE(keys_ready());
  int polls = 0;
  key_generation_hooks hooks;
  // The smallest size the check accepts, which keeps generation short.
  hooks.bits = 1024;
  hooks.name_ready = [&] {
    EXPECT_FALSE(keys_ready()) << "nothing is stored before the name is valid";
    return ++polls == 3;
  };
  std::vector<uint32_t> sleeps;
  hooks.sleep_ms = [&](uint32_t ms) { sleeps.push_back(ms); };
  EXPECT_TRUE(key_generation_thread(hooks));
  // The name is refused at the first two polls and accepted at the third, with one sleep of 1000
  // ms after each refusal.
  EXPECT_EQ(sleeps, (std::vector<uint32_t>{1000, 1000}));
  EXPECT_TRUE(keys_ready());
  keys_record stored = read_keys_record();
  EXPECT_TRUE(check_keys_record(stored));
  auto signature = get_own_signature();
  EXPECT_TRUE(std::equal(signature.begin(), signature.end(), stored.begin() + keys_own_signature));
  // A second thread finds the record present and ends without a change.
  hooks.name_ready = [] { return true; };
  EXPECT_TRUE(key_generation_thread(hooks));
  EXPECT_EQ(read_keys_record(), stored);
}

TEST_F(KeysStore, AStoppedThreadStoresNothing) {
  // Set before the call, because the name never becomes ready and only the stop flag can end the
  // wait.
  std::atomic<bool> stop{true};
  key_generation_hooks hooks;
  hooks.bits = 1024;
  hooks.stop = &stop;
  hooks.name_ready = [] { return false; };
  EXPECT_FALSE(key_generation_thread(hooks));
  EXPECT_FALSE(keys_ready());
}

}  // namespace
}  // namespace tavrin
