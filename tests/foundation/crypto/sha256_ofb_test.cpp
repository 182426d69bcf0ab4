#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "foundation/crypto/aes.h"
#include "foundation/crypto/sha256.h"
#include "foundation/crypto/sha256_ofb.h"
#include "tests/foundation/crypto/crypto_oracle.h"
#include "tests/foundation/crypto/crypto_paths.h"

namespace tavrin {
namespace {

using test::random_bytes;

bool both_available() { return sha256_hardware_available() && aes_hardware_available(); }
bool both_in_use() { return sha256_uses_hardware() && aes_uses_hardware(); }
void force_both_portable(bool portable) {
  sha256_force_portable(portable);
  aes_force_portable(portable);
}

class Sha256Ofb : public test::on_each_crypto_path<both_available, both_in_use, force_both_portable> {};
TAVRIN_ON_EACH_CRYPTO_PATH(Sha256Ofb);

struct outcome {
  std::vector<uint8_t> data;
  std::vector<uint8_t> digest;
  std::vector<uint8_t> stream;
  bool operator==(const outcome&) const = default;
};

// The key stream block by block, and the digest over the bytes before or
// after it, as the transport first built them.
outcome reference(const std::vector<uint8_t>& prefix, std::vector<uint8_t> data,
                  const aes_schedule& key, const uint8_t iv[16], sha256_ofb_order order) {
  sha256_context hash;
  sha256_init(hash);
  sha256_update(hash, prefix.data(), prefix.size());
  if (order == sha256_ofb_order::hash_then_xor) sha256_update(hash, data.data(), data.size());
  uint8_t k[16];
  std::memcpy(k, iv, 16);
  for (size_t done = 0; done < data.size(); done += 16) {
    aes_encrypt_with_schedule(k, k, key, key.rounds);
    for (size_t i = 0; i < 16 && done + i < data.size(); ++i) data[done + i] ^= k[i];
  }
  if (order == sha256_ofb_order::xor_then_hash) sha256_update(hash, data.data(), data.size());
  outcome out{std::move(data), std::vector<uint8_t>(32), std::vector<uint8_t>(k, k + 16)};
  sha256_final(hash, out.digest.data());
  return out;
}

outcome one_pass(const std::vector<uint8_t>& prefix, std::vector<uint8_t> data,
                 const aes_schedule& key, const uint8_t iv[16], sha256_ofb_order order) {
  sha256_context hash;
  sha256_init(hash);
  sha256_update(hash, prefix.data(), prefix.size());
  uint8_t k[16];
  std::memcpy(k, iv, 16);
  sha256_update_with_ofb(hash, key, k, data.data(), data.size(), order);
  outcome out{std::move(data), std::vector<uint8_t>(32), std::vector<uint8_t>(k, k + 16)};
  sha256_final(hash, out.digest.data());
  return out;
}

// Lengths around the key stream's and the digest's blocks, after digests
// that hold 0..63 bytes (the one pass needs a multiple of 16; others go the
// two calls' way), under every key length, in both orders.
void expect_one_pass_matches(uint32_t seed) {
  std::mt19937_64 rng(seed);
  const size_t lengths[] = {0, 1, 15, 16, 17, 47, 48, 49, 63, 64, 65, 111, 112, 113, 127, 128, 129, 1000, 4144, 70007};
  for (size_t key_length : {16u, 24u, 32u}) {
    aes_schedule key;
    aes_expand_key(random_bytes(rng, key_length).data(), key_length, key);
    for (size_t prefix_length : {0u, 5u, 16u, 32u, 48u, 63u}) {
      const std::vector<uint8_t> prefix = random_bytes(rng, prefix_length);
      for (size_t length : lengths) {
        const std::vector<uint8_t> data = random_bytes(rng, length);
        const std::vector<uint8_t> iv = random_bytes(rng, 16);
        for (sha256_ofb_order order : {sha256_ofb_order::xor_then_hash, sha256_ofb_order::hash_then_xor}) {
          EXPECT_TRUE(one_pass(prefix, data, key, iv.data(), order) ==
                      reference(prefix, data, key, iv.data(), order))
              << "key " << key_length << " prefix " << prefix_length << " length " << length
              << " hash first " << (order == sha256_ofb_order::hash_then_xor);
        }
      }
    }
  }
}

TEST_P(Sha256Ofb, OnePassGivesTheBytesOfTheTwoCalls) { expect_one_pass_matches(21); }

TEST_P(Sha256Ofb, OnePassWithOnlyOneUnitOnItsInstructions) {
  // The hash on its instructions and the cipher on the tables, and the other
  // way round: the two calls' way, with the same bytes.
  if (GetParam() == test::crypto_path::portable) GTEST_SKIP() << "both portable already";
  aes_force_portable(true);
  expect_one_pass_matches(22);
  aes_force_portable(false);
  sha256_force_portable(true);
  expect_one_pass_matches(23);
}

TEST_P(Sha256Ofb, KeyStreamContinuesAcrossCalls) {
  // Whole blocks then the rest give the key stream of one call.
  std::mt19937_64 rng(24);
  aes_schedule key;
  aes_expand_key(random_bytes(rng, 16).data(), 16, key);
  const std::vector<uint8_t> data = random_bytes(rng, 1000), iv = random_bytes(rng, 16);
  std::vector<uint8_t> whole = data;
  uint8_t k[16];
  std::memcpy(k, iv.data(), 16);
  aes_ofb_xor(key, k, whole.data(), whole.size());
  for (size_t split : {0u, 16u, 48u, 512u, 992u}) {
    std::vector<uint8_t> parts = data;
    uint8_t s[16];
    std::memcpy(s, iv.data(), 16);
    aes_ofb_xor(key, s, parts.data(), split);
    aes_ofb_xor(key, s, parts.data() + split, parts.size() - split);
    EXPECT_EQ(parts, whole) << split;
    EXPECT_EQ(0, std::memcmp(s, k, 16)) << split;
  }
}

}  // namespace
}  // namespace tavrin
