// Frame encoder: block maps, tables, the bit writer and whole frames decoded
// again, including a long sequence of moving pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tests/webcam/frame_builder.h"
#include "webcam/block_map.h"
#include "webcam/frame_decoder.h"
#include "webcam/frame_encoder.h"
#include "webcam/huff_statistics.h"
#include "webcam/huffman_codes.h"
#include "webcam/picture_planes.h"
#include "webcam/quantization.h"
#include "webcam/zigzag_scan.h"

namespace tavrin {
namespace {

using test::trace_capture;

// Synthetic video: a slowly drifting gradient, a moving square and a moving
// disc, with a little fixed-pattern texture.
rgba_image moving_picture(uint32_t width, uint32_t height, int32_t t) {
  // The pixel loops do not run for an empty picture, so the divisions by width and height never
  // see a zero. The restart test relies on this with its 0 x 0 step.
  rgba_image image;
  image.width = width;
  image.height = height;
  image.pixels.resize(size_t(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* px = &image.pixels[4 * (size_t(y) * width + x)];
      int32_t r = int32_t(x * 200 / width) + t / 4, g = int32_t(y * 180 / height) + 30,
              b = 90 + int32_t((x * 7 + y * 13) % 17);
      // The left edge of the square wraps, the square itself does not. At width 160 and t = 54 it
      // is 162 % 160 = 2, and near the right border the square is cut off.
      int32_t sx = (t * 3) % int32_t(width), sy = height / 4;
      if (int32_t(x) >= sx && int32_t(x) < sx + 20 && int32_t(y) >= int32_t(sy) &&
          int32_t(y) < int32_t(sy) + 20) {
        r = 240;
        g = 220;
        b = 20;
      }
      // The centre swings up to 30 pixels sideways and 20 up and down, at two different rates, so
      // the path does not repeat quickly. The radius is 12, tested as 144 to avoid a square root.
      // The disc is drawn after the square and covers it where they meet.
      double dx = double(x) - (width / 2.0 + 30 * std::sin(t * 0.1));
      double dy = double(y) - (height / 2.0 + 20 * std::cos(t * 0.13));
      if (dx * dx + dy * dy < 144) {
        r = 30;
        g = 60;
        b = 230;
      }
      // Only the upper end is clamped, so t must not be negative enough to push red below zero.
      px[0] = uint8_t(std::min(r, 255));
      px[1] = uint8_t(std::min(g, 255));
      px[2] = uint8_t(std::min(b, 255));
      px[3] = 255;
    }
  return image;
}

rgba_image grey_picture(uint32_t width, uint32_t height, uint8_t level) {
  rgba_image image;
  image.width = width;
  image.height = height;
  image.pixels.assign(size_t(width) * height * 4, level);
  // The fill above also wrote level into the alpha bytes; this puts them back to opaque.
  for (size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
  return image;
}

// The result comes back through a reference because ASSERT_EQ needs a function returning void. A
// failed conversion ends this helper only, and the calling test runs on.
void quantised_planes(const rgba_image& picture, uint32_t quality, webcam_codec_state& state) {
  ASSERT_EQ(image_to_webcam_planes(picture, state), 0);
  quantize_webcam_planes(quality, state);
}

// Quality 80 gives 64 for luma and 32 for chroma; quality 70 gives 64 - 10 / 2 = 59 and 32 - 10 /
// 4 = 30. These are the literal pairs in the tests below. Above 80 the cast makes the difference
// negative, so the thresholds rise again: quality 90 gives 69 for luma.
int32_t luma_threshold(uint32_t quality) { return 64 - int32_t(80 - quality) / 2; }
int32_t chroma_threshold(uint32_t quality) { return 32 - int32_t(80 - quality) / 4; }

bool same_coefficients(const webcam_codec_state& a, const webcam_codec_state& b) {
  if (a.width != b.width || a.height != b.height || a.quality != b.quality) return false;
  // Emptiness is settled before the loop below follows the plane pointers. Two empty states of
  // equal size and quality are the same; an empty and a filled one are not.
  if (webcam_state_is_empty(a) || webcam_state_is_empty(b))
    return webcam_state_is_empty(a) == webcam_state_is_empty(b);
  for (uint32_t p = 0; p < webcam_plane_count; ++p)
    if (a.planes[p]->blocks != b.planes[p]->blocks) return false;
  return true;
}

// Alpha is left out, as it would only dilute the error. Equal pictures give 99 instead of a
// division by zero, and a mean squared error of 25.5 * 25.5 gives 10 * log10(100) = 20 dB. The
// loop is bounded by a, so b must hold at least as many bytes.
double psnr(const rgba_image& a, const rgba_image& b) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    if (i % 4 == 3) continue;
    double d = double(a.pixels[i]) - b.pixels[i];
    sum += d * d;
    ++n;
  }
  return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / (sum / n));
}

// The methods of the three planes and the symbol counts of their tables.
struct frame_summary {
  uint32_t width = 0, height = 0, quality = 0;
  uint32_t method[3] = {};
  uint32_t dc_symbols[3] = {}, ac_symbols[3] = {};
};

// Reads a frame only as far as the methods and tables, in the order they are sent: 13 + 13 + 7
// header bits, then for each plane a 2-bit method and, if that is not 0, the DC table followed by
// the AC table. The reads must keep this order, since every field starts where the last one ended.
frame_summary summarise(const webcam_chunk_chain& chain) {
  frame_summary s;
  webcam_bit_reader reader;
  init_bit_reader(chain, reader);
  s.width = get_bits(13, reader);
  s.height = get_bits(13, reader);
  s.quality = get_bits(7, reader);
  for (int p = 0; p < 3; ++p) {
    s.method[p] = get_bits(2, reader);
    if (s.method[p] == 0) continue;
    huff_table dc, ac;
    // EXPECT instead of ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(receive_huff_table(16, dc, reader), 0);
    EXPECT_EQ(receive_huff_table(256, ac, reader), 0);
    // counts[l] is the number of codes of l bits, so the sum over all lengths is the number of
    // symbols in the table.
    for (int l = 1; l <= 16; ++l) {
      s.dc_symbols[p] += dc.counts[l];
      s.ac_symbols[p] += ac.counts[l];
    }
  }
  return s;
}

TEST(WebcamBlockMap, HoleFilling) {
  // A skipped block in the middle with 5 coded neighbours is coded; with 4 it
  // stays skipped; an exactly unchanged block stays skipped regardless.
  std::vector<int8_t> five = {0, 0, 0, 0, -5, -5, 0, 0, -5};
  fill_block_map_holes(3, 3, five);
  EXPECT_EQ(five[4], block_filled_hole);
  std::vector<int8_t> four = {0, 0, 0, -5, -5, -5, 0, -5, -5};
  fill_block_map_holes(3, 3, four);
  // The coded neighbours are indices 0, 1, 2 and 6, one short of the five needed.
  EXPECT_EQ(four[4], -5);
  std::vector<int8_t> unchanged = {0, 0, 0, 0, -99, 0, 0, 0, 0};
  fill_block_map_holes(3, 3, unchanged);
  EXPECT_EQ(unchanged[4], -99);
  // Random maps end as a fixed point: no skipped block that may be filled is
  // left, and only skipped blocks other than -99 became 77.
  std::mt19937 random(5);
  for (int n = 0; n < 50; ++n) {
    // Sizes start at 1, so maps of a single row or column occur, where a block has at most two
    // neighbours.
    const uint32_t bx = 1 + random() % 20, by = 1 + random() % 15;
    std::vector<int8_t> before(bx * by);
    // About a third of the entries are -99 and the others lie from -40 to 19, which mixes
    // unchanged, skipped and coded blocks.
    for (auto& v : before) v = int8_t(int32_t(random() % 3) == 0 ? -99 : int32_t(random() % 60) - 40);
    std::vector<int8_t> map = before;
    fill_block_map_holes(bx, by, map);
    for (uint32_t y = 0; y < by; ++y)
      for (uint32_t x = 0; x < bx; ++x) {
        size_t i = y * bx + x;
        if (map[i] != before[i]) {
          EXPECT_EQ(map[i], block_filled_hole);
          EXPECT_LT(before[i], 0);
          EXPECT_NE(before[i], -99);
        }
        // From here on only blocks that are still skipped and could have been filled are examined.
        if (map[i] >= 0 || map[i] == -99) continue;
        // The count is taken on the finished map, so blocks filled along the way count as coded
        // too. One pass over the original values would not be enough to pass. Places outside the
        // map do not count: a corner has three neighbours and can never be filled, an edge block
        // needs all five of its own.
        uint32_t coded = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            int nx = int(x) + dx, ny = int(y) + dy;
            if ((dx || dy) && nx >= 0 && ny >= 0 && nx < int(bx) && ny < int(by) &&
                map[ny * bx + nx] >= 0)
              ++coded;
          }
        EXPECT_LT(coded, 5u);
      }
  }
}

