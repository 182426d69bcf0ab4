// The compressor with a limit on its output: a stream that fits comes out
// byte for byte as without the limit; one that does not fit stops with
// compression_output_full, whatever the data, size and limit.
#include <gtest/gtest.h>

#include <random>

#include "compression_test_support.h"

namespace tavrin::test {
namespace {

// Inputs where the block type is a close call: short runs, a few symbols,
// random bytes, text, and mixtures, from 1 byte to past one window.
bytes generated_input(uint32_t seed) {
  std::mt19937 random(seed);
  static const size_t sizes[] = {1, 2, 4, 13, 52, 100, 512, 1011, 2048, 5000, 40000, 70000};
  size_t n = sizes[random() % (sizeof sizes / sizeof *sizes)];
  switch (random() % 5) {
    case 0: return random_bytes_of(n, seed);
    case 1: return text_of(n, seed);
    case 2: return binary_of(n, seed);
    case 3: {
      bytes b(n);
      uint32_t alphabet = 1 + random() % 40;
      for (uint8_t& v : b) v = uint8_t(random() % alphabet);
      return b;
    }
    default: {
      bytes b = random_bytes_of(n, seed);
      for (size_t i = 0; i < n; ++i)
        if (random() % 3 == 0) b[i] = 0;
      return b;
    }
  }
}

TEST(DeflateWithin, FitsGivesTheSameBytesAndOtherwiseStopsAsFull) {
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    bytes input = generated_input(seed);
    bytes full = our_deflate(input);
    // Limits around the stream's own length and around the input's, where
    // the transport puts them.
    const uint64_t limits[] = {0,
                               1,
                               full.size() - 1,
                               full.size(),
                               full.size() + 1,
                               input.size() > 0 ? input.size() - 1 : 0,
                               input.size(),
                               input.size() + 1};
    for (uint64_t limit : limits) {
      bytes out;
      int32_t rc = deflate_within(input, limit, out);
      if (full.size() <= limit) {
        ASSERT_EQ(rc, 0) << "seed " << seed << " limit " << limit;
        ASSERT_TRUE(out == full) << "seed " << seed << " limit " << limit;
      } else {
        ASSERT_EQ(rc, compression_output_full) << "seed " << seed << " limit " << limit;
      }
    }
  }
}

// The point of the limit: incompressible data stops before the whole of a
// large input has been written out.
TEST(DeflateWithin, IncompressibleDataStopsEarly) {
  bytes input = random_bytes_of(200000, 7);
  bytes out;
  EXPECT_EQ(deflate_within(input, input.size(), out), compression_output_full);
  bytes small = random_bytes_of(512, 8);
  EXPECT_EQ(deflate_within(small, small.size(), out), compression_output_full);
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace tavrin::test
