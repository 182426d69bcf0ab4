#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <thread>
#include <vector>

#include "foundation/crypto/crc32.h"
#include "tests/foundation/crypto/crypto_oracle.h"

namespace tavrin {
namespace {

uint32_t crc_of(const void* data, size_t n) {
  uint32_t value = crc32_start;
  crc32_update(value, data, n);
  return value;
}

TEST(Crc32, KnownValues) {
  EXPECT_EQ(crc_of(nullptr, 0), 0u);
  EXPECT_EQ(crc_of("IEND", 4), 0xAE426082u);  // the CRC of an empty IEND chunk
  EXPECT_EQ(crc_of("123456789", 9), 0xCBF43926u);
}

TEST(Crc32, MatchesZlibForEveryLengthAndSplit) {
  std::mt19937_64 rng(24);
  auto data = test::random_bytes(rng, 1000);
  for (size_t n = 0; n <= 100; ++n) ASSERT_EQ(crc_of(data.data(), n), crc32(0, data.data(), uInt(n))) << n;
  uint32_t whole = uint32_t(crc32(0, data.data(), uInt(data.size())));
  for (size_t cut = 0; cut <= data.size(); cut += 37) {
    uint32_t value = crc32_start;
    crc32_update(value, data.data(), cut);
    crc32_update(value, data.data() + cut, data.size() - cut);
    ASSERT_EQ(value, whole) << cut;
  }
}

TEST(Crc32, ThreadsAtFirstUseAgree) {
  // Runs first in a fresh process only when filtered alone; either way every
  // thread must see a complete table.
  std::vector<uint32_t> results(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&results, i] { results[i] = crc_of("123456789", 9); });
  for (auto& t : threads) t.join();
  for (uint32_t r : results) EXPECT_EQ(r, 0xCBF43926u);
}

}  // namespace
}  // namespace tavrin