TEST(WebcamBlockMap, ValuesFromDifferences) {
  webcam_plane current, reference;
  current.blocks_x = reference.blocks_x = 4;
  current.blocks_y = reference.blocks_y = 1;
  current.blocks.assign(4, webcam_block{});
  // With an all-zero reference the difference d of a block is the sum of its squared coefficients,
  // 3 * 3 = 9 for block 1.
  reference.blocks.assign(4, webcam_block{});
  current.blocks[1][0] = 3;      // d = 9
  current.blocks[2][5] = 32767;  // d far beyond 32 bits once summed
  current.blocks[2][6] = -32768;
  current.blocks[3][0] = 10;  // d = 100
  // An entry is d minus the threshold, capped at 98: 9 - 20 = -11 is skipped, 100 - 20 = 80 is
  // coded. A block without any difference gets -99 instead of -20, so that hole filling leaves it
  // alone.
  std::vector<int8_t> map = make_block_map(current, reference, 20);
  EXPECT_EQ(map, (std::vector<int8_t>{-99, -11, 98, 80}));
  // At threshold 0 an unchanged block gets 0, which counts as coded, and 100 is now cut to 98.
  map = make_block_map(current, reference, 0);
  EXPECT_EQ(map, (std::vector<int8_t>{0, 9, 98, 98}));
  EXPECT_EQ(make_block_map(current, reference, INT32_MIN), map);  // below 0 is 0
}

