// Small inputs are searched through chains of their own positions, longer
// ones through chains of the window's positions, instead of the rings: the
// searches must give the same bytes, with and without an output limit,
// whatever was compressed before on the thread.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "compression_test_support.h"

namespace tavrin::test {
namespace {

bytes small_input(uint32_t kind, size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  switch (kind) {
    case 0: return random_bytes_of(n, seed);
    case 1: return text_of(n, seed);
    case 2: return binary_of(n, seed);
    case 3: {  // a few symbols: many candidates of one hash, long chains
      bytes b(n);
      for (uint8_t& v : b) v = uint8_t(random() % 3);
      return b;
    }
    case 4: {  // a position update: small numbers in 32-bit fields
      bytes b(n, 0);
      for (size_t i = 0; i < n; i += 4) b[i] = uint8_t(random() % 32);
      return b;
    }
    default: {  // one byte repeated, then a tail of random bytes
      bytes b(n, 'a');
      for (size_t i = n / 2; i < n; ++i) b[i] = uint8_t(random());
      return b;
    }
  }
}

// The bytes of every call, in order: the plain stream, then the limited
// calls around the stream's length and the input's (the transport's limit).
bytes all_outputs(const std::vector<bytes>& inputs) {
  bytes all;
  for (const bytes& input : inputs) {
    bytes full = our_deflate(input, input.size() % 3 == 0 ? 1000 : 32768);
    all.insert(all.end(), full.begin(), full.end());
    const uint64_t limits[] = {full.size() - 1, full.size(), input.size()};
    for (uint64_t limit : limits) {
      bytes out;
      int32_t rc = deflate_within(input, limit, out);
      all.push_back(uint8_t(-rc));
      all.insert(all.end(), out.begin(), out.end());
    }
  }
  return all;
}

TEST(DeflateSmallInput, ChainsGiveTheBytesOfTheRings) {
  static const size_t sizes[] = {0,    1,    2,    3,    4,    13,    52,    100,   255,
                                 256,  257,  512,  1000, 1011, 2048,  4096,  5000,  8191,
                                 8192, 9000, 12000, 16383, 16384, 16385, 20000};
  std::vector<bytes> inputs;
  for (size_t n : sizes)
    for (uint32_t kind = 0; kind < 6; ++kind)
      for (uint32_t seed = 1; seed <= (n <= 1011 ? 6u : 2u); ++seed)
        inputs.push_back(small_input(kind, n, uint32_t(n) * 31 + kind * 7 + seed));
  // A large input between small ones: the rings it fills are no candidates
  // of the small inputs after it, nor theirs of the next large one.
  inputs.insert(inputs.begin() + ptrdiff_t(inputs.size() / 2), text_of(100000, 3));
  inputs.push_back(binary_of(70000, 4));
  inputs.push_back(random_bytes_of(1 << 20, 5));  // the transport's largest random job

  set_deflate_small_input_chains(false);
  const bytes rings = all_outputs(inputs);
  set_deflate_small_input_chains(true);
  const bytes chains = all_outputs(inputs);
  ASSERT_EQ(rings.size(), chains.size());
  EXPECT_TRUE(rings == chains);

  // Each input alone, on a fresh order, gives its bytes again.
  for (size_t i = 0; i < inputs.size(); i += 17) {
    set_deflate_small_input_chains(false);
    bytes a = our_deflate(inputs[i]);
    set_deflate_small_input_chains(true);
    EXPECT_TRUE(a == our_deflate(inputs[i])) << "input " << i;
    bytes back;
    ASSERT_EQ(our_inflate(a, back), 0);
    EXPECT_TRUE(back == inputs[i]);
  }
}

// Random bytes with short copies placed around every 32 KiB of input, from
// distances on both sides of the search's reach (32512).
bytes random_with_copies(size_t n, uint32_t seed) {
  bytes b = random_bytes_of(n, seed);
  static const size_t distances[] = {1, 3, 258, 32511, 32512, 32513, 32767, 32768, 32769};
  static const size_t lengths[] = {3, 4, 5, 9, 40};
  size_t k = 0;
  for (size_t mark = 32768; mark + 64 < n; mark += 32768)
    for (ptrdiff_t shift = -3; shift <= 3; ++shift, ++k) {
      const size_t at = size_t(ptrdiff_t(mark) + shift * 7);
      const size_t distance = distances[k % 9], length = lengths[k % 5];
      if (distance > at) continue;
      for (size_t i = 0; i < length && at + i < n; ++i) b[at + i] = b[at + i - distance];
    }
  return b;
}

// Kinds of data one after another, so that a long input switches between
// stretches that repeat and stretches that do not.
bytes mixed_stretches(uint32_t seed) {
  bytes b;
  auto add = [&b](const bytes& part) { b.insert(b.end(), part.begin(), part.end()); };
  add(random_bytes_of(200000, seed));
  add(text_of(100000, seed + 1));
  add(random_with_copies(200000, seed + 2));
  add(small_input(3, 50000, seed + 3));
  add(random_bytes_of(150000, seed + 4));
  add(binary_of(60000, seed + 5));
  add(random_bytes_of(100000, seed + 6));
  return b;
}

// Longer inputs are searched through the window's chains instead of the
// rings: the same bytes, across block ends and window slides, with and
// without an output limit, with small inputs between them on the thread.
TEST(DeflateWindowChains, ChainsGiveTheBytesOfTheRings) {
  static const size_t sizes[] = {16385, 20000, 32767, 32768, 32769, 40000,
                                 65280, 65281, 65536, 70000, 98304, 200000};
  std::vector<bytes> inputs;
  for (size_t n : sizes)
    for (uint32_t kind = 0; kind < 6; ++kind) {
      inputs.push_back(small_input(kind, n, uint32_t(n) * 17 + kind));
      inputs.push_back(small_input(kind, 52 + kind, kind));  // a small one between
    }
  inputs.push_back(text_of(300000, 6));
  inputs.push_back(small_input(3, 300000, 7));  // full chains everywhere
  inputs.push_back(binary_of(150000, 8));
  inputs.push_back(random_bytes_of(1 << 20, 9));
  inputs.push_back(random_with_copies(400000, 10));
  inputs.push_back(random_with_copies(1 << 20, 11));
  inputs.push_back(mixed_stretches(12));

  set_deflate_window_chains(false);
  const bytes rings = all_outputs(inputs);
  // A thread whose working state is new: its first call through the rings
  // finds them cleared (they are, by that call).
  bytes first_on_thread[2];
  std::thread([&] {
    first_on_thread[0] = our_deflate(inputs.back());
    first_on_thread[1] = our_deflate(inputs.front());
  }).join();
  set_deflate_window_chains(true);
  EXPECT_TRUE(first_on_thread[0] == our_deflate(inputs.back()));
  EXPECT_TRUE(first_on_thread[1] == our_deflate(inputs.front()));
  const bytes chains = all_outputs(inputs);
  ASSERT_EQ(rings.size(), chains.size());
  EXPECT_TRUE(rings == chains);
  for (size_t i = 0; i < inputs.size(); i += 11) {
    bytes a = our_deflate(inputs[i]), back;
    ASSERT_EQ(our_inflate(a, back), 0);
    EXPECT_TRUE(back == inputs[i]) << "input " << i;
  }
}

// Random bytes with short copies where the filter of the window's chains
// must see them: at and beside the start of every 32 KiB of input and the
// filter's first check (4096 bytes in), from distances on both sides of
// the reach and of the 32 KiB periods, and scattered between; few enough
// that the filter stays in use.
bytes random_with_edge_copies(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  bytes b = random_bytes_of(n, seed);
  static const size_t distances[] = {1,     2,     3,     7,     4095,  4096,  4097,
                                     32511, 32512, 32513, 32767, 32768, 32769, 40000};
  auto copy = [&b, n](size_t at, size_t distance, size_t length) {
    if (distance > at) return;
    for (size_t i = 0; i < length && at + i < n; ++i) b[at + i] = b[at + i - distance];
  };
  std::vector<size_t> marks = {3, 100, 4093, 4094, 4095, 4096, 4097, 8192};
  for (size_t mark = 32768; mark < n; mark += 32768) marks.push_back(mark);
  for (size_t mark : marks)
    for (ptrdiff_t shift = -3; shift <= 3; shift += 3) {
      if (ptrdiff_t(mark) + shift < 0) continue;
      copy(size_t(ptrdiff_t(mark) + shift), distances[random() % 14], 3 + random() % 4);
    }
  for (size_t at = 0; at < n; at += 500 + random() % 1500)
    copy(at, random() % 2 == 0 ? distances[random() % 14] : 1 + random() % 33000,
         3 + random() % 6);
  return b;
}

// The filter of the window's chains is kept from the first position and
// given up when searches find matches: data that repeats before data that
// does not (and after it) must switch without changing a byte.
TEST(DeflateWindowChains, FilterGivesTheBytesOfTheRings) {
  std::vector<bytes> inputs;
  auto joined = [](std::initializer_list<bytes> parts) {
    bytes b;
    for (const bytes& part : parts) b.insert(b.end(), part.begin(), part.end());
    return b;
  };
  inputs.push_back(random_with_edge_copies(1 << 20, 21));  // the transport's largest job
  inputs.push_back(random_with_edge_copies(300000, 22));
  inputs.push_back(random_with_edge_copies(20000, 23));
  inputs.push_back(random_with_edge_copies(65281, 24));
  for (size_t prefix : {size_t(100), size_t(4095), size_t(4097), size_t(5000), size_t(40000)})
    inputs.push_back(joined({text_of(prefix, uint32_t(prefix)),
                             random_with_edge_copies(200000, uint32_t(prefix) + 1)}));
  inputs.push_back(joined({random_with_edge_copies(100000, 31), text_of(50000, 32),
                           random_with_edge_copies(130000, 33), binary_of(3000, 34),
                           random_with_edge_copies(100000, 35)}));
  // Text whose copies come back from a stretch of random bytes.
  const bytes words = text_of(30000, 36);
  inputs.push_back(joined({words, random_bytes_of(33000, 37), words, random_bytes_of(70000, 38)}));

  set_deflate_window_chains(false);
  const bytes rings = all_outputs(inputs);
  set_deflate_window_chains(true);
  const bytes chains = all_outputs(inputs);
  ASSERT_EQ(rings.size(), chains.size());
  EXPECT_TRUE(rings == chains);
  for (const bytes& input : inputs) {
    bytes a = our_deflate(input), back;
    ASSERT_EQ(our_inflate(a, back), 0);
    EXPECT_TRUE(back == input);
    ASSERT_EQ(zlib_inflate(a, back), 0);
    EXPECT_TRUE(back == input);
  }
}

// A transport job as the benchmark makes them: a position update or a line
// of words.
bytes job_like(bool move, size_t n, uint32_t seed) {
  bytes b(n, 0);
  uint32_t x = seed;
  auto next = [&] { return x = x * 1103515245u + 12345u; };
  if (move) {
    for (size_t i = 0; i < n; i += 4) b[i] = uint8_t(next() >> 27);
    return b;
  }
  static const char* const words[] = {"the ",   "avatar ", "walks ",   "into ", "a ",    "domain ",
                                      "where ", "objects ", "move ", "and ",  "chat "};
  size_t i = 0;
  while (i < n) {
    const char* w = words[(next() >> 20) % 11];
    for (; *w && i < n; ++w) b[i++] = uint8_t(*w);
  }
  return b;
}

// A block whose floor already loses to the stored or fixed size is written
// without building its dynamic code: the choice and bytes must be those of
// the full estimate.
TEST(DeflateSmallInput, DynamicFloorGivesTheBytesOfTheFullEstimate) {
  std::vector<bytes> inputs;
  for (size_t n = 1; n <= 200; ++n) {
    for (uint32_t kind = 0; kind < 6; ++kind)
      for (uint32_t seed = 1; seed <= 3; ++seed) inputs.push_back(small_input(kind, n, uint32_t(n) * 53 + kind * 11 + seed));
    inputs.push_back(job_like(true, n, uint32_t(n)));
    inputs.push_back(job_like(false, n, uint32_t(n)));
  }
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    inputs.push_back(job_like(true, 52, seed));
    inputs.push_back(job_like(false, 52, seed));
    inputs.push_back(job_like(seed % 2 == 0, 512, seed));
  }
  static const size_t sizes[] = {255, 256, 257, 300, 512, 700, 1000, 2048, 4096, 8192, 16385, 40000, 70000};
  for (size_t n : sizes)
    for (uint32_t kind = 0; kind < 6; ++kind) inputs.push_back(small_input(kind, n, uint32_t(n) + kind));
  inputs.push_back(text_of(100000, 9));

  set_deflate_dynamic_floor(false);
  const bytes full = all_outputs(inputs);
  set_deflate_dynamic_floor(true);
  const bytes floored = all_outputs(inputs);
  ASSERT_EQ(full.size(), floored.size());
  EXPECT_TRUE(full == floored);
}

}  // namespace
}  // namespace tavrin::test
