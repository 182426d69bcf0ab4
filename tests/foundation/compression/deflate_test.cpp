// The compressor: exact shape of its output where it is fixed (empty input,
// block cuts, stored blocks, distances), round trips through our decoder and
// zlib's, Huffman code lengths, and callback failures.
#include <gtest/gtest.h>

#include <algorithm>

#include "compression_test_support.h"
#include "reference_parse.h"
#include "stream_walker.h"

namespace tavrin::test {
namespace {

TEST(Deflate, EmptyInputIsOneFixedEndOfBlock) {
  bytes empty;
  vector_io io;
  io.input = &empty;
  ASSERT_EQ(deflate_compress(&io, read_vector, write_vector), 0);
  EXPECT_EQ(io.output, (bytes{0x03, 0x00}));
  EXPECT_EQ(io.write_sizes, (std::vector<int32_t>{2}));
}

enum class kind { text, binary, random, zeros, period_32768 };

bytes sample(kind k, size_t n, uint32_t seed) {
  switch (k) {
    case kind::text: return text_of(n, seed);
    case kind::binary: return binary_of(n, seed);
    case kind::random: return random_bytes_of(n, seed);
    case kind::zeros: return bytes(n, 0);
    case kind::period_32768: {
      bytes period = random_bytes_of(32768, seed);
      bytes b(n);
      for (size_t i = 0; i < n; ++i) b[i] = period[i % 32768];
      return b;
    }
  }
  return {};
}

// Every size where a block boundary or the window edge falls, every kind of
// data: zlib and our decoder give the input back, no distance exceeds 32512,
// only the last block is final, and output leaves in 32768-byte pieces.
TEST(Deflate, RoundTripsAtBlockBoundaries) {
  const size_t sizes[] = {1, 2, 3, 4, 257, 258, 259, 32511, 32512, 32513, 32767, 32768, 32769,
                          65279, 65280, 65281, 65535, 65536, 65537, 98304, 131072, 200003};
  const kind kinds[] = {kind::text, kind::binary, kind::random, kind::zeros, kind::period_32768};
  uint32_t seed = 1;
  for (kind k : kinds) {
    for (size_t n : sizes) {
      SCOPED_TRACE(testing::Message() << "kind " << int(k) << " size " << n);
      bytes input = sample(k, n, seed++);
      vector_io io;
      io.input = &input;
      ASSERT_EQ(deflate_compress(&io, read_vector, write_vector), 0);
      const bytes& packed = io.output;
      for (size_t i = 0; i + 1 < io.write_sizes.size(); ++i) ASSERT_EQ(io.write_sizes[i], 32768);
      ASSERT_GT(io.write_sizes.back(), 0);

      bytes by_zlib, by_us;
      ASSERT_EQ(zlib_inflate(packed, by_zlib, n + 16), 0);
      ASSERT_TRUE(by_zlib == input);
      ASSERT_EQ(our_inflate(packed, by_us), 0);
      ASSERT_TRUE(by_us == input);

      auto blocks = stream_walker(packed).walk();
      uint64_t covered = 0;
      for (size_t b = 0; b < blocks.size(); ++b) {
        ASSERT_EQ(blocks[b].final, b + 1 == blocks.size());
        for (auto& s : blocks[b].symbols) ASSERT_LE(s.distance, 32512u);
        covered += blocks[b].bytes;
      }
      ASSERT_EQ(covered, n);
    }
  }
}

// The optimised search chooses exactly the symbols of the plain restatement
// (literals stay literals in stored blocks too: the walker sees only bytes
// there, so stored blocks are compared by their size).
TEST(Deflate, ChoosesTheSymbolsOfThePlainSearch) {
  const std::pair<kind, size_t> inputs[] = {
      {kind::text, 200000}, {kind::binary, 150000}, {kind::zeros, 70000},
      {kind::period_32768, 100000}, {kind::text, 65536}, {kind::random, 40000}};
  uint32_t seed = 100;
  for (const auto& [k, n] : inputs) {
    SCOPED_TRACE(testing::Message() << "kind " << int(k) << " size " << n);
    bytes input = sample(k, n, seed++);
    auto expected = reference_parse(input);
    auto blocks = stream_walker(our_deflate(input)).walk();
    ASSERT_EQ(blocks.size(), expected.size());
    for (size_t b = 0; b < blocks.size(); ++b) {
      uint32_t expected_bytes = 0;
      for (const auto& s : expected[b].symbols) expected_bytes += s.length;
      ASSERT_EQ(blocks[b].bytes, expected_bytes) << "block " << b;
      if (blocks[b].type == 0) continue;
      ASSERT_EQ(blocks[b].symbols.size(), expected[b].symbols.size()) << "block " << b;
      for (size_t i = 0; i < blocks[b].symbols.size(); ++i) {
        ASSERT_EQ(blocks[b].symbols[i].length, expected[b].symbols[i].length) << b << ":" << i;
        ASSERT_EQ(blocks[b].symbols[i].distance, expected[b].symbols[i].distance) << b << ":" << i;
      }
    }
  }
}

TEST(Deflate, RepeatedByteIsOneLiteralThenLongestMatchesAtDistanceOne) {
  bytes input(100000, 'x');
  auto blocks = stream_walker(our_deflate(input)).walk();
  ASSERT_GE(blocks.size(), 2u);
  ASSERT_EQ(blocks[0].symbols[0].length, 1u);
  uint64_t total = 1;
  for (size_t b = 0; b < blocks.size(); ++b) {
    EXPECT_EQ(blocks[b].final, b + 1 == blocks.size());
    for (size_t i = (b == 0 ? 1 : 0); i < blocks[b].symbols.size(); ++i) {
      const auto& s = blocks[b].symbols[i];
      // The hash of the window's last position reads the zero bytes past
      // its end, so a block's first match may find its source one byte further.
      if (i == 0) {
        ASSERT_LE(s.distance, 2u);
      } else {
        ASSERT_EQ(s.distance, 1u);
      }
      bool last = b + 1 == blocks.size() && i + 1 == blocks[b].symbols.size();
      if (!last) {
        ASSERT_EQ(s.length, 258u);
      }
      total += s.length;
    }
  }
  EXPECT_EQ(total, 100000u);
}

TEST(Deflate, BlocksAreCutAfter32512BytesOfAWindow) {
  struct cut_case {
    kind k;
    size_t size;
  };
  const cut_case cases[] = {{kind::text, 32768}, {kind::random, 32768}, {kind::zeros, 32768},
                            {kind::text, 65536}, {kind::random, 100000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << int(c.k) << " size " << c.size);
    bytes input = sample(c.k, c.size, 7);
    auto blocks = stream_walker(our_deflate(input)).walk();
    uint64_t start = 0;
    for (size_t b = 0; b + 1 < blocks.size(); ++b) {
      uint64_t end = start + blocks[b].bytes;
      // Block b ends at the first position at or beyond 32512 + 32768 * b.
      uint64_t cut = 32512 + 32768 * uint64_t(b);
      ASSERT_GE(end, cut);
      ASSERT_LE(end, cut + 257);
      start = end;
    }
    if (c.size == 32768) {
      ASSERT_EQ(blocks.size(), 2u);
    }
  }
}

TEST(Deflate, IncompressibleInputGoesIntoStoredBlocks) {
  bytes input = random_bytes_of(150000, 3);
  auto blocks = stream_walker(our_deflate(input)).walk();
  ASSERT_GE(blocks.size(), 4u);
  EXPECT_GE(blocks[0].bytes, 32512u);
  for (const auto& b : blocks) {
    ASSERT_EQ(b.type, 0);
    ASSERT_EQ(b.stored_len, b.bytes);
    ASSERT_EQ(b.stored_nlen, (~b.stored_len) & 0xFFFF);
    ASSERT_LE(b.bytes, 32768u + 257u);
  }
}

TEST(Deflate, SameInputSameOutputWhateverCameBeforeAndHowItIsRead) {
  bytes a = text_of(70000, 11), b = random_bytes_of(40000, 12), small = text_of(37, 13);
  bytes first_a = our_deflate(a), first_small = our_deflate(small);
  our_deflate(b);
  EXPECT_TRUE(our_deflate(a) == first_a);
  EXPECT_TRUE(our_deflate(small) == first_small);
  for (size_t piece : {size_t(1), size_t(1000), size_t(32767)})
    EXPECT_TRUE(our_deflate(a, piece) == first_a) << piece;
}

TEST(Deflate, OutputIsNotLargerThanZlibFastest) {
  for (kind k : {kind::text, kind::binary}) {
    bytes input = sample(k, 300000, 21);
    EXPECT_LE(our_deflate(input).size(), zlib_deflate(input, 1).size()) << int(k);
  }
}

struct failing_io {
  bytes input;
  size_t position = 0;
  int32_t read_result = 0;   // nonzero: returned by the first read
  int32_t write_short = 0;   // accept this many bytes fewer
};

int32_t failing_read(void* c, int32_t maximum, uint8_t* buffer) {
  auto& io = *static_cast<failing_io*>(c);
  if (io.read_result != 0) return io.read_result == 1 ? maximum + 1 : io.read_result;
  size_t n = std::min(io.input.size() - io.position, size_t(maximum));
  std::copy_n(io.input.begin() + ptrdiff_t(io.position), n, buffer);
  io.position += n;
  return int32_t(n);
}

int32_t failing_write(void* c, int32_t count, const uint8_t*) {
  return count - static_cast<failing_io*>(c)->write_short;
}

TEST(Deflate, CallbackFailuresAreReported) {
  struct failure_case {
    int32_t read_result, write_short, expected;
  };
  const failure_case cases[] = {
      {-1, 0, compression_read_failed},  // read error
      {1, 0, compression_read_failed},   // more than asked
      {0, 1, compression_write_refused}, // one byte short
  };
  for (const auto& c : cases) {
    failing_io io;
    io.input = text_of(100000, 5);
    io.read_result = c.read_result;
    io.write_short = c.write_short;
    EXPECT_EQ(deflate_compress(&io, failing_read, failing_write), c.expected);
  }
}

int kraft_sum_scaled(const uint8_t* length, int n) {  // sum of 2^(15 - length)
  int sum = 0;
  for (int i = 0; i < n; ++i)
    if (length[i]) sum += 1 << (15 - length[i]);
  return sum;
}

TEST(HuffmanCodeLengths, FewUsedSymbolsStillGetTwoCodesOfLengthOne) {
  struct case_row {
    std::vector<int32_t> frequency;
    std::vector<int> used;  // symbols that must have a code
  };
  const case_row rows[] = {{{0, 0, 0, 0, 0}, {}}, {{0, 0, 9, 0, 0}, {2}}, {{5, 0, 0, 0, 0}, {0}},
                           {{0, 0, 0, 0, 1}, {4}}};
  for (const auto& r : rows) {
    int n = int(r.frequency.size());
    uint8_t length[8];
    uint16_t code[8];
    huffman_code_lengths(n, r.frequency.data(), 15, length, code);
    int coded = 0;
    for (int i = 0; i < n; ++i) {
      ASSERT_LE(length[i], 1);
      coded += length[i];
    }
    EXPECT_EQ(coded, 2);
    for (int s : r.used) EXPECT_EQ(length[s], 1);
  }
}

TEST(HuffmanCodeLengths, DeepTreesAreLimitedAndStayComplete) {
  // Fibonacci frequencies make the deepest possible trees.
  struct limit_case {
    int n, limit;
  };
  for (auto c : {limit_case{19, 7}, limit_case{30, 15}, limit_case{286, 15}}) {
    std::vector<int32_t> frequency(size_t(c.n), 0);
    int32_t a = 1, b = 1;
    for (int i = 0; i < c.n && i < 40; ++i) {
      frequency[size_t(i)] = a;
      int32_t t = a + b;
      a = b;
      b = t > 100000000 ? 100000000 : t;
    }
    std::vector<uint8_t> length(size_t(c.n));
    std::vector<uint16_t> code(size_t(c.n));
    huffman_code_lengths(c.n, frequency.data(), c.limit, length.data(), code.data());
    int deepest = *std::max_element(length.begin(), length.end());
    EXPECT_LE(deepest, c.limit);
    EXPECT_EQ(kraft_sum_scaled(length.data(), c.n), 1 << 15);
    for (int i = 0; i + 1 < c.n; ++i) {  // a more frequent symbol never gets a longer code
      if (frequency[size_t(i)] < frequency[size_t(i + 1)] && length[size_t(i + 1)]) {
        EXPECT_GE(length[size_t(i)], length[size_t(i + 1)]);
      }
    }
  }
}

}  // namespace
}  // namespace tavrin::test