TEST(WebcamHuffmanTables, OptimalTableRules) {
  // One used symbol still gets a partner: the lowest-numbered unused one.
  uint32_t freq[16] = {};
  freq[5] = 10;
  huff_table t;
  make_optimal_huff_table(16, freq, t);
  // Both 1-bit codes are in use, so no code is held back. Codes of equal length are ordered by
  // symbol number, which puts the unused partner 0 ahead of the used symbol 5.
  EXPECT_EQ(t.counts[1], 2);
  EXPECT_EQ(t.values[0], 0);
  EXPECT_EQ(t.values[1], 5);
  // Four equal symbols: four codes of 2 bits, by symbol number.
  uint32_t equal[16] = {};
  for (int s : {9, 2, 7, 4}) equal[s] = 3;
  make_optimal_huff_table(16, equal, t);
  EXPECT_EQ(t.counts[2], 4);
  EXPECT_EQ((std::vector<int>{t.values[0], t.values[1], t.values[2], t.values[3]}),
            (std::vector<int>{2, 4, 7, 9}));
}

TEST(WebcamHuffmanTables, LengthLimitOnFibonacciFrequencies) {
  uint32_t freq[256] = {};
  uint32_t a = 1, b = 1;
  // Fibonacci counts give the most lopsided Huffman tree: without a limit, the 30 symbols would
  // need codes of up to 29 bits. The table must bring them down to 16 without losing a symbol.
  for (int s = 0; s < 30; ++s) {
    freq[s] = a;
    uint32_t next = a + b;
    a = b;
    b = next;
  }
  huff_table t;
  make_optimal_huff_table(256, freq, t);
  uint32_t total = 0;
  for (int l = 1; l <= 16; ++l) total += t.counts[l];
  EXPECT_EQ(total, 30u);
  huff_code codes[256];
  EXPECT_EQ(create_huff_encoding_table(t, 256, codes), 0);
  for (int s = 0; s < 30; ++s) {
    EXPECT_GE(codes[s].length, 1);
    EXPECT_LE(codes[s].length, 16);
  }
  // Symbol 30 never occurred, and a length of 0 marks a symbol without a code.
  EXPECT_EQ(codes[30].length, 0);
}

