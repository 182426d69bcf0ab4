#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "foundation/crypto/adler32.h"
#include "foundation/crypto/sha256.h"
#include "foundation/crypto/signature.h"
#include "tests/foundation/crypto/crypto_oracle.h"

namespace tavrin {
namespace {

using test::random_bytes;

uint32_t adler_of(const void* data, size_t n) {
  uint32_t value = adler32_start;
  adler32_update(value, data, n);
  return value;
}

uint32_t zlib_adler(const void* data, size_t n) {
  return uint32_t(adler32_z(1, static_cast<const Bytef*>(data), n));
}

TEST(Adler32, EmptyStaysOne) {
  EXPECT_EQ(adler_of(nullptr, 0), 1u);
  EXPECT_EQ(adler_of("", 0), 1u);
}

TEST(Adler32, KnownValue) {
  // The RFC 1950 value of "Wikipedia".
  EXPECT_EQ(adler_of("Wikipedia", 9), 0x11E60398u);
}

TEST(Adler32, MatchesZlibForEveryShortLength) {
  std::mt19937_64 rng(10);
  auto data = random_bytes(rng, 300);
  for (size_t n = 0; n <= data.size(); ++n) ASSERT_EQ(adler_of(data.data(), n), zlib_adler(data.data(), n)) << n;
}

TEST(Adler32, MatchesZlibOnLongInputs) {
  // All 0xFF drives both sums to their worst case between reductions.
  for (size_t n : {5551u, 5552u, 5553u, 11104u, 65521u, 1000000u, 5000000u}) {
    std::vector<uint8_t> ones(n, 0xFF);
    ASSERT_EQ(adler_of(ones.data(), n), zlib_adler(ones.data(), n)) << n;
  }
  std::mt19937_64 rng(11);
  auto data = random_bytes(rng, 3000000);
  EXPECT_EQ(adler_of(data.data(), data.size()), zlib_adler(data.data(), data.size()));
}

TEST(Adler32, RandomSplitsMatchZlib) {
  std::mt19937_64 rng(12);
  for (int round = 0; round < 200; ++round) {
    size_t n = rng() % 40000;
    auto data = random_bytes(rng, n);
    uint32_t value = adler32_start;
    size_t at = 0;
    while (at < n) {
      size_t piece = std::min<size_t>(rng() % 9000, n - at);
      adler32_update(value, data.data() + at, piece);
      at += piece;
    }
    ASSERT_EQ(value, zlib_adler(data.data(), n)) << n;
  }
}

TEST(Adler32, ContinuesFromAnyReducedValue) {
  // Starting from values near the modulus, as a continued checksum may.
  std::mt19937_64 rng(13);
  auto data = random_bytes(rng, 20000);
  for (uint32_t start : {0x00000001u, 0xFFF0FFF0u, 0x0000FFF0u, 0xFFF00000u, 0x12345678u}) {
    uint32_t value = start;
    adler32_update(value, data.data(), data.size());
    EXPECT_EQ(value, uint32_t(adler32_z(start, data.data(), data.size()))) << start;
  }
}

// The sums in 64-byte vectors (where the processor has them) and without
// them give zlib's value: every length a last piece can leave, starts off
// any alignment, worst-case bytes up to and past a run of whole pieces, and
// the block checksum's shape (8 bytes, then 508).
TEST(Adler32, WideAndNarrowPathsMatchZlib) {
  std::mt19937_64 rng(16);
  const auto data = random_bytes(rng, 12000);
  const std::vector<uint8_t> ones(12000, 0xFF);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  for (size_t n : {448u, 507u, 508u, 509u, 512u, 5439u, 5440u, 5503u, 5504u, 5505u, 5551u, 5552u, 5553u, 5567u,
                   5568u, 11007u, 11008u, 11009u, 11100u})
    lengths.push_back(n);
  for (bool refused : {false, true}) {
    refuse_adler32_wide_path(refused);
    for (const std::vector<uint8_t>* bytes : {&data, &ones})
      for (size_t n : lengths)
        for (size_t at : {0u, 1u, 5u, 63u}) {
          ASSERT_EQ(adler_of(bytes->data() + at, n), zlib_adler(bytes->data() + at, n))
              << "refused " << refused << " length " << n << " at " << at;
        }
    uint32_t value = adler32_start;
    adler32_update(value, data.data(), 8);
    adler32_update(value, data.data() + 8, 508);
    EXPECT_EQ(value, zlib_adler(data.data(), 516)) << refused;
  }
  refuse_adler32_wide_path(false);
}

// The XOR stored and summed in one pass gives the bytes and the value of
// the XOR made first and its first `summed` bytes summed afterwards (or,
// summing the input, of those bytes summed before the XOR), into another
// buffer or in place: shapes the one pass takes (whole 64-byte pieces, the
// bytes not summed within the last) and shapes it leaves.
TEST(Adler32, XorUpdateMatchesXorThenUpdate) {
  std::mt19937_64 rng(17);
  const auto in = random_bytes(rng, 6000);
  const auto mask = random_bytes(rng, 6000);
  const std::vector<uint8_t> ones(6000, 0xFF), zeros(6000, 0);
  const std::pair<size_t, size_t> shapes[] = {{512, 508}, {512, 512}, {512, 449}, {64, 64}, {64, 1}, {128, 65},
                                              {5504, 5504}, {5504, 5441}, {0, 0}, {508, 508}, {512, 300},
                                              {100, 50}, {5568, 5568}, {15, 15}};
  for (bool refused : {false, true}) {
    refuse_adler32_wide_path(refused);
    for (const auto& [source, key] : {std::pair{&in, &mask}, std::pair{&ones, &zeros}})
      for (const auto& [n, summed] : shapes)
        for (bool in_place : {false, true})
          for (bool input_summed : {false, true}) {
            std::vector<uint8_t> expected(n), out(source->begin(), source->begin() + long(n));
            for (size_t i = 0; i < n; ++i) expected[i] = uint8_t((*source)[i] ^ (*key)[i]);
            const uint32_t start = 0x12345678u % 65521u;
            uint32_t value = start;
            const uint8_t* from = in_place ? out.data() : source->data();
            if (input_summed) {
              adler32_update_then_xor(value, from, key->data(), out.data(), n, summed);
            } else {
              adler32_update_xor(value, from, key->data(), out.data(), n, summed);
            }
            EXPECT_EQ(out, expected) << "refused " << refused << " length " << n << " in place " << in_place;
            const uint8_t* summed_bytes = input_summed ? source->data() : expected.data();
            // (zlib takes a null buffer as a request for its starting value.)
            EXPECT_EQ(value, summed == 0 ? start : uint32_t(adler32_z(start, summed_bytes, summed)))
                << "refused " << refused << " length " << n << " summed " << summed << " input " << input_summed;
          }
  }
  refuse_adler32_wide_path(false);
}

TEST(Signature, IsTheFirstHalfOfSha256) {
  std::mt19937_64 rng(14);
  for (size_t n : {0u, 1u, 16u, 64u, 260u, 1000u}) {
    auto data = random_bytes(rng, n);
    uint8_t digest[32];
    sha256(data.data(), n, digest);
    signature s;
    compute_signature(data.data(), n, s);
    EXPECT_EQ(0, std::memcmp(s.bytes, digest, 16)) << n;
  }
  static_assert(sizeof(signature) == 16);
}

TEST(Signature, OfPairHashesTheNumberThenTheStoredWord) {
  std::mt19937_64 rng(15);
  auto record = random_bytes(rng, 260);
  sha256_context c;
  sha256_init(c);
  sha256_update(c, record.data(), 256);
  sha256_update(c, record.data() + 256, 4);
  uint8_t digest[32];
  sha256_final(c, digest);
  signature s;
  compute_signature_of_pair(record.data(), s);
  EXPECT_EQ(0, std::memcmp(s.bytes, digest, 16));
}

}  // namespace
}  // namespace tavrin
