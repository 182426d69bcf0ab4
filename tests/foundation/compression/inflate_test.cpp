// The decoder: hand-made streams for each rule and each error, streams made
// by zlib at every level and strategy, bounded output, leftover input, and
// damaged input.
#include <gtest/gtest.h>

#include <cstring>

#include "compression_test_support.h"

namespace tavrin::test {
namespace {

// Builds streams bit by bit: fields least significant bit first, Huffman
// codes most significant bit first.
class bit_builder {
 public:
  // Bits of value above the first n are dropped. For example, field(2, 2) appends 0 and then 1,
  // the block type bits of a dynamic block.
  bit_builder& field(uint32_t value, int n) {
    for (int i = 0; i < n; ++i) put((value >> i) & 1);
    return *this;
  }
  // The loop runs from bit n - 1 down, so code(1, 5) appends four zeros and then a one, where
  // field(1, 5) would append the one first.
  bit_builder& code(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) put((value >> i) & 1);
    return *this;
  }
  // Pads with zero bits up to a byte boundary and adds nothing when already on one.
  bit_builder& align() {
    while (count_ % 8) put(0);
    return *this;
  }
  // A stored block's LEN starts on a byte boundary, so the padding has to come first: after three
  // header bits, five zero bits fill the byte before the first value of b.
  bit_builder& raw(std::initializer_list<uint8_t> b) {
    align();
    for (uint8_t x : b) field(x, 8);
    return *this;
  }
  // Fixed-code symbols.
  bit_builder& literal(int s) {
    // The four ranges are DEFLATE's fixed literal/length code. 'a' (97) becomes 0x30 + 97 = 0x91
    // in 8 bits, end of block (256) becomes 0 in 7 bits, and 285 becomes 0xC5 in 8 bits.
    if (s < 144) return code(0x30 + s, 8);
    if (s < 256) return code(0x190 + s - 144, 9);
    if (s < 280) return code(s - 256, 7);
    return code(0xC0 + s - 280, 8);
  }
  // Fixed distance codes are the symbol number itself in five bits, which lets the error cases
  // write symbols 30 and 31 too.
  bit_builder& distance(int symbol) { return code(uint32_t(symbol), 5); }
  bytes done() const { return out_; }