TEST(WebcamHuffmanTables, BalancedDcTableStaysSendable) {
  // Sixteen equally frequent DC symbols would need a count of 16, which a
  // 4-bit field cannot hold; the table made for them round-trips.
  for (uint32_t f : {1u, 1000u}) {
    uint32_t freq[16];
    for (auto& v : freq) v = f;
    huff_table t;
    make_dc_huff_table(freq, t);
    for (int l = 1; l <= 16; ++l) EXPECT_LT(t.counts[l], 16) << f;
    huff_code codes[16];
    ASSERT_EQ(create_huff_encoding_table(t, 16, codes), 0);
    webcam_bit_writer writer;
    init_bit_writer(writer);
    ASSERT_EQ(send_huff_table(16, t, writer), 0);
    // Each symbol is sent once, directly behind the table. Reading them back in order shows that
    // both sides derive the same codes from the counts and values, and that the reader stops
    // exactly at the end of the table.
    for (uint32_t s = 0; s < 16; ++s) ASSERT_EQ(put_huff_code(codes[s], writer), 0);
    ASSERT_EQ(flush_bits(writer), 0);
    webcam_bit_reader reader;
    init_bit_reader(writer.chain, reader);
    huff_table received;
    ASSERT_EQ(receive_huff_table(16, received, reader), 0);
    huff_decoding_table d;
    ASSERT_EQ(create_huff_decoding_table(received, 16, d), 0);
    for (uint32_t s = 0; s < 16; ++s) EXPECT_EQ(decode_huff_symbol(d, reader), s);
  }
}

TEST(WebcamBitWriter, BitsBytesAndChunks) {
  webcam_bit_writer writer;
  init_bit_writer(writer);
  EXPECT_EQ(put_bits(writer, 1, 0), webcam_bad_bit_count);
  EXPECT_EQ(put_bits(writer, 1, 17), webcam_bad_bit_count);
  // A default code has length 0, so a symbol missing from the table is refused instead of silently
  // writing nothing.
  EXPECT_EQ(put_huff_code(huff_code{}, writer), webcam_bad_bit_count);
  ASSERT_EQ(put_bits(writer, 0b101, 3), 0);
  ASSERT_EQ(put_bits(writer, 0xFFFF1, 4), 0);  // only the low bits count
  ASSERT_EQ(flush_bits(writer), 0);
  // 101 and the low four bits 0001 make seven bits, and the flush pads them with a zero. The
  // single byte also shows that the refused calls above wrote nothing.
  EXPECT_EQ(webcam_frame_bytes(writer.chain), (std::vector<uint8_t>{0b10100010}));
  // One byte is already in the first chunk, so a further chunk's worth of bytes fills it and
  // leaves exactly one for the second.
  for (uint32_t i = 0; i < webcam_chunk_bytes; ++i) ASSERT_EQ(put_byte(uint8_t(i), writer), 0);
  ASSERT_NE(writer.chain.first->next, nullptr);
  EXPECT_EQ(writer.chain.first->used, webcam_chunk_bytes);
  EXPECT_EQ(writer.chain.first->next->used, 1u);
  EXPECT_EQ(webcam_frame_bytes(writer.chain).size(), webcam_chunk_bytes + 1);
}

