// The frame decoder and the inverse DCT against plain forms of themselves
// kept here: a frame decoder made only of the public one-field-at-a-time
// functions (bit reader, decode_huff_symbol, huff_decode_dct_coef) and the
// scalar inverse DCT in 64 bits. On real, damaged and random frames, in
// chains cut into links of every size, and on blocks of every kind, both
// must give the same codes, trace lines, coefficients and samples.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/webcam/frame_builder.h"
#include "webcam/bit_reader.h"
#include "webcam/dct.h"
#include "webcam/dct_butterflies.h"
#include "webcam/frame_decoder.h"
#include "webcam/frame_encoder.h"
#include "webcam/huff_decoding.h"
#include "webcam/huffman_codes.h"
#include "webcam/picture_planes.h"
#include "webcam/quantization.h"

namespace tavrin {
namespace {

using test::frame_builder;
using test::trace_capture;

// ---- The plain frame decoder ------------------------------------------

std::string line(const char* format, int32_t p, int32_t rc) {
  char text[160];
  std::snprintf(text, sizeof text, format, p, rc);
  return text;
}

std::string line(const char* format, int32_t p) {
  char text[160];
  std::snprintf(text, sizeof text, format, p);
  return text;
}

struct plain_result {
  int32_t rc = 0;
  std::string trace;
};

plain_result decode_plainly(const webcam_chunk_chain& chain, webcam_codec_state& state) {
  webcam_bit_reader reader;
  init_bit_reader(chain, reader);
  uint32_t width = get_bits(13, reader), height = get_bits(13, reader), quality = get_bits(7, reader);
  if (width > 4096 || height > 4096 || quality > 100) return {-2002, ""};
  if (webcam_state_is_empty(state) || state.width != width || state.height != height ||
      state.quality != quality) {
    int32_t rc = init_webcam_codec_state(state, width, height, quality);
    if (rc < 0) return {rc, ""};
  }
  uint32_t methods[3];
  huff_table dc[3], ac[3];
  for (int32_t p = 0; p < 3; ++p) {
    methods[p] = get_bits(2, reader);
    if (methods[p] == 3) return {-6003, line("error: huff_decode_dct_image (plane %d) : bad method\n", p)};
    if (methods[p] == 0) continue;
    int32_t rc = receive_huff_table(16, dc[p], reader);
    if (rc < 0) return {rc, line("error: receive_huff_table(dc, plane %d) returned %d\n", p, rc)};
    rc = receive_huff_table(256, ac[p], reader);
    if (rc < 0) return {rc, line("error: receive_huff_table(ac, plane %d) returned %d\n", p, rc)};
  }
  huff_decoding_table dc_tables[3], ac_tables[3];
  for (int32_t p = 0; p < 3; ++p) {
    if (methods[p] == 0) continue;
    int32_t rc = create_huff_decoding_table(dc[p], 16, dc_tables[p]);
    if (rc >= 0) rc = create_huff_decoding_table(ac[p], 256, ac_tables[p]);
    if (rc < 0) return {rc, line("error: create_huff_decoding_table(plane %d) returned %d\n", p, rc)};
  }
  for (int32_t p = 0; p < 3; ++p) {
    if (methods[p] == 0) continue;
    std::vector<webcam_block>& blocks = state.planes[p]->blocks;
    for (uint64_t b = 0; b < blocks.size();) {
      webcam_block item;
      uint32_t skip = 0;
      int32_t rc = huff_decode_dct_coef(reader, item, dc_tables[p], ac_tables[p], skip);
      if (rc < 0) return {rc, line("error: huff_decode_dct_coef (plane %d) returned %d\n", p, rc)};
      if (skip != 0) {
        b += skip;
        continue;
      }
      for (uint32_t i = 0; i < 64; ++i)
        blocks[b][i] = methods[p] == 1 ? item[i] : int16_t(uint16_t(blocks[b][i] + item[i]));
      ++b;
    }
  }
  return {0, ""};
}

// ---- Frames -------------------------------------------------------------

// Code lengths of a random table, which sometimes break the prefix rule or
// leave bit patterns that begin no code; long codes are frequent.
std::vector<uint32_t> random_counts(std::mt19937& random, uint32_t symbols) {
  std::vector<uint32_t> counts(17, 0);
  uint32_t n = 1 + random() % symbols;
  int64_t room = int64_t(1) << 16;  // Kraft sum in units of 2^-16
  bool careless = random() % 8 == 0;
  for (uint32_t k = 0; k < n; ++k) {
    uint32_t length = random() % 3 == 0 ? 9 + random() % 8 : 1 + random() % 16;
    int64_t cost = int64_t(1) << (16 - length);
    while (!careless && cost > room && length < 16) cost = int64_t(1) << (16 - ++length);
    if (!careless && cost > room) break;
    room -= cost;
    ++counts[length];
  }
  return counts;
}

void random_table(std::mt19937& random, frame_builder& f, uint32_t field, uint32_t symbols) {
  std::vector<uint32_t> counts = random_counts(random, symbols);
  uint32_t total = 0;
  for (uint32_t length = 1; length <= 16; ++length) {
    uint32_t count = std::min<uint32_t>(counts[length], (1u << field) - 1);
    f.bits(count, field);
    total += count;
  }
  std::vector<uint32_t> values(symbols);
  for (uint32_t i = 0; i < symbols; ++i) values[i] = i;
  std::shuffle(values.begin(), values.end(), random);
  for (uint32_t k = 0; k < total; ++k)
    f.bits(random() % 16 == 0 ? uint32_t(random()) : values[k % symbols], field);
}

// A header, plane headers with random tables, then random bits: every
// symbol, value, run and failure the tables allow.
std::vector<uint8_t> random_frame(std::mt19937& random, uint32_t width, uint32_t height, uint32_t quality) {
  frame_builder f;
  f.header(width, height, quality);
  for (int p = 0; p < 3; ++p) {
    uint32_t method = random() % 10 == 0 ? 3 * (random() % 2) : 1 + random() % 2;
    f.bits(method, 2);
    if (method == 0 || method == 3) continue;
    random_table(random, f, 4, 16);
    random_table(random, f, 8, 256);
  }
  uint32_t tail = random() % 600;
  for (uint32_t k = 0; k < tail; ++k) f.bits(random() % 4 == 0 ? uint32_t(random()) : 0u, 8);
  return f.bytes();
}

std::vector<uint8_t> encoded_frame(std::mt19937& random, uint32_t width, uint32_t height,
                                   webcam_codec_state& reference) {
  rgba_image picture;
  picture.width = width;
  picture.height = height;
  uint32_t shift = random() % 64;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      picture.pixels.insert(picture.pixels.end(),
                            {uint8_t((x + shift) * 5), uint8_t(y * 3 + (x ^ y) % 7),
                             uint8_t(random() % 4 == 0 ? random() : 90), 255});
  webcam_codec_state current;
  EXPECT_EQ(image_to_webcam_planes(picture, current), 0);
  quantize_webcam_planes(70 + random() % 11, current);
  webcam_chunk_chain chain;
  EXPECT_EQ(huff_encode_dct_image(current, reference, int32_t(random() % 64), int32_t(random() % 32), chain), 0);
  return webcam_frame_bytes(chain);
}

void damage(std::mt19937& random, std::vector<uint8_t>& frame) {
  if (frame.empty()) return;
  switch (random() % 4) {
    case 0:
      frame[random() % frame.size()] ^= uint8_t(1u << (random() % 8));
      break;
    case 1:
      for (int k = 0; k < 3; ++k) frame[random() % frame.size()] = uint8_t(random());
      break;
    case 2:
      frame.resize(random() % frame.size());
      break;
    default:
      for (int k = 0; k < 16; ++k) frame.push_back(uint8_t(random()));
  }
}

// The bytes in links of random sizes: empty links, one-byte links, links
// with spare bytes past `used`, and now and then one claiming more bytes
// than it holds.
webcam_chunk_chain random_links(std::mt19937& random, const std::vector<uint8_t>& bytes) {
  webcam_chunk_chain chain;
  size_t at = 0;
  std::unique_ptr<webcam_chunk>* slot = &chain.first;
  while (at < bytes.size() || random() % 4 == 0) {
    const uint32_t sizes[] = {0, 1, 3, 7, 8, 9, 17, 64, 1000};
    size_t size = std::min<size_t>(sizes[random() % 9], bytes.size() - at);
    auto link = std::make_unique<webcam_chunk>();
    link->bytes.assign(bytes.begin() + ptrdiff_t(at), bytes.begin() + ptrdiff_t(at + size));
    link->used = uint32_t(size);
    if (random() % 5 == 0) link->bytes.resize(size + random() % 12, uint8_t(random()));
    if (random() % 23 == 0 && size > 0) {
      link->bytes.resize(size - 1);  // used names one byte more than there is
      at -= 1;
    }
    at += size;
    chain.last = link.get();
    *slot = std::move(link);
    slot = &(*slot)->next;
    if (at >= bytes.size() && random() % 2 == 0) break;
  }
  return chain;
}

bool same_states(const webcam_codec_state& a, const webcam_codec_state& b) {
  if (a.width != b.width || a.height != b.height || a.quality != b.quality) return false;
  if (webcam_state_is_empty(a) != webcam_state_is_empty(b)) return false;
  if (webcam_state_is_empty(a)) return true;
  for (uint32_t p = 0; p < 3; ++p)
    if (a.planes[p]->blocks != b.planes[p]->blocks) return false;
  return true;
}

// Decodes the frame both ways into the two states; both must agree after.
int32_t expect_same_decoding(const webcam_chunk_chain& chain, webcam_codec_state& ours,
                             webcam_codec_state& plain, const std::string& what) {
  plain_result expected = decode_plainly(chain, plain);
  trace_capture trace;
  int32_t rc = huff_decode_dct_image(chain, ours);
  EXPECT_EQ(rc, expected.rc) << what;
  // A trace line starts with its time: "date time : text".
  std::string text = trace.text();
  size_t stamp = text.find(" : ");
  EXPECT_EQ(stamp == std::string::npos ? text : text.substr(stamp + 3), expected.trace) << what;
  EXPECT_TRUE(same_states(ours, plain)) << what;
  return expected.rc;
}

TEST(WebcamDecoderPaths, RealDamagedAndRandomFramesInAnyLinks) {
  std::mt19937 random(1040);
  webcam_codec_state ours, plain;
  webcam_codec_state reference;
  std::set<int32_t> seen;
  const uint32_t sizes[][2] = {{40, 24}, {17, 9}, {64, 48}, {1, 30}, {0, 8}};
  for (int n = 0; n < 2000; ++n) {
    const uint32_t* size = sizes[(n / 50) % 5];
    std::vector<uint8_t> frame;
    if (n % 3 == 0) {
      frame = random_frame(random, size[0], size[1], n % 40 == 0 ? 101 : 70 + n % 3);
    } else {
      if (reference.width != size[0] || reference.height != size[1]) free_webcam_codec_state(reference);
      frame = encoded_frame(random, size[0], size[1], reference);
      if (n % 3 == 2) damage(random, frame);
    }
    webcam_chunk_chain chain = n % 4 == 0 ? wrap_webcam_frame(frame.data(), frame.size())
                                          : random_links(random, frame);
    seen.insert(expect_same_decoding(chain, ours, plain, "frame " + std::to_string(n)));
    if (HasFailure()) return;
  }
  // The frames reach the decoder's checks, not only its success (-1014
  // cannot happen: a received DC table holds no symbol above 15).
  for (int32_t code : {0, -1004, -1006, -1013, -1015, -1016, -1017, -1018, -1019, -2002, -6003})
    EXPECT_TRUE(seen.count(code)) << code;
}

TEST(WebcamDecoderPaths, LongFrameAcrossWriterChunks) {
  // A picture large enough for several 32768-byte links of the bit writer.
  std::mt19937 random(7);
  webcam_codec_state reference, ours, plain;
  rgba_image picture;
  picture.width = 640;
  picture.height = 480;
  for (uint32_t i = 0; i < picture.width * picture.height; ++i)
    picture.pixels.insert(picture.pixels.end(),
                          {uint8_t(random()), uint8_t(random()), uint8_t(i % 251), 255});
  webcam_codec_state current;
  ASSERT_EQ(image_to_webcam_planes(picture, current), 0);
  quantize_webcam_planes(80, current);
  webcam_chunk_chain chain;
  ASSERT_EQ(huff_encode_dct_image(current, reference, 0, 0, chain), 0);
  ASSERT_NE(chain.first->next, nullptr);
  expect_same_decoding(chain, ours, plain, "whole frame");
  EXPECT_TRUE(same_states(ours, reference));  // the encoder's reference
}

// ---- The plain inverse DCT ----------------------------------------------

void plain_idct(webcam_block& block) {
  int64_t work[64];
  for (uint32_t i = 0; i < 64; ++i) work[i] = block[i];
  for (int32_t column = 0; column < 8; ++column) {
    int64_t* d = work + column;
    bool only_dc = true;
    for (int32_t row = 1; row < 8; ++row) only_dc = only_dc && d[8 * row] == 0;
    if (only_dc) {
      for (int32_t row = 1; row < 8; ++row) d[8 * row] = d[0] * 4;
      d[0] *= 4;
      continue;
    }
    dct_butterflies::inverse_pass(d, 8, 11);
  }
  for (int32_t row = 0; row < 8; ++row) dct_butterflies::inverse_pass(work + 8 * row, 1, 18);
  for (uint32_t i = 0; i < 64; ++i) block[i] = int16_t(range_limit(work[i]));
}

// Each block also goes through idct_block_pair beside the block before it
// (of another kind), in both orders.
void expect_pair_equals_plain(const webcam_block& a, const webcam_block& b, const std::string& what) {
  webcam_block first = a, second = b, plain_first = a, plain_second = b;
  idct_block_pair(first, second);
  plain_idct(plain_first);
  plain_idct(plain_second);
  ASSERT_EQ(first, plain_first) << what;
  ASSERT_EQ(second, plain_second) << what;
}

TEST(WebcamDecoderPaths, InverseDctOfEveryKindOfBlock) {
  std::mt19937 random(64);
  webcam_block previous{};
  for (int n = 0; n < 200000; ++n) {
    webcam_block block{};
    switch (n % 5) {
      case 0:  // the DC term alone, over the whole 16-bit range
        block[0] = int16_t(n < 65536 ? n - 32768 : int32_t(random()));
        break;
      case 1:  // the DC term and one other
        block[0] = int16_t(int32_t(random() % 2048) - 1024);
        block[1 + random() % 63] = int16_t(int32_t(random() % 3) - 1);
        break;
      case 2:  // a few terms in the top left 4 x 4, as a smooth picture gives, or extreme ones
        for (int k = 0; k < 6; ++k)
          block[(random() % 4) * 8 + random() % 4] =
              n % 4 == 0 ? (random() % 2 ? int16_t(32767) : int16_t(-32768)) : int16_t(int32_t(random() % 512) - 256);
        break;
      case 3:  // anything, the hostile extremes included
        for (int16_t& c : block) c = random() % 8 == 0 ? (random() % 2 ? 32767 : -32768) : int16_t(random());
        break;
      default:  // the DC term zero, one other term
        block[1 + random() % 63] = int16_t(random());
    }
    webcam_block ours = block, plain = block;
    idct_block(ours);
    plain_idct(plain);
    ASSERT_EQ(ours, plain) << "block " << n;
    expect_pair_equals_plain(block, previous, "pair, block " + std::to_string(n));
    expect_pair_equals_plain(previous, block, "pair, block " + std::to_string(n));
    // Two blocks of the same kind side by side too, now and then.
    if (n % 3 == 0) expect_pair_equals_plain(block, block, "same pair, block " + std::to_string(n));
    if (HasFatalFailure()) return;
    previous = n % 10 == 4 ? webcam_block{} : block;
  }
  // Blocks whose terms all push output 0 of both passes the same way, at
  // every strength: the sums between the passes then grow past 16 bits,
  // where 32-bit arithmetic would overflow in the second pass.
  int64_t sign[8];
  for (int32_t k = 0; k < 8; ++k) {
    int64_t impulse[8] = {};
    impulse[k] = 1000;
    dct_butterflies::inverse_pass(impulse, 1, 1);
    sign[k] = impulse[0] < 0 ? -1 : 1;
  }
  for (int32_t strength = -4096; strength <= 4096; ++strength) {
    webcam_block block;
    for (int32_t i = 0; i < 64; ++i) block[i] = int16_t(sign[i / 8] * sign[i % 8] * strength);
    webcam_block ours = block, plain = block;
    idct_block(ours);
    plain_idct(plain);
    ASSERT_EQ(ours, plain) << "strength " << strength;
    expect_pair_equals_plain(block, previous, "pair, strength " + std::to_string(strength));
    if (HasFatalFailure()) return;
    previous = block;
  }
}

// ---- The colour conversion in vectors and one pixel at a time ---------

TEST(WebcamDecoderPaths, PicturesInVectorsEqualThoseOfScalars) {
  std::mt19937 random(16);
  for (int n = 0; n < 300; ++n) {
    uint32_t width = 1 + random() % 70, height = 1 + random() % 70;
    webcam_codec_state state;
    ASSERT_EQ(init_webcam_codec_state(state, width, height, 60 + random() % 41), 0);
    for (auto& plane : state.planes)
      for (webcam_block& block : plane->blocks) {
        uint32_t kind = random() % 3;
        for (uint32_t i = 0; i < 64; ++i)
          block[i] = kind == 0 ? int16_t(int32_t(random() % 256) - 128)
                               : (i < 10 || kind == 2 ? int16_t(int32_t(random() % 64) - 32) : int16_t(0));
      }
    rgba_image pictures[2];
    for (int lanes = 0; lanes < 2; ++lanes) {
      bool was = use_picture_lanes(lanes == 1);
      webcam_codec_state scratch;
      ASSERT_EQ(copy_webcam_codec_state(state, scratch), 0);
      dequantize_webcam_planes(scratch);
      ASSERT_EQ(webcam_planes_to_image(scratch, pictures[lanes]), 0);
      use_picture_lanes(was);
    }
    ASSERT_EQ(pictures[0].width, width);
    ASSERT_EQ(pictures[1].height, height);
    ASSERT_EQ(pictures[0].pixels, pictures[1].pixels) << width << " x " << height;
  }
}

}  // namespace
}  // namespace tavrin