 private:
  // A new zero byte is appended before the first bit of each group of eight, so back() is valid
  // and the OR sets just the wanted bit. The argument must be 0 or 1; both callers mask it.
  void put(uint32_t bit) {
    if (count_ % 8 == 0) out_.push_back(0);
    out_.back() |= uint8_t(bit << (count_ % 8));
    ++count_;
  }
  bytes out_;
  size_t count_ = 0;
};

// A dynamic block header whose code-length code gives length 1 to two
// symbols (`zero_code` gets code 0, `one_code` code 1), so a stream of
// code-length symbols is written one bit each.
bit_builder dynamic_header(bool final, int hlit, int hdist, int zero_code, int one_code) {
  bit_builder b;
  b.field(final, 1).field(2, 2).field(uint32_t(hlit - 257), 5).field(uint32_t(hdist - 1), 5);
  // Sends the count in its largest form, so all nineteen code-length lengths follow and any symbol
  // can be chosen.
  b.field(19 - 4, 4);
  static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  // Codes of equal length are assigned in ascending symbol order, so zero_code must be the smaller
  // number of the two. With 1 and 18, symbol 1 gets code 0 and symbol 18 gets code 1. Passing -1
  // matches no symbol, which leaves code 1 unassigned.
  for (int i = 0; i < 19; ++i) b.field(order[i] == zero_code || order[i] == one_code ? 1 : 0, 3);
  return b;
}

// result is the expected return value of inflate_buffer; output is compared only when that value
// is 0.
struct stream_case {
  const char* name;
  bytes stream;
  int32_t result;
  bytes output;
};

TEST(Inflate, HandMadeStreams) {
  const bytes a259(259, 'a');
  // The limits follow from the field values. HLIT and HDIST fields of 31 mean 288 + 32 = 320
  // lengths, above 318. Each zero run with extra value 127 covers 11 + 127 = 138 lengths, so two
  // make 276 where 257 + 1 = 258 are expected. Length symbol 284 starts at 227, so extra 30 gives
  // 257 copies, which with the literal make 258 bytes.
  std::vector<stream_case> cases = {
      {"empty fixed block", {0x03, 0x00}, 0, {}},
      {"stored LEN 0", bit_builder().field(1, 1).field(0, 2).raw({0, 0, 0xFF, 0xFF}).done(), 0, {}},
      {"stored then fixed",
       bit_builder().field(0, 1).field(0, 2).raw({2, 0, 0xFD, 0xFF, 'h', 'i'})
           .field(1, 1).field(1, 2).literal('!').literal(256).done(), 0, {'h', 'i', '!'}},
      {"stored LEN equal to NLEN",
       bit_builder().field(1, 1).field(0, 2).raw({0x34, 0x12, 0x34, 0x12}).done(),
       inflate_bad_stored_length, {}},
      {"block type 3", {0x07}, inflate_bad_block_type, {}},
      {"one literal then 258 at distance 1",
       bit_builder().field(1, 1).field(1, 2).literal('a').literal(285).distance(0).literal(256).done(),
       0, a259},
      {"length 284 with extra 31",
       bit_builder().field(1, 1).field(1, 2).literal('a').literal(284).field(31, 5).distance(0)
           .literal(256).done(),
       inflate_bad_length_or_distance, {}},
      {"length 284 with extra 30",
       bit_builder().field(1, 1).field(1, 2).literal('a').literal(284).field(30, 5).distance(0)
           .literal(256).done(),
       0, bytes(258, 'a')},
      {"distance symbol 30",
       bit_builder().field(1, 1).field(1, 2).literal('a').literal(257).distance(30).field(0, 14)
           .literal(256).done(),
       inflate_bad_length_or_distance, {}},
      {"distance symbol 31",
       bit_builder().field(1, 1).field(1, 2).literal('a').literal(257).distance(31).field(0, 14)
           .literal(256).done(),
       inflate_bad_length_or_distance, {}},
      {"literal/length symbol 286 has no code",
       bit_builder().field(1, 1).field(1, 2).code(0xC6, 8).done(), inflate_invalid_code, {}},
      {"distance before the start of the output",
       bit_builder().field(1, 1).field(1, 2).literal('a').literal(257).distance(1).literal(256).done(),
       inflate_distance_too_far, {}},
      {"stream ends inside a block",
       bit_builder().field(1, 1).field(1, 2).literal('a').done(), compression_read_failed, {}},
      {"stream ends before any block", {}, compression_read_failed, {}},
      {"HLIT + HDIST above 318",
       bit_builder().field(1, 1).field(2, 2).field(31, 5).field(31, 5).field(0, 4).field(0, 12).done(),
       inflate_too_many_lengths, {}},
      {"repeat 16 with nothing to repeat",
       dynamic_header(true, 257, 1, 8, 16).code(1, 1).field(0, 2).done(),
       inflate_repeat_without_length, {}},
      {"zero runs past HLIT + HDIST",
       dynamic_header(true, 257, 1, 8, 18).code(1, 1).field(127, 7).code(1, 1).field(127, 7).done(),
       inflate_repeat_overrun, {}},
      {"pattern outside an incomplete code-length code",
       dynamic_header(true, 257, 1, 8, -1).code(1, 1).field(0, 16).done(), inflate_invalid_code, {}},
  };
  {
    // Three code-length codes of length 1: more than the code space holds.
    bit_builder b;
    b.field(1, 1).field(2, 2).field(0, 5).field(0, 5).field(19 - 4, 4);
    // The first three entries belong to symbols 16, 17 and 18. Two codes of one bit already fill
    // the code space, so the third cannot fit.
    for (int i = 0; i < 19; ++i) b.field(i < 3 ? 1 : 0, 3);
    cases.push_back({"oversubscribed code-length code", b.done(), inflate_oversubscribed_code, {}});
  }
  {
    // A dynamic block that codes literal 'z' and end of block with one bit
    // each and an (unused) single distance code: 'z' 'z' end.
    bit_builder b = dynamic_header(true, 257, 1, 1, 18);
    // lengths: 'z' (122) = 1, 0..121 zero, 123..255 zero, 256 = 1, distance 0 = 1.
    b.code(1, 1).field(122 - 11, 7);        // 122 zeros
    b.code(0, 1);                           // length 1 for 'z'
    b.code(1, 1).field(133 - 11, 7);        // 133 zeros (123..255)
    b.code(0, 1);                           // 256
    // The lengths now add up to 122 + 1 + 133 + 1 + 1 = 258, exactly HLIT 257 plus HDIST 1; one
    // more or fewer would shift the data bits that follow.
    b.code(0, 1);                           // distance 0
    b.code(0, 1).code(0, 1).code(1, 1);     // 'z' 'z' end ('z' < 256 takes code 0)
    cases.push_back({"dynamic block with one-bit codes", b.done(), 0, {'z', 'z'}});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vector_io io;
    io.input = &c.stream;
    EXPECT_EQ(inflate_buffer(&io, read_vector, write_vector, nullptr), c.result);
    if (c.result == 0) {
      EXPECT_TRUE(io.output == c.output);
      EXPECT_EQ(io.write_sizes.size(), 1u);  // the final, possibly empty, rest
    }
    // One input byte per read gives the same result.
    vector_io slow;
    slow.input = &c.stream;
    slow.read_piece = 1;
    // Only the return value is compared for the slow reads, so a case expecting an error must fail
    // with the same code however the input is split.
    EXPECT_EQ(inflate_buffer(&slow, read_vector, write_vector, nullptr), c.result);
  }
}

TEST(Inflate, DecodesZlibStreamsOfEveryLevelAndStrategy) {
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  // The inputs include the empty one, a single byte, and several longer than the 32768-byte
  // window, so matches and output have to carry on across it.
  std::vector<bytes> inputs = {bytes{}, bytes{42}, text_of(1000, 1), text_of(150000, 2),
                               binary_of(100000, 3), random_bytes_of(70000, 4), bytes(70000, 0)};
  for (size_t i = 0; i < inputs.size(); ++i) {
    for (int strategy : strategies) {
      for (int level = 0; level <= 9; ++level) {
        SCOPED_TRACE(testing::Message() << "input " << i << " strategy " << strategy << " level " << level);
        bytes packed = zlib_deflate(inputs[i], level, strategy);
        bytes out;
        ASSERT_EQ(our_inflate(packed, out), 0);
        ASSERT_TRUE(out == inputs[i]);
      }
    }
  }
}

TEST(Inflate, WritesFullPiecesThenTheRest) {
  bytes input = text_of(100000, 9);
  bytes packed = zlib_deflate(input, 6);
  vector_io io;
  io.input = &packed;
  ASSERT_EQ(inflate_buffer(&io, read_vector, write_vector, nullptr), 0);
  // 100000 bytes make three full pieces, 98304 bytes, and a last one of 1696.
  EXPECT_EQ(io.write_sizes, (std::vector<int32_t>{32768, 32768, 32768, 100000 - 3 * 32768}));
}

TEST(Inflate, OutputIsBoundedByTheMemoryStream) {
  bytes input = text_of(50000, 5);
  bytes packed = our_deflate(input);
  struct bound_case {
    bool growable;
    int32_t capacity, limit, result;
  };
  // The output is 50000 bytes. The fixed buffer is tried at the exact size, one byte short and
  // empty; the growable one with a limit above the size and one byte below it.
  const bound_case cases[] = {
      {false, 50000, 0, 0},
      {false, 49999, 0, compression_write_refused},
      {false, 0, 0, compression_write_refused},
      {true, 4096, 65536, 0},
      {true, 4096, 49999, compression_write_refused},
  };
  for (const auto& c : cases) {
    // The extra byte keeps the vector from being empty at capacity 0, so data() still points at
    // real storage.
    bytes fixed(size_t(c.capacity) + 1);
    memory_stream s;
    s.input = packed.data();
    s.input_length = int32_t(packed.size());
    s.growable = c.growable;
    s.output_limit = c.limit;
    if (c.growable) {
      // The growable buffer comes from malloc and is given up through release_memory_stream_output
      // at the end of the pass; the fixed one stays with its vector and must not be released.
      s.output = static_cast<uint8_t*>(std::malloc(size_t(c.capacity)));
    } else {
      s.output = fixed.data();
    }
    s.output_capacity = c.capacity;
    EXPECT_EQ(inflate_buffer(&s, read_memory_stream, write_memory_stream, nullptr), c.result);
    // Checked after refusals as well: a refused write must not have moved the position past the
    // bound.
    EXPECT_LE(s.output_position, c.growable ? c.limit : c.capacity);
    if (c.result == 0) {
      EXPECT_EQ(0, std::memcmp(s.output, input.data(), input.size()));
      if (c.growable) {
        EXPECT_EQ(s.output_capacity, 65536);  // 4096 doubled four times
      }
    }
    if (c.growable) release_memory_stream_output(s);
  }
}

TEST(Inflate, UnusedInputIsHandedBackAsLeftover) {
  bytes input = text_of(3000, 8);
  for (int level : {0, 1, 9}) {
    bytes packed = zlib_deflate(input, level);
    const size_t stream_size = packed.size();
    for (uint8_t x : {uint8_t(0xAB), uint8_t(0xCD), uint8_t(0xEF)}) packed.push_back(x);
    // The 0x55 fill differs from the bytes looked for below, so an area left unwritten cannot
    // pass.
    std::vector<uint8_t> leftover(inflate_leftover_size, 0x55);
    vector_io io;
    io.input = &packed;
    ASSERT_EQ(inflate_buffer(&io, read_vector, write_vector, leftover.data()), 0);
    EXPECT_TRUE(io.output == input);
    // The first four bytes hold the unused count, low byte first, here 3. The unused bytes
    // themselves start at index 4.
    ASSERT_EQ(get_u32le(leftover.data()), packed.size() - stream_size) << level;
    EXPECT_EQ(leftover[4], 0xAB);
    EXPECT_EQ(leftover[6], 0xEF);
  }
}

TEST(Inflate, EveryTruncationFailsAndNoDamageCrashes) {
  bytes input = text_of(4000, 10);
  for (bytes packed : {our_deflate(input), zlib_deflate(input, 9), zlib_deflate(input, 1, Z_FIXED)}) {
    // Runs from the empty prefix to one byte short of the whole; each must report a failed read,
    // not success or another error.
    for (size_t cut = 0; cut < packed.size(); ++cut) {
      bytes prefix(packed.begin(), packed.begin() + ptrdiff_t(cut)), out;
      ASSERT_EQ(our_inflate(prefix, out), compression_read_failed) << cut;
    }
    // Flipped bits: never a crash; when zlib accepts the damaged stream we
    // give the same bytes.
    std::mt19937 rng(77);
    for (int trial = 0; trial < 2000; ++trial) {
      bytes damaged = packed;
      // One to three flips. Two may hit the same bit and cancel out, which is harmless because the
      // intact stream also passes the check below.
      for (int flips = 1 + int(rng() % 3); flips > 0; --flips)
        damaged[rng() % damaged.size()] ^= uint8_t(1u << (rng() % 8));
      bytes ours, theirs;
      int32_t rc = our_inflate(damaged, ours, 1 << 20);
      // Bytes are compared only when both decoders accept; a stream that just one of them accepts
      // does not fail the test.
      if (zlib_inflate(damaged, theirs, 1 << 20) == 0 && rc == 0) {
        ASSERT_TRUE(ours == theirs);
      }
    }
  }
}

}  // namespace
}  // namespace tavrin::test
