/*
 * Checks AES against published vectors and OpenSSL, both through one-shot calls that take a raw
 * key and through key schedules that are expanded once and reused. The schedule tests run in a
 * fixed order: expand, encrypt, convert the schedule for decryption, decrypt. Which implementation
 * runs is a switch shared by the calls, so the cross-path test flips it and puts it back. Random
 * inputs come from fixed seeds, so a failure repeats with the same bytes.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/crypto/aes.h"
#include "tests/foundation/crypto/crypto_oracle.h"
#include "tests/foundation/crypto/crypto_paths.h"

namespace tavrin {
namespace {

using test::from_hex;
using test::random_bytes;
using test::to_hex;

// Byte i holds the value i, so n = 16 gives 00 01 02 up to 0f, the key pattern the Appendix C
// examples use at each length.
std::vector<uint8_t> counting_key(size_t n) {
  std::vector<uint8_t> key(n);
  for (size_t i = 0; i < n; ++i) key[i] = uint8_t(i);
  return key;
}

// Only a pointer to the plaintext is passed on, so `plain` must hold at least 16 bytes; the key
// length is taken from the vector.
std::string encrypt_hex(const std::vector<uint8_t>& key, const std::vector<uint8_t>& plain) {
  uint8_t out[16];
  aes_encrypt_block(out, plain.data(), key.data(), key.size());
  return to_hex(out, 16);
}

std::string decrypt_hex(const std::vector<uint8_t>& key, const std::vector<uint8_t>& cipher) {
  uint8_t out[16];
  decrypt_frame_header(out, cipher.data(), key.data(), key.size());
  return to_hex(out, 16);
}

// One block under OpenSSL's AES in ECB mode.
std::vector<uint8_t> openssl_aes(const std::vector<uint8_t>& key, const uint8_t* in, bool encrypt) {
  // Any size other than 16 or 24 selects AES-256, so a caller must then pass a full 32-byte key or
  // OpenSSL would read past its end.
  const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_ecb()
                             : key.size() == 24 ? EVP_aes_192_ecb()
                                                : EVP_aes_256_ecb();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), nullptr, encrypt ? 1 : 0);
  // With padding left on, a decrypting update holds back the last block, and `out` would keep its
  // zeros.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::vector<uint8_t> out(16);
  int len = 0;
  // One whole block goes in and comes straight out, so no final call is needed.
  EVP_CipherUpdate(ctx, out.data(), &len, in, 16);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

// Every test but the argument checks runs on both paths.
class Aes
    : public test::on_each_crypto_path<aes_hardware_available, aes_uses_hardware, aes_force_portable> {};
TAVRIN_ON_EACH_CRYPTO_PATH(Aes);

TEST_P(Aes, Fips197AppendixC) {
  auto plain = from_hex("00112233445566778899aabbccddeeff");
  struct {
    size_t key_length;
    const char* cipher;
  } vectors[] = {{16, "69c4e0d86a7b0430d8cdb78070b4c55a"},
                 {24, "dda97ca4864cdfe06eaf70a0ec0d7191"},
                 {32, "8ea2b7ca516745bfeafc49904b496089"}};
  for (auto& v : vectors) {
    auto key = counting_key(v.key_length);
    EXPECT_EQ(encrypt_hex(key, plain), v.cipher) << v.key_length;
    // Decrypts the published ciphertext, not the output of the line above, so each direction
    // passes or fails by itself.
    EXPECT_EQ(decrypt_hex(key, from_hex(v.cipher)), "00112233445566778899aabbccddeeff") << v.key_length;
  }
}

TEST_P(Aes, Fips197AppendixB) {
  auto key = from_hex("2b7e151628aed2a6abf7158809cf4f3c");
  EXPECT_EQ(encrypt_hex(key, from_hex("3243f6a8885a308d313198a2e0370734")), "3925841d02dc09fbdc118597196a0b32");
}

TEST_P(Aes, KeyExpansionMatchesAppendixA) {
  // The last round key of each appendix A example, words as bytes.
  struct {
    const char* key;
    // The round count is the key length in 32-bit words plus 6: 16 bytes are 4 words, giving 10
    // rounds.
    uint32_t rounds;
    const char* last_round_key;
  } vectors[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c", 10, "d014f9a8c9ee2589e13f0cc8b6630ca6"},
      {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 12, "e98ba06f448c773c8ecc720401002202"},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 14,
       "fe4890d1e6188d0b046df344706c631e"}};
  for (auto& v : vectors) {
    auto key = from_hex(v.key);
    aes_schedule s;
    // Filling the schedule with a nonzero pattern first makes any word the expansion leaves
    // unwritten fail the zero check below.
    std::memset(&s, 0xAB, sizeof s);
    aes_expand_key(key.data(), key.size(), s);
    EXPECT_EQ(s.rounds, v.rounds);
    uint8_t bytes[16];
    // Schedule words keep their first byte lowest: d0 14 f9 a8 is stored as 0xa8f914d0, and
    // shifting by 0, 8, 16 and 24 gives the bytes back in order. With 10 rounds the last round key
    // is words 40 to 43.
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) bytes[4 * i + j] = uint8_t(s.round_keys[4 * v.rounds + i] >> (8 * j));
    EXPECT_EQ(to_hex(bytes, 16), v.last_round_key);
    // Round keys beyond those the round count needs are zero.
    for (size_t i = 4 * (v.rounds + 1); i < std::size(s.round_keys); ++i) EXPECT_EQ(s.round_keys[i], 0u);
    // The first round key is the key itself.
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) bytes[4 * i + j] = uint8_t(s.round_keys[i] >> (8 * j));
    // A round key is 16 bytes whatever the key length, so only the first 32 hex digits of a longer
    // key appear here.
    EXPECT_EQ(to_hex(bytes, 16), std::string(v.key).substr(0, 32));
  }
}

TEST_P(Aes, RandomBlocksMatchOpenssl) {
  std::mt19937_64 rng(7);
  for (size_t key_length : {16, 24, 32}) {
    for (int round = 0; round < 2000; ++round) {
      auto key = random_bytes(rng, key_length);
      auto plain = random_bytes(rng, 16);
      aes_schedule s;
      aes_expand_key(key.data(), key.size(), s);
      uint8_t cipher[16];
      // The schedule functions take the input first and the output second, the reverse of the
      // one-shot calls.
      aes_encrypt_with_schedule(plain.data(), cipher, s, s.rounds);
      ASSERT_EQ(to_hex(cipher, 16), to_hex(openssl_aes(key, plain.data(), true).data(), 16));
      // This converts the schedule in place, so the encryption has to come before it.
      aes_make_decrypt_schedule(s);
      uint8_t back[16];
      aes_decrypt_with_schedule(cipher, back, s, s.rounds);
      ASSERT_EQ(to_hex(back, 16), to_hex(plain.data(), 16));
      // Decrypting a random block agrees with OpenSSL too.
      aes_decrypt_with_schedule(plain.data(), back, s, s.rounds);
      ASSERT_EQ(to_hex(back, 16), to_hex(openssl_aes(key, plain.data(), false).data(), 16));
    }
  }
}

TEST_P(Aes, InPlaceGivesTheSameResult) {
  std::mt19937_64 rng(8);
  for (size_t key_length : {16, 24, 32}) {
    auto key = random_bytes(rng, key_length);
    auto plain = random_bytes(rng, 16);
    uint8_t separate[16], block[16];
    aes_encrypt_block(separate, plain.data(), key.data(), key.size());
    std::memcpy(block, plain.data(), 16);
    aes_encrypt_block(block, block, key.data(), key.size());
    EXPECT_EQ(0, std::memcmp(block, separate, 16));

    aes_schedule s;
    aes_expand_key(key.data(), key.size(), s);
    // `separate` is written afresh, so the schedule's in-place result is compared with the
    // schedule's own output, not with the one-shot one.
    aes_encrypt_with_schedule(plain.data(), separate, s, s.rounds);
    std::memcpy(block, plain.data(), 16);
    aes_encrypt_with_schedule(block, block, s, s.rounds);
    EXPECT_EQ(0, std::memcmp(block, separate, 16));

    aes_make_decrypt_schedule(s);
    // `block` holds ciphertext from the in-place encryption above, so decrypting it in place must
    // bring back the plaintext.
    aes_decrypt_with_schedule(block, block, s, s.rounds);
    EXPECT_EQ(0, std::memcmp(block, plain.data(), 16));
    decrypt_frame_header(separate, separate, key.data(), key.size());
    EXPECT_EQ(0, std::memcmp(separate, plain.data(), 16));
  }
}

TEST_P(Aes, OutputFeedbackKeystreamMatchesOpensslOfb) {
  // The job payload mode: k1 = E(B), k(i+1) = E(k(i)), which is OFB with B as IV.
  std::mt19937_64 rng(9);
  auto key = random_bytes(rng, 16);
  auto start = random_bytes(rng, 16);
  std::vector<uint8_t> stream;
  uint8_t k[16];
  std::memcpy(k, start.data(), 16);
  aes_schedule s;
  aes_expand_key(key.data(), key.size(), s);
  for (int i = 0; i < 64; ++i) {
    aes_encrypt_with_schedule(k, k, s, s.rounds);
    // The block is appended after it is encrypted, so the starting block itself is not part of the
    // keystream.
    stream.insert(stream.end(), k, k + 16);
  }
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ofb(), nullptr, key.data(), start.data());
  // OFB XORs its keystream into the plaintext, so encrypting zeros yields the bare keystream to
  // compare with.
  std::vector<uint8_t> zeros(stream.size()), expected(stream.size());
  int len = 0;
  EVP_EncryptUpdate(ctx, expected.data(), &len, zeros.data(), int(zeros.size()));
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_EQ(stream, expected);
}

// Each 16-byte block serves as both key and plaintext, so the reference passes the same bytes to
// OpenSSL twice.
TEST_P(Aes, EncryptingBlocksUnderThemselvesMatchesOpenssl) {
  // Counts around the widths the blocks are processed in side by side.
  std::mt19937_64 rng(10);
  for (size_t blocks : {0, 1, 3, 4, 5, 8, 31, 32, 33, 63, 64, 65, 100}) {
    auto in = random_bytes(rng, 16 * blocks + 1);  // one byte past the end that must stay put
    // The last byte of `out` is a guard: with 0 blocks it is the only byte, and it must still read
    // 0x5A afterwards.
    std::vector<uint8_t> out(in.size(), 0x5A);
    aes128_encrypt_under_itself(in.data(), out.data(), blocks);
    for (size_t i = 0; i < blocks; ++i) {
      std::vector<uint8_t> key(in.begin() + 16 * i, in.begin() + 16 * i + 16);
      ASSERT_EQ(to_hex(out.data() + 16 * i, 16), to_hex(openssl_aes(key, key.data(), true).data(), 16))
          << blocks << " blocks, block " << i;
    }
    EXPECT_EQ(out.back(), 0x5A);
    // In place gives the same bytes.
    aes128_encrypt_under_itself(in.data(), in.data(), blocks);
    EXPECT_EQ(0, std::memcmp(in.data(), out.data(), 16 * blocks)) << blocks;
  }
}

// Block i is the pattern with bytes 4 to 11 replaced by first + i * step, low byte first; bytes 0
// to 3 and 12 to 15 stay as they were.
TEST_P(Aes, EncryptingCountersUnderThemselvesMatchesTheBlocksMadeFirst) {
  // Counts around the groups the wide path takes, counters that wrap, and
  // steps of every size.
  std::mt19937_64 rng(12);
  const auto pattern = random_bytes(rng, 16);
  // Starting 40 below the top with step 1, block 40 holds the largest 64-bit value and block 41
  // wraps to 0, which the counts of 64 and 65 reach. Starting at 0xffffffff, block 1 carries into
  // the upper half.
  const uint64_t starts[] = {0, 1, 0x00000000ffffffffu, ~uint64_t(0) - 40, rng()};
  // The all-ones step counts down by one, since the sum is taken modulo 2^64.
  const uint64_t steps[] = {0, 1, 0x9c41e3b7u, ~uint64_t(0), rng()};
  for (size_t blocks : {0, 1, 31, 32, 33, 64, 65}) {
    for (uint64_t first : starts)
      for (uint64_t step : steps) {
        std::vector<uint8_t> made(16 * blocks + 1, 0x5A), expected(16 * blocks);
        for (size_t i = 0; i < blocks; ++i) {
          std::memcpy(expected.data() + 16 * i, pattern.data(), 16);
          put_u64le(expected.data() + 16 * i + 4, first + uint64_t(i) * step);
        }
        // The reference relies on the in-place call that the previous test checks against OpenSSL.
        aes128_encrypt_under_itself(expected.data(), expected.data(), blocks);
        aes128_encrypt_counters_under_themselves(pattern.data(), first, step, made.data(), blocks);
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), made.begin()))
            << blocks << " blocks from " << first << " by " << step;
        EXPECT_EQ(made.back(), 0x5A);
      }
  }
}

TEST_P(Aes, SchedulesWorkAcrossPaths) {
  // A schedule made by one path and used by the other (a switch at run time
  // must not break schedules already held by callers).
  std::mt19937_64 rng(11);
  const bool other_is_portable = GetParam() == test::crypto_path::hardware;
  if (!aes_hardware_available()) GTEST_SKIP() << "one path only on this processor";
  for (size_t key_length : {16, 24, 32}) {
    auto key = random_bytes(rng, key_length);
    auto plain = random_bytes(rng, 16);
    aes_schedule encrypt_schedule;
    aes_expand_key(key.data(), key.size(), encrypt_schedule);
    // Copied before the conversion, because the test needs the encrypting and the decrypting form
    // at once.
    aes_schedule decrypt_schedule = encrypt_schedule;
    aes_make_decrypt_schedule(decrypt_schedule);
    aes_force_portable(other_is_portable);
    aes_schedule other;
    aes_expand_key(key.data(), key.size(), other);
    // The comparison covers the whole structure, so both paths must also agree on the words beyond
    // the last round key.
    EXPECT_EQ(0, std::memcmp(&other, &encrypt_schedule, sizeof other)) << key_length;
    aes_make_decrypt_schedule(other);
    EXPECT_EQ(0, std::memcmp(&other, &decrypt_schedule, sizeof other)) << key_length;
    uint8_t cipher[16], back[16];
    aes_encrypt_with_schedule(plain.data(), cipher, encrypt_schedule, encrypt_schedule.rounds);
    aes_decrypt_with_schedule(cipher, back, decrypt_schedule, decrypt_schedule.rounds);
    EXPECT_EQ(to_hex(cipher, 16), to_hex(openssl_aes(key, plain.data(), true).data(), 16));
    EXPECT_EQ(to_hex(back, 16), to_hex(plain.data(), 16));
    // Returns to the path under test, so that the next key length again makes its held schedules
    // there.
    aes_force_portable(!other_is_portable);
  }
}

// 20 lies between two valid lengths, 0 is empty, and 33 is one more than the array holds, so the
// length must be checked before the key is read. The string is matched against what the dying
// process prints to stderr.
TEST(AesDeathTest, WrongKeyLengthIsAProgramError) {
  uint8_t key[32] = {};
  uint8_t block[16] = {};
  aes_schedule s;
  EXPECT_DEATH(aes_expand_key(key, 20, s), "key length");
  EXPECT_DEATH(aes_encrypt_block(block, block, key, 0), "key length");
  EXPECT_DEATH(decrypt_frame_header(block, block, key, 33), "key length");
}

}  // namespace
}  // namespace tavrin