TEST(WebcamEncoderParts, RangeFailures) {
  huff_statistics statistics;
  EXPECT_EQ(gather_statistics_zero_matrices(0, statistics), webcam_bad_run_statistics);
  EXPECT_EQ(gather_statistics_zero_matrices(32768, statistics), webcam_bad_run_statistics);
  // 32767 is the longest run, the largest number that fits in 15 bits. The exact counts below also
  // show that the two refused runs left no trace in the statistics.
  EXPECT_EQ(gather_statistics_zero_matrices(32767, statistics), 0);
  EXPECT_EQ(statistics.dc_freq[15], 2u);  // the escape and the bit count 15
  EXPECT_EQ(statistics.extra_bits, 15u);
  webcam_block block{};
  block[0] = 2048;
  EXPECT_EQ(gather_dct_coef_statistics(block, statistics), webcam_dc_value_too_large);
  // -2047 passes the DC check, so the error that follows must come from the AC value. 2048 and
  // -2048 both need 12 bits.
  block[0] = -2047;
  block[webcam_zigzag[40]] = -2048;
  EXPECT_EQ(gather_dct_coef_statistics(block, statistics), webcam_ac_value_too_large);

  huff_code codes[256];
  // Every symbol gets an 8-bit code, so a failure below comes from the value or the run and not
  // from a symbol without a code.
  for (uint32_t i = 0; i < 256; ++i) codes[i] = huff_code{8, uint16_t(i)};
  webcam_bit_writer writer;
  init_bit_writer(writer);
  EXPECT_EQ(huff_encode_zero_matrices(writer, 0, codes), webcam_bad_run_written);
  EXPECT_EQ(huff_encode_zero_matrices(writer, 32768, codes), webcam_bad_run_written);
  block = webcam_block{};
  block[0] = -2048;
  EXPECT_EQ(huff_encode_dct_coef(writer, block, codes, codes), webcam_dc_value_unwritable);
  block[0] = 0;
  block[1] = 2048;
  EXPECT_EQ(huff_encode_dct_coef(writer, block, codes, codes), webcam_ac_value_unwritable);
}

TEST(WebcamEncoderParts, BlockStatisticsCountSymbols) {
  webcam_block block{};
  block[0] = -3;                    // DC size 2
  block[webcam_zigzag[1]] = 1;      // run 0 size 1
  block[webcam_zigzag[20]] = -700;  // 18 zeros: one 0xF0, then run 2 size 10
  huff_statistics s;
  ASSERT_EQ(gather_dct_coef_statistics(block, s), 0);
  EXPECT_EQ(s.dc_freq[2], 1u);
  EXPECT_EQ(s.ac_freq[0x01], 1u);
  EXPECT_EQ(s.ac_freq[0xF0], 1u);
  // The high four bits are the run of zeros and the low four the size: positions 2 to 19 are 18
  // zeros, 0xF0 takes 16 of them, and 2 remain. 700 lies between 512 and 1023 and so needs 10
  // bits, giving 0x2A.
  EXPECT_EQ(s.ac_freq[0x2A], 1u);
  EXPECT_EQ(s.ac_freq[0x00], 1u);
  // Only the values carry extra bits; 0xF0 and the end of block add none.
  EXPECT_EQ(s.extra_bits, 2u + 1u + 10u);
  block[63] = 1;  // coefficient 63 set: no end of block
  huff_statistics full;
  ASSERT_EQ(gather_dct_coef_statistics(block, full), 0);
  EXPECT_EQ(full.ac_freq[0x00], 0u);
}

TEST(WebcamEncoderParts, NonzeroMaskFollowsTheZigzagOrder) {
  // Sparse and dense blocks, every single coefficient, and the extremes.
  std::mt19937 random(104);
  std::vector<webcam_block> blocks;
  for (uint32_t i = 0; i < 64; ++i) {
    webcam_block block{};
    // -32768 has only its sign bit set and 1 only its lowest bit, so a zero test that looks at
    // part of the value misses one of them.
    block[i] = int16_t(i % 2 ? -32768 : 1);
    blocks.push_back(block);
  }
  blocks.push_back(webcam_block{});
  webcam_block full;
  full.fill(32767);
  blocks.push_back(full);
  full.fill(-1);
  blocks.push_back(full);
  for (uint32_t row = 0; row < 8; ++row) {
    webcam_block one_row{};
    // 256 and -256 both have a zero low byte, which catches a test that cuts coefficients down to
    // 8 bits without saturating.
    for (uint32_t c = 0; c < 8; ++c) one_row[8 * row + c] = int16_t(c % 2 ? 256 : -256);
    blocks.push_back(one_row);
  }
  for (uint32_t n = 0; n < 2000; ++n) {
    webcam_block block{};
    // The density runs from one coefficient in eight to all of them.
    uint32_t density = n % 8 + 1;
    for (int16_t& c : block)
      if (random() % 8 < density) c = int16_t(random());
    blocks.push_back(block);
  }
  for (const webcam_block& block : blocks) {
    uint64_t expected = 0;
    for (uint32_t k = 0; k < 64; ++k)
      if (block[webcam_zigzag[k]] != 0) expected |= uint64_t(1) << k;
    ASSERT_EQ(nonzero_zigzag_mask(block), expected);
    // Both versions must agree bit for bit, where bit k stands for position k of the scan and not
    // for index k of the block.
    ASSERT_EQ(nonzero_zigzag_mask_rows(block), expected);
  }
}

