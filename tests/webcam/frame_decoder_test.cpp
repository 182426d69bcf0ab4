// Frame decoder: hand-built frames for every field, code and trace text.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/webcam/frame_builder.h"
#include "webcam/bit_reader.h"
#include "webcam/frame_decoder.h"
#include "webcam/huff_decoding.h"
#include "webcam/huffman_codes.h"

namespace tavrin {
namespace {

using test::frame_builder;
using test::trace_capture;

// DC table: eight 3-bit codes, in this order of symbols.
constexpr uint32_t dc_symbols[8] = {0, 1, 2, 3, 12, 15, 4, 5};
// AC table: eight 4-bit codes.
constexpr uint32_t ac_symbols[8] = {0x00, 0x01, 0x02, 0xF0, 0xF1, 0x0C, 0x50, 0x11};

uint32_t index_of(const uint32_t* symbols, uint32_t symbol) {
  for (uint32_t i = 0; i < 8; ++i)
    if (symbols[i] == symbol) return i;
  ADD_FAILURE() << "no code for symbol " << symbol;
  return 0;
}

frame_builder& standard_tables(frame_builder& f) {
  f.table(4, {0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 12, 15, 4, 5});
  return f.table(8, {0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                 {0x00, 0x01, 0x02, 0xF0, 0xF1, 0x0C, 0x50, 0x11});
}
frame_builder& dc(frame_builder& f, uint32_t symbol) { return f.bits(index_of(dc_symbols, symbol), 3); }
frame_builder& ac(frame_builder& f, uint32_t rs) { return f.bits(index_of(ac_symbols, rs), 4); }
// A coded block holding only its DC value (size 0..5 here).
frame_builder& dc_only_block(frame_builder& f, int32_t value) {
  uint32_t size = 0;
  while ((1 << size) <= (value < 0 ? -value : value)) ++size;
  dc(f, size);
  if (size) f.bits(uint32_t(value < 0 ? value - 1 : value), size);
  return ac(f, 0x00);
}

// A state of the given size with every coefficient set to a known pattern.
webcam_codec_state patterned_state(uint32_t width, uint32_t height, uint32_t quality) {
  webcam_codec_state state;
  EXPECT_EQ(init_webcam_codec_state(state, width, height, quality), 0);
  int16_t v = 1;
  for (auto& plane : state.planes)
    for (auto& block : plane->blocks)
      for (auto& c : block) c = v++;
  return state;
}

bool same_coefficients(const webcam_codec_state& a, const webcam_codec_state& b) {
  if (a.width != b.width || a.height != b.height || a.quality != b.quality) return false;
  for (uint32_t p = 0; p < webcam_plane_count; ++p)
    if (a.planes[p]->blocks != b.planes[p]->blocks) return false;
  return true;
}

TEST(WebcamBitReader, ReadsAcrossLinksAndZerosPastTheEnd) {
  webcam_chunk_chain chain = wrap_webcam_frame(std::vector<uint8_t>{0xAB}.data(), 1);
  chain.first->next = std::make_unique<webcam_chunk>();  // an empty link
  chain.first->next->next = std::make_unique<webcam_chunk>();
  chain.first->next->next->bytes = {0xCD, 0xEF};
  chain.first->next->next->used = 2;
  webcam_bit_reader reader;
  init_bit_reader(chain, reader);
  EXPECT_EQ(get_bits(0, reader), 0u);
  EXPECT_EQ(get_bits(4, reader), 0xAu);
  EXPECT_EQ(get_bits(8, reader), 0xBCu);
  EXPECT_EQ(get_bits(12, reader), 0xDEFu);
  EXPECT_EQ(get_bits(16, reader), 0u);
  EXPECT_EQ(get_bits(16, reader), 0u);
}

TEST(WebcamBitReader, ExtendValue) {
  struct row {
    uint32_t bits, size;
    int32_t value;
  };
  for (row r : {row{0, 0, 0}, row{0, 1, -1}, row{1, 1, 1}, row{2, 3, -5}, row{5, 3, 5},
                row{0, 11, -2047}, row{2047, 11, 2047}, row{1024, 11, 1024}})
    EXPECT_EQ(extend_value(r.bits, r.size), r.value) << r.bits << " " << r.size;
}

TEST(WebcamHuffmanDecoding, CanonicalCodeFailures) {
  huff_code codes[256];
  uint32_t count = 0;
  huff_table t;
  t.counts[2] = 17;
  EXPECT_EQ(make_canonical_codes(t, 16, 256, codes, count), webcam_counts_exceed_alphabet);
  t = huff_table{};
  t.counts[2] = 4;
  EXPECT_EQ(make_canonical_codes(t, 16, 3, codes, count), webcam_counts_exceed_alphabet);
  t = huff_table{};
  t.counts[1] = 3;
  EXPECT_EQ(make_canonical_codes(t, 16, 256, codes, count), webcam_not_a_prefix_code);
  t = huff_table{};
  t.counts[1] = 2;
  t.values[0] = 3;
  t.values[1] = 16;
  EXPECT_EQ(make_canonical_codes(t, 16, 256, codes, count), webcam_symbol_outside_alphabet);
  t.values[1] = 3;
  EXPECT_EQ(make_canonical_codes(t, 16, 256, codes, count), webcam_symbol_listed_twice);
  // The all-ones code of the longest length is allowed.
  t.values[1] = 4;
  ASSERT_EQ(make_canonical_codes(t, 16, 256, codes, count), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(codes[1].code, 1u);
  EXPECT_EQ(codes[1].length, 1u);
}

TEST(WebcamHuffmanDecoding, ShortAndLongCodes) {
  // Lengths 2, 2, 3, 9, 9, 16: codes 00, 01, 100, 101000000, 101000001,
  // then 1010000100000000.
  huff_table t;
  t.counts[2] = 2;
  t.counts[3] = 1;
  t.counts[9] = 2;
  t.counts[16] = 1;
  const uint8_t symbols[6] = {7, 3, 9, 200, 201, 255};
  for (uint32_t i = 0; i < 6; ++i) t.values[i] = symbols[i];
  huff_decoding_table d;
  ASSERT_EQ(create_huff_decoding_table(t, 256, d), 0);
  EXPECT_EQ(d.count, 6u);
  EXPECT_EQ(d.first_long, 3u);
  EXPECT_EQ(d.lookup[0xFF], huff_no_code);
  frame_builder f;
  f.bits(0b01, 2).bits(0b100, 3).bits(0b101000001, 9).bits(0b1010000100000000, 16).bits(0b00, 2);
  f.bits(0b11, 2);  // matches nothing
  webcam_chunk_chain chain = f.chain();
  webcam_bit_reader reader;
  init_bit_reader(chain, reader);
  EXPECT_EQ(decode_huff_symbol(d, reader), 3u);
  EXPECT_EQ(decode_huff_symbol(d, reader), 9u);
  EXPECT_EQ(decode_huff_symbol(d, reader), 201u);
  EXPECT_EQ(decode_huff_symbol(d, reader), 255u);
  EXPECT_EQ(decode_huff_symbol(d, reader), 7u);
  // An unknown code is symbol 0 and consumes nothing.
  EXPECT_EQ(decode_huff_symbol(d, reader), 0u);
  EXPECT_EQ(get_bits(2, reader), 0b11u);
}

TEST(WebcamFrameDecoder, WidthAndHeightZero) {
  for (uint32_t method : {0u, 1u}) {
    frame_builder f;
    f.header(0, 0, 50);
    for (int p = 0; p < 3; ++p) {
      f.bits(method, 2);
      if (method) standard_tables(f);
    }
    if (method == 0) {
      EXPECT_EQ(f.bytes().size(), 5u);
    }
    webcam_codec_state state;
    ASSERT_EQ(huff_decode_dct_image(f.chain(), state), 0);
    EXPECT_EQ(state.width, 0u);
    for (uint32_t p = 0; p < 3; ++p) EXPECT_EQ(webcam_plane_block_count(state, p), 0u);
  }
}

TEST(WebcamFrameDecoder, SizeLimits) {
  struct row {
    uint32_t width, height, quality;
    int32_t rc;
  };
  for (row r : {row{4096, 4096, 100, 0}, row{4097, 16, 50, webcam_bad_frame_header},
                row{16, 4097, 50, webcam_bad_frame_header},
                row{16, 16, 101, webcam_bad_frame_header}, row{8191, 8191, 127, webcam_bad_frame_header}}) {
    frame_builder f;
    f.header(r.width, r.height, r.quality).bits(0, 6);
    webcam_codec_state state = patterned_state(8, 8, 50);
    EXPECT_EQ(huff_decode_dct_image(f.chain(), state), r.rc) << r.width << "x" << r.height;
    if (r.rc == 0) {
      EXPECT_EQ(state.width, 4096u);
      EXPECT_EQ(webcam_plane_block_count(state, 0), 512u * 512u);
      EXPECT_EQ(webcam_plane_block_count(state, 1), 256u * 256u);
    } else {
      EXPECT_EQ(state.width, 8u);  // a refused frame leaves the state alone
    }
  }
}

TEST(WebcamFrameDecoder, ThreeMethodsZeroChangeNothing) {
  webcam_codec_state state = patterned_state(24, 16, 50);
  webcam_codec_state before = patterned_state(24, 16, 50);
  frame_builder f;
  f.header(24, 16, 50).bits(0, 6);
  ASSERT_EQ(huff_decode_dct_image(f.chain(), state), 0);
  EXPECT_TRUE(same_coefficients(state, before));
}

TEST(WebcamFrameDecoder, NewQualityStartsFromZero) {
  webcam_codec_state state = patterned_state(16, 16, 50);
  frame_builder f;
  f.header(16, 16, 60).bits(1, 2);
  standard_tables(f).bits(0, 2).bits(0, 2);
  dc(f, 15);
  dc(f, 2).bits(2, 2);  // skip 2 blocks
  dc_only_block(f, 5);
  ASSERT_EQ(huff_decode_dct_image(f.chain(), state), 0);
  EXPECT_EQ(state.quality, 60u);
  webcam_block expected{};
  for (uint32_t b : {0u, 1u, 3u}) EXPECT_EQ(state.planes[0]->blocks[b], expected);
  expected[0] = 5;
  EXPECT_EQ(state.planes[0]->blocks[2], expected);
  for (uint32_t p = 1; p < 3; ++p) EXPECT_EQ(state.planes[p]->blocks[0], webcam_block{});
}

TEST(WebcamFrameDecoder, SkipWithBitCountZeroIsABlockOfZeros) {
  for (uint32_t method : {1u, 2u}) {
    webcam_codec_state state = patterned_state(8, 8, 50);
    webcam_block stored = state.planes[0]->blocks[0];
    frame_builder f;
    f.header(8, 8, 50).bits(method, 2);
    standard_tables(f).bits(0, 4);
    dc(f, 15);
    dc(f, 0);
    ASSERT_EQ(huff_decode_dct_image(f.chain(), state), 0);
    EXPECT_EQ(state.planes[0]->blocks[0], method == 1 ? webcam_block{} : stored);
  }
}

TEST(WebcamFrameDecoder, CodedBlockValuesReplaceAndAddWithWrap) {
  frame_builder f;
  f.header(8, 8, 50).bits(1, 2);
  standard_tables(f).bits(2, 2);
  standard_tables(f).bits(0, 2);
  // Plane 0, replace: DC -5 (size 3, bits 010); AC +3 at zig-zag 1; -1 after
  // a run of 15 (zig-zag 17); end of block.
  dc(f, 3).bits(0b010, 3);
  ac(f, 0x02).bits(0b11, 2);
  ac(f, 0xF1).bits(0, 1);
  ac(f, 0x00);
  // Plane 1, delta: DC +1, AC -1 at zig-zag 1.
  dc(f, 1).bits(1, 1);
  ac(f, 0x01).bits(0, 1);
  ac(f, 0x00);
  webcam_codec_state state = patterned_state(8, 8, 50);
  state.planes[1]->blocks[0][0] = 32767;
  state.planes[1]->blocks[0][1] = -32768;
  webcam_block chroma = state.planes[1]->blocks[0];
  ASSERT_EQ(huff_decode_dct_image(f.chain(), state), 0);
  webcam_block expected{};
  expected[0] = -5;
  expected[webcam_zigzag[1]] = 3;
  expected[webcam_zigzag[17]] = -1;
  EXPECT_EQ(state.planes[0]->blocks[0], expected);
  chroma[0] = -32768;
  chroma[1] = 32767;
  EXPECT_EQ(state.planes[1]->blocks[0], chroma);
}

TEST(WebcamFrameDecoder, RunToExactlySixtyFourStoresAtPositionSixtyThree) {
  frame_builder f;
  f.header(16, 8, 50).bits(1, 2);
  standard_tables(f).bits(0, 4);
  dc(f, 0);
  for (int i = 0; i < 4; ++i) ac(f, 0xF1).bits(1, 1);  // zig-zag 16, 32, 48, 64
  dc_only_block(f, 2);                                 // the next block follows directly
  webcam_codec_state state;
  ASSERT_EQ(huff_decode_dct_image(f.chain(), state), 0);
  webcam_block expected{};
  for (uint32_t k : {16u, 32u, 48u}) expected[webcam_zigzag[k]] = 1;
  expected[63] = 1;
  EXPECT_EQ(state.planes[0]->blocks[0], expected);
  EXPECT_EQ(state.planes[0]->blocks[1][0], 2);
}

TEST(WebcamFrameDecoder, SkipRunPastTheEndEndsThePlane) {
  frame_builder f;
  f.header(16, 16, 50).bits(1, 2);
  standard_tables(f).bits(1, 2);
  standard_tables(f).bits(0, 2);
  dc(f, 15);
  dc(f, 5).bits(31, 5);  // 31 blocks, the plane has 4
  dc_only_block(f, 3);   // plane 1's only block
  webcam_codec_state state = patterned_state(16, 16, 50);
  webcam_codec_state before = patterned_state(16, 16, 50);
  ASSERT_EQ(huff_decode_dct_image(f.chain(), state), 0);
  EXPECT_EQ(state.planes[0]->blocks, before.planes[0]->blocks);
  webcam_block expected{};
  expected[0] = 3;
  EXPECT_EQ(state.planes[1]->blocks[0], expected);
}

TEST(WebcamFrameDecoder, ShortFrameReadsZeroBits) {
  // Tables and no data: every item reads as DC size 0 then end of block.
  frame_builder f;
  f.header(16, 8, 50).bits(1, 2);
  standard_tables(f).bits(0, 4);
  webcam_codec_state state = patterned_state(16, 8, 50);
  ASSERT_EQ(huff_decode_dct_image(f.chain(), state), 0);
  EXPECT_EQ(state.planes[0]->blocks[0], webcam_block{});
  EXPECT_EQ(state.planes[0]->blocks[1], webcam_block{});
}

TEST(WebcamFrameDecoder, UnknownCodesDecodeAsSymbolZero) {
  frame_builder f;
  f.header(16, 8, 50).bits(1, 2);
  f.table(4, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {1});     // DC: "0" is size 1
  f.table(8, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0x01});  // AC: "0" is 0x01
  f.bits(0, 4).bits(0xFFFF, 16);
  webcam_codec_state state = patterned_state(16, 8, 50);
  ASSERT_EQ(huff_decode_dct_image(f.chain(), state), 0);
  EXPECT_EQ(state.planes[0]->blocks[0], webcam_block{});
  EXPECT_EQ(state.planes[0]->blocks[1], webcam_block{});
}

TEST(WebcamFrameDecoder, BitCountOutsideTheDcAlphabet) {
  // Only a table of the 256-symbol alphabet can hold a bit count of 16.
  huff_table t;
  t.counts[2] = 2;
  t.values[0] = 15;
  t.values[1] = 16;
  huff_decoding_table d;
  ASSERT_EQ(create_huff_decoding_table(t, 256, d), 0);
  frame_builder f;
  f.bits(0b0001, 4);
  webcam_chunk_chain chain = f.chain();
  webcam_bit_reader reader;
  init_bit_reader(chain, reader);
  webcam_block block;
  uint32_t skip = 0;
  EXPECT_EQ(huff_decode_dct_coef(reader, block, d, d, skip), webcam_bad_skip_bit_count);
}

// A failing frame: the code, the trace line and the blocks decoded before it.
struct failing_frame {
  const char* name;
  std::function<void(frame_builder&)> build;
  int32_t rc;
  const char* trace;
};

TEST(WebcamFrameDecoder, FailuresReturnTheirCodeAndTrace) {
  auto tables_then = [](std::function<void(frame_builder&)> data) {
    return [data](frame_builder& f) {
      f.header(16, 8, 50).bits(1, 2);
      standard_tables(f).bits(0, 4);
      dc_only_block(f, 5);  // block 0 decodes before the failure
      data(f);
    };
  };
  const failing_frame rows[] = {
      {"method 3", [](frame_builder& f) { f.header(16, 8, 50).bits(0, 2).bits(3, 2); },
       webcam_bad_method, "error: huff_decode_dct_image (plane 1) : bad method\n"},
      {"dc counts",
       [](frame_builder& f) {
         f.header(16, 8, 50).bits(1, 2).table(4, {15, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {});
       },
       webcam_received_counts_too_large, "error: receive_huff_table(dc, plane 0) returned -1013\n"},
      {"ac counts",
       [](frame_builder& f) {
         f.header(16, 8, 50).bits(0, 4).bits(1, 2);
         f.table(4, {0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 12, 15, 4, 5});
         f.table(8, {255, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {});
       },
       webcam_received_counts_too_large, "error: receive_huff_table(ac, plane 2) returned -1013\n"},
      {"not a prefix code",
       [](frame_builder& f) {
         f.header(16, 8, 50).bits(1, 2).table(4, {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 2});
         f.table(8, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0}).bits(0, 4);
       },
       webcam_not_a_prefix_code, "error: create_huff_decoding_table(plane 0) returned -1004\n"},
      {"symbol twice",
       [](frame_builder& f) {
         f.header(16, 8, 50).bits(1, 2).table(4, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 1});
         f.table(8, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {7, 7}).bits(0, 4);
       },
       webcam_symbol_listed_twice, "error: create_huff_decoding_table(plane 0) returned -1006\n"},
      {"dc size 12", tables_then([](frame_builder& f) { dc(f, 12); }), webcam_bad_dc_size,
       "error: huff_decode_dct_coef (plane 0) returned -1015\n"},
      {"ac size 12", tables_then([](frame_builder& f) { ac(dc(f, 0), 0x0C); }), webcam_bad_ac_size,
       "error: huff_decode_dct_coef (plane 0) returned -1016\n"},
      {"run past 64",
       tables_then([](frame_builder& f) {
         dc(f, 0);
         for (int i = 0; i < 3; ++i) ac(f, 0xF1).bits(1, 1);  // k = 49
         ac(f, 0x01).bits(1, 1);                             // k = 50
         ac(f, 0xF1);                                        // 65
       }),
       webcam_run_past_block, "error: huff_decode_dct_coef (plane 0) returned -1017\n"},
      {"sixteen zeros past 64",
       tables_then([](frame_builder& f) {
         dc(f, 0);
         for (int i = 0; i < 4; ++i) ac(f, 0xF0);
       }),
       webcam_sixteen_zeros_past_block, "error: huff_decode_dct_coef (plane 0) returned -1018\n"},
      {"size 0 run 5", tables_then([](frame_builder& f) { ac(dc(f, 0), 0x50); }), webcam_bad_ac_symbol,
       "error: huff_decode_dct_coef (plane 0) returned -1019\n"},
  };
  for (const failing_frame& row : rows) {
    frame_builder f;
    row.build(f);
    webcam_codec_state state = patterned_state(16, 8, 50);
    webcam_block block1 = state.planes[0]->blocks[1];
    trace_capture trace;
    EXPECT_EQ(huff_decode_dct_image(f.chain(), state), row.rc) << row.name;
    EXPECT_NE(trace.text().find(row.trace), std::string::npos) << row.name << ": " << trace.text();
    EXPECT_EQ(state.planes[0]->blocks[1], block1) << row.name;
    if (std::string(row.trace).find("dct_coef") != std::string::npos) {
      webcam_block first{};
      first[0] = 5;
      EXPECT_EQ(state.planes[0]->blocks[0], first) << row.name;
    }
  }
}

}  // namespace
}  // namespace tavrin