TEST(WebcamEncoder, UnchangedPictureIsFiveBytes) {
  webcam_codec_state current, reference, decoder;
  quantised_planes(moving_picture(64, 48, 3), 70, current);
  webcam_chunk_chain chain;
  ASSERT_EQ(huff_encode_dct_image(current, reference, 59, 30, chain), 0);
  // The decoder has to take every frame in order, because the next one only says what changed
  // since this one.
  ASSERT_EQ(huff_decode_dct_image(chain, decoder), 0);
  ASSERT_EQ(huff_encode_dct_image(current, reference, 59, 30, chain), 0);
  // 33 header bits and three 2-bit methods of 0 make 39 bits, which round up to 5 bytes.
  EXPECT_EQ(webcam_frame_bytes(chain).size(), 5u);
  frame_summary s = summarise(chain);
  EXPECT_EQ(s.width, 64u);
  EXPECT_EQ(s.height, 48u);
  EXPECT_EQ(s.quality, 70u);
  ASSERT_EQ(huff_decode_dct_image(chain, decoder), 0);
  EXPECT_TRUE(same_coefficients(decoder, reference));
}

TEST(WebcamEncoder, FirstFrameOfMidGreySkipsEverything) {
  // Coded against zero coefficients: all-zero blocks count as unchanged.
  webcam_codec_state current, reference;
  quantised_planes(grey_picture(40, 24, 128), 80, current);
  webcam_chunk_chain chain;
  ASSERT_EQ(huff_encode_dct_image(current, reference, 64, 32, chain), 0);
  EXPECT_EQ(webcam_frame_bytes(chain).size(), 5u);
  // Even a frame that skips every block gives the reference its size and quality.
  EXPECT_EQ(reference.width, 40u);
  EXPECT_EQ(reference.quality, 80u);
}

TEST(WebcamEncoder, ThresholdZeroCodesUnchangedBlocks) {
  for (int32_t threshold : {0, -5, INT32_MIN}) {
    webcam_codec_state current, reference, decoder;
    quantised_planes(moving_picture(32, 32, 0), 80, current);
    webcam_chunk_chain chain;
    ASSERT_EQ(huff_encode_dct_image(current, reference, 64, 32, chain), 0);
    ASSERT_EQ(huff_decode_dct_image(chain, decoder), 0);
    // The picture is the one just sent, so the blocks are coded only because their map entries are
    // 0 and not -99.
    ASSERT_EQ(huff_encode_dct_image(current, reference, threshold, threshold, chain), 0);
    frame_summary s = summarise(chain);
    for (int p = 0; p < 3; ++p) EXPECT_NE(s.method[p], 0u) << threshold;
    ASSERT_EQ(huff_decode_dct_image(chain, decoder), 0);
    EXPECT_TRUE(same_coefficients(decoder, reference));
  }
}

TEST(WebcamEncoder, OneChangedBlockStillHasTwoSymbolsPerTable) {
  webcam_codec_state current, reference, decoder;
  quantised_planes(grey_picture(64, 64, 128), 80, current);
  webcam_chunk_chain chain;
  ASSERT_EQ(huff_encode_dct_image(current, reference, 64, 32, chain), 0);
  ASSERT_EQ(huff_decode_dct_image(chain, decoder), 0);
  // The quantised coefficient is changed directly, so the frame holds exactly one changed block: 9
  // is the second block of the second row, with 8 blocks to a row. Its difference of 40 * 40 =
  // 1600 is far above the threshold of 64.
  current.planes[0]->blocks[9][0] = 40;
  ASSERT_EQ(huff_encode_dct_image(current, reference, 64, 32, chain), 0);
  frame_summary s = summarise(chain);
  EXPECT_EQ(s.method[1], 0u);
  EXPECT_EQ(s.method[2], 0u);
  ASSERT_NE(s.method[0], 0u);
  EXPECT_GE(s.dc_symbols[0], 2u);
  // The block has no AC values, so the end of block is the only AC symbol used; the second one is
  // the partner the table adds.
  EXPECT_GE(s.ac_symbols[0], 2u);
  ASSERT_EQ(huff_decode_dct_image(chain, decoder), 0);
  EXPECT_TRUE(same_coefficients(decoder, reference));
  EXPECT_EQ(decoder.planes[0]->blocks[9][0], 40);
}

TEST(WebcamEncoder, TieKeepsReplace) {
  // Against zero coefficients the differences are the blocks themselves, so
  // both estimates are equal.
  webcam_codec_state current, reference;
  quantised_planes(moving_picture(48, 32, 5), 70, current);
  webcam_chunk_chain chain;
  ASSERT_EQ(huff_encode_dct_image(current, reference, 59, 30, chain), 0);
  frame_summary s = summarise(chain);
  for (int p = 0; p < 3; ++p) EXPECT_EQ(s.method[p], 1u);
}

TEST(WebcamEncoder, SizeAndQualityChangesRestartTheReference) {
  webcam_codec_state current, reference, decoder;
  webcam_chunk_chain chain;
  struct step {
    uint32_t width, height, quality;
  };
  // The steps change the size alone, then the quality alone, then go to an empty picture and back
  // to one whose sides are not multiples of 8. The states live outside the loop, so each step
  // meets what the one before left behind.
  for (step st : {step{32, 32, 70}, step{48, 32, 70}, step{48, 32, 80}, step{0, 0, 80},
                  step{17, 9, 75}}) {
    quantised_planes(moving_picture(st.width, st.height, 2), st.quality, current);
    ASSERT_EQ(huff_encode_dct_image(current, reference, 60, 30, chain), 0);
    ASSERT_EQ(huff_decode_dct_image(chain, decoder), 0);
    EXPECT_TRUE(same_coefficients(decoder, reference)) << st.width << "x" << st.height;
  }
}

TEST(WebcamEncoder, LongSkipRunsAreSplit) {
  // 2048 x 1040: 33280 luma blocks, the only change at the very end.
  webcam_codec_state current, reference, decoder;
  rgba_image picture = grey_picture(2048, 1040, 128);
  // The patch touches the last two blocks of the right-hand column, 33023 and 33279. At least
  // 33023 unchanged blocks come before it, more than the 32767 that one run can hold, so the
  // encoder has to write a second run.
  for (uint32_t y = 1030; y < 1040; ++y)
    for (uint32_t x = 2040; x < 2048; ++x) picture.pixels[4 * (size_t(y) * 2048 + x)] = 255;
  quantised_planes(picture, 80, current);
  webcam_chunk_chain chain;
  ASSERT_EQ(huff_encode_dct_image(current, reference, 64, 32, chain), 0);
  ASSERT_EQ(huff_decode_dct_image(chain, decoder), 0);
  EXPECT_TRUE(same_coefficients(decoder, reference));
  // The check above would also hold if the block had been skipped on both sides; this one shows
  // that it was really sent.
  EXPECT_EQ(reference.planes[0]->blocks.back(), current.planes[0]->blocks.back());
}

TEST(WebcamEncoder, FailuresAreTracedAndLeaveNoFrame) {
  webcam_codec_state current, reference;
  quantised_planes(moving_picture(32, 16, 0), 80, current);
  current.planes[0]->blocks[1][0] = 3000;
  // The chain starts out filled, so finding it empty afterwards shows that a failed call drops the
  // old contents.
  webcam_chunk_chain chain = wrap_webcam_frame(std::vector<uint8_t>{1, 2}.data(), 2);
  {
    trace_capture trace;
    EXPECT_EQ(huff_encode_dct_image(current, reference, 64, 32, chain), webcam_dc_value_too_large);
    EXPECT_NE(trace.text().find("error: gather_dct_coef_statistics (plane 0)(0) returned -1000\n"),
              std::string::npos)
        << trace.text();
    EXPECT_EQ(chain.first, nullptr);
  }
  // The value is put back in range, so that the next failure can only come from the missing block.
  current.planes[0]->blocks[1][0] = 0;
  current.planes[2]->blocks.pop_back();
  {
    trace_capture trace;
    EXPECT_EQ(huff_encode_dct_image(current, reference, 64, 32, chain),
              webcam_plane_count_mismatch);
    EXPECT_NE(trace.text().find("error: huff_encode_dct_image (plane 2) : mismatching plane count\n"),
              std::string::npos)
        << trace.text();
  }
}

class WebcamSequence : public testing::TestWithParam<uint32_t> {};

TEST_P(WebcamSequence, EncoderAndDecoderStayInStep) {
  const uint32_t quality = GetParam();
  webcam_codec_state reference, decoder;
  webcam_codec_state kept;  // lives across frames, converting only what moved
  webcam_codec_state kept_scratch;  // likewise on the receiving side
  // 99 is what psnr gives for equal pictures, so the first frame can only lower it or leave it.
  double worst = 99, first = 0;
  uint64_t total_bytes = 0;
  for (int32_t t = 0; t < 100; ++t) {
    rgba_image picture = moving_picture(160, 120, t);
    webcam_codec_state current;
    quantised_planes(picture, quality, current);
    quantised_planes(picture, quality, kept);
    // Converting only what moved must give the same coefficients as a conversion from scratch, or
    // the encoder's result would depend on the frames before.
    ASSERT_TRUE(same_coefficients(kept, current)) << "frame " << t;
    webcam_chunk_chain chain;
    ASSERT_EQ(huff_encode_dct_image(current, reference, luma_threshold(quality),
                                    chroma_threshold(quality), chain),
              0);
    total_bytes += webcam_frame_bytes(chain).size();
    ASSERT_EQ(huff_decode_dct_image(chain, decoder), 0) << "frame " << t;
    ASSERT_TRUE(same_coefficients(decoder, reference)) << "frame " << t;
    webcam_codec_state scratch;
    // Dequantising works in place, while the decoder needs its quantised coefficients for the next
    // frame, so the picture is made from a copy.
    ASSERT_EQ(copy_webcam_codec_state(decoder, scratch), 0);
    dequantize_webcam_planes(scratch);
    rgba_image shown;
    ASSERT_EQ(webcam_planes_to_image(scratch, shown), 0);
    ASSERT_EQ(shown.width, picture.width);
    ASSERT_EQ(copy_webcam_codec_state(decoder, kept_scratch), 0);
    dequantize_webcam_planes(kept_scratch);
    rgba_image kept_shown;
    ASSERT_EQ(webcam_planes_to_image(kept_scratch, kept_shown), 0);
    ASSERT_EQ(kept_shown.pixels, shown.pixels) << "frame " << t;
    double quality_db = psnr(picture, shown);
    if (t == 0) first = quality_db;
    worst = std::min(worst, quality_db);
  }
  // Skipped small changes cost a little; the loss never grows frame by frame.
  EXPECT_GE(worst, quality >= 80 ? 28.0 : 26.0) << "quality " << quality;
  // This bound catches drift: if the encoder's reference and the picture slid apart, the loss
  // would add up over the 100 frames. 6 dB is about four times the mean squared error of the first
  // frame.
  EXPECT_GE(worst, first - 6.0) << "quality " << quality;
  RecordProperty("worst_psnr", std::to_string(worst));
  RecordProperty("bytes", std::to_string(total_bytes));
  std::printf("quality %u: first PSNR %.2f dB, worst %.2f dB, %llu bytes in 100 frames\n", quality,
              first, worst,
              (unsigned long long)total_bytes);
}

INSTANTIATE_TEST_SUITE_P(Qualities, WebcamSequence, testing::Values(70u, 80u));

}  // namespace
}  // namespace tavrin
