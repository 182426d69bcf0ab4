// Picture transforms: quantisation tables, colour conversion, planes, and the
// DCTs against libjpeg's accurate integer DCTs.
#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "webcam/color_tables.h"
#include "webcam/dct.h"
#include "webcam/dct_lanes.h"
#include "webcam/picture_planes.h"
#include "webcam/quantization.h"

namespace tavrin {
namespace {

// The expected rows follow the quality 50 row scaled by 2 - quality / 50 and rounded to nearest.
// At quality 70 the factor is 0.6, so 16 gives 9.6 and becomes 10, and 11 gives 6.6 and becomes 7.
// At 100 the factor reaches 0 but the entries stay at 1, which keeps them usable as divisors.
TEST(WebcamQuantTables, LumaFirstRows) {
  struct row {
    uint32_t quality;
    int16_t first[8];
  };
  for (const row& r : {row{0, {32, 22, 20, 32, 48, 80, 102, 122}},
                       row{50, {16, 11, 10, 16, 24, 40, 51, 61}},
                       row{70, {10, 7, 6, 10, 14, 24, 31, 37}},
                       row{80, {6, 4, 4, 6, 10, 16, 20, 24}},
                       row{100, {1, 1, 1, 1, 1, 1, 1, 1}}}) {
    webcam_quant_tables t;
    make_quant_tables(r.quality, t);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(t.luma[i], r.first[i]) << "quality " << r.quality;
  }
  webcam_quant_tables t;
  make_quant_tables(100, t);
  // All 64 chroma entries are checked at quality 100, while at 50 only the first and last are,
  // enough to tell this table from the luma one, which starts with 16.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(t.chroma[i], 1);
  make_quant_tables(50, t);
  EXPECT_EQ(t.chroma[0], 17);
  EXPECT_EQ(t.chroma[63], 99);
}

TEST(WebcamQuantTables, EveryCoefficientEqualsTheRoundedDivision) {
  // All 16-bit values in every position of the luma plane, a spread of them
  // in the chroma planes, against (|c| + d/2) / d with d = 8 x entry.
  for (uint32_t quality : {0u, 1u, 33u, 50u, 70u, 80u, 99u, 100u}) {
    webcam_codec_state state;
    // A 256 x 256 picture has 32 x 32 luma blocks of 64 coefficients, 65536 in all, so b * 64 + i
    // gives each 16-bit value exactly once in plane 0. Numbers above 32767 wrap to the negative
    // half in the cast.
    ASSERT_EQ(init_webcam_codec_state(state, 256, 256, 0), 0);
    for (uint32_t p = 0; p < webcam_plane_count; ++p)
      for (size_t b = 0; b < state.planes[p]->blocks.size(); ++b)
        for (uint32_t i = 0; i < 64; ++i)
          state.planes[p]->blocks[b][i] = int16_t(uint16_t(b * 64 + i + p * 4099 + b * 7 * p));
    // Quantisation overwrites the blocks in place, so the inputs must be copied first to compute
    // the expected values from them.
    std::vector<std::vector<webcam_block>> original;
    for (uint32_t p = 0; p < webcam_plane_count; ++p) original.push_back(state.planes[p]->blocks);
    quantize_webcam_planes(quality, state);
    webcam_quant_tables tables;
    make_quant_tables(quality, tables);
    for (uint32_t p = 0; p < webcam_plane_count; ++p) {
      const int16_t* table = p == 0 ? tables.luma : tables.chroma;
      for (size_t b = 0; b < state.planes[p]->blocks.size(); ++b)
        for (uint32_t i = 0; i < 64; ++i) {
          // The forward DCT leaves coefficients 8 times too large, and the divisor takes that
          // factor out together with the table entry. With entry 16, d is 128: -200 gives (200 +
          // 64) / 128 = 2 and so -2, and -64 gives exactly 1 and so -1. Working on the magnitude
          // rounds ties away from zero for both signs. The 32-bit type matters for -32768, whose
          // magnitude does not fit in 16 bits.
          int32_t c = original[p][b][i], d = 8 * table[i];
          int32_t magnitude = (std::abs(c) + d / 2) / d;
          ASSERT_EQ(state.planes[p]->blocks[b][i], c < 0 ? -magnitude : magnitude)
              << "quality " << quality << " plane " << p << " coefficient " << c;
        }
    }
  }
}

// The table entries are fixed point with 16 fractional bits, so the three contributions are added
// before the shift; shifting each one alone would drop fractions that together can make a whole
// step. Luma comes out level-shifted, -128 to 127 instead of 0 to 255, and a grey pixel has chroma
// 0.
TEST(WebcamColour, WhiteAndBlack) {
  const rgb_to_ycc_tables& t = make_rgb_to_ycc_tables();
  auto y = [&](int v) { return (t.y_r[v] + t.y_g[v] + t.y_b[v]) >> 16; };
  auto cr = [&](int v) { return (t.cr_r[v] + t.cr_g[v] + t.cr_b[v]) >> 16; };
  auto cb = [&](int v) { return (t.cb_r[v] + t.cb_g[v] + t.cb_b[v]) >> 16; };
  EXPECT_EQ(y(255), 127);
  EXPECT_EQ(cr(255), 0);
  EXPECT_EQ(cb(255), 0);
  EXPECT_EQ(y(0), -128);
  EXPECT_EQ(cr(0), 0);
  EXPECT_EQ(cb(0), 0);
  // Comparing addresses shows that a second call hands back the same object, so the reference t
  // taken at the top is still good.
  EXPECT_EQ(&make_rgb_to_ycc_tables(), &t);  // built once
}

rgba_image solid_picture(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b) {
  rgba_image image;
  image.width = width;
  image.height = height;
  // Pixels are four bytes in R, G, B, A order, row after row, with alpha fixed at 255.
  for (uint32_t i = 0; i < width * height; ++i) image.pixels.insert(image.pixels.end(), {r, g, b, 255});
  return image;
}

// The single pixel is repeated over the whole 8 x 8 block, so the block is flat and only the DC is
// non-zero: 8 x 127 = 1016, times the DCT's factor of 8, is 8128. Padding with anything else would
// put energy into the other coefficients and fail the whole-block comparison.
TEST(WebcamPlanes, WhitePixelGivesTheLargestDcAndNoChroma) {
  webcam_codec_state state;
  ASSERT_EQ(image_to_webcam_planes(solid_picture(1, 1, 255, 255, 255), state), 0);
  webcam_block expected{};
  expected[0] = 127 * 64;  // 8 times the DC of a block of 127
  EXPECT_EQ(state.planes[0]->blocks[0], expected);
  EXPECT_EQ(state.planes[1]->blocks[0], webcam_block{});
  EXPECT_EQ(state.planes[2]->blocks[0], webcam_block{});
}

TEST(WebcamPlanes, RefusesPicturesLargerThan4096) {
  rgba_image image;
  image.width = 4097;
  image.height = 1;
  // The buffer has the full size for 4097 x 1 pixels, so the width alone, one past the limit, is
  // the reason for the refusal.
  image.pixels.resize(4097 * 4);
  webcam_codec_state state;
  EXPECT_EQ(image_to_webcam_planes(image, state), webcam_bad_size);
  EXPECT_TRUE(webcam_state_is_empty(state));
}

// A picture through the planes at quality 100 and back.
rgba_image round_trip(const rgba_image& picture) {
  webcam_codec_state state, scratch;
  // These checks are EXPECT and not ASSERT because a gtest ASSERT returns without a value and
  // cannot be used in a function that returns one.
  EXPECT_EQ(image_to_webcam_planes(picture, state), 0);
  quantize_webcam_planes(100, state);
  // The copy is taken while the coefficients are still quantised, and only the scratch state is
  // dequantised, as on a receiving side. The inverse DCT is part of webcam_planes_to_image, so no
  // separate call is needed here.
  EXPECT_EQ(copy_webcam_codec_state(state, scratch), 0);
  dequantize_webcam_planes(scratch);
  rgba_image out;
  EXPECT_EQ(webcam_planes_to_image(scratch, out), 0);
  return out;
}

TEST(WebcamPlanes, EdgesRepeatForOddSizes) {
  // Strong colours in a 1-pixel-wide and in a 21 x 13 picture: repeating the
  // edges (not padding with zero) keeps the colour of the last column/row.
  for (auto [width, height] : {std::pair{1u, 20u}, std::pair{21u, 13u}, std::pair{17u, 1u}}) {
    rgba_image picture = solid_picture(width, height, 200, 30, 60);
    for (uint32_t y = 0; y < height; ++y)  // rows of a second colour
      if (y % 4 == 3)
        for (uint32_t x = 0; x < width; ++x) {
          uint8_t* px = &picture.pixels[4 * (y * width + x)];
          px[0] = 20;
          px[1] = 40;
          px[2] = 220;
        }
    webcam_codec_state state;
    ASSERT_EQ(image_to_webcam_planes(picture, state), 0);
    // One chroma block covers 16 x 16 pixels, and a partly covered one still counts: 21 x 13 needs
    // (21 + 15) / 16 = 2 blocks across and (13 + 15) / 16 = 1 down.
    EXPECT_EQ(state.planes[1]->blocks_x, (width + 15) / 16);
    EXPECT_EQ(state.planes[1]->blocks_y, (height + 15) / 16);
    rgba_image out = round_trip(picture);
    ASSERT_EQ(out.width, width);
    ASSERT_EQ(out.height, height);
    ASSERT_EQ(out.pixels.size(), picture.pixels.size());
    // Chroma is shared by 2 x 2 pixels, so rows of another colour blur into
    // their neighbours; a solid run far from them keeps its colour.
    const uint8_t* last = &out.pixels[4 * (0 * width + width - 1)];
    EXPECT_NEAR(last[0], 200, 24) << width << "x" << height;
    EXPECT_NEAR(last[1], 30, 24);
    EXPECT_NEAR(last[2], 60, 24);
    EXPECT_EQ(last[3], 255);
  }
}

TEST(WebcamPlanes, EmptyStateGivesEmptyPicture) {
  webcam_codec_state state, scratch;
  // A zero width is accepted and yields an empty state, and each later step must then succeed
  // without any blocks to work on.
  ASSERT_EQ(init_webcam_codec_state(state, 0, 12, 50), 0);
  ASSERT_EQ(copy_webcam_codec_state(state, scratch), 0);
  EXPECT_TRUE(webcam_state_is_empty(scratch));
  dequantize_webcam_planes(scratch);
  rgba_image out;
  // A stale width is planted so that the check below proves the output is reset and not merely
  // left alone.
  out.width = 3;
  EXPECT_EQ(webcam_planes_to_image(scratch, out), 0);
  EXPECT_EQ(out.width, 0u);
  EXPECT_TRUE(out.pixels.empty());
}

// ---- the per-byte tables as the oracle of both colour conversions ----

rgba_image random_picture(uint32_t width, uint32_t height, uint32_t seed) {
  // The fixed seed makes each picture reproducible. Alpha is random too, and since
  // planes_by_tables never reads it, the converted planes must not depend on it either.
  std::mt19937 random(seed);
  rgba_image picture;
  picture.width = width;
  picture.height = height;
  picture.pixels.resize(size_t(width) * height * 4);
  for (uint8_t& byte : picture.pixels) byte = uint8_t(random());
  return picture;
}

// Plane samples the way the tables give them, edges repeated, before the DCT.
webcam_codec_state planes_by_tables(const rgba_image& picture) {
  const rgb_to_ycc_tables& t = make_rgb_to_ycc_tables();
  webcam_codec_state state;
  EXPECT_EQ(init_webcam_codec_state(state, picture.width, picture.height, 0), 0);
  auto sample = [&](uint32_t x, uint32_t y, int which) {
    // Clamping the coordinates is what repeats the last column and row. For a 37-pixel-wide
    // picture the chroma loop asks for columns up to 47, and 37 to 47 all read column 36.
    x = std::min(x, picture.width - 1);
    y = std::min(y, picture.height - 1);
    const uint8_t* px = &picture.pixels[4 * (size_t(y) * picture.width + x)];
    // The selector follows the plane order of the state: 0 is luma, 1 is Cr and 2 is Cb.
    if (which == 0) return (t.y_r[px[0]] + t.y_g[px[1]] + t.y_b[px[2]]) >> 16;
    if (which == 1) return (t.cr_r[px[0]] + t.cr_g[px[1]] + t.cr_b[px[2]]) >> 16;
    return (t.cb_r[px[0]] + t.cb_g[px[1]] + t.cb_b[px[2]]) >> 16;
  };
  for (uint32_t p = 0; p < webcam_plane_count; ++p) {
    webcam_plane& plane = *state.planes[p];
    for (uint32_t by = 0; by < plane.blocks_y; ++by)
      for (uint32_t bx = 0; bx < plane.blocks_x; ++bx) {
        webcam_block& block = plane.blocks[size_t(by) * plane.blocks_x + bx];
        for (uint32_t i = 0; i < 64; ++i) {
          uint32_t x = bx * 8 + i % 8, y = by * 8 + i / 8;
          if (p == 0) {
            block[i] = int16_t(sample(x, y, 0));
            continue;
          }
          // Each of the four samples is already cut to a whole number before the sum, and the
          // shift then rounds down with no half added: 10, 10, 10, 11 sum to 41 and give 10, while
          // a sum of -5 gives -2. The converter is compared exactly, so averaging at higher
          // precision or rounding to nearest would not match.
          int32_t sum = sample(2 * x, 2 * y, int(p)) + sample(2 * x + 1, 2 * y, int(p)) +
                        sample(2 * x, 2 * y + 1, int(p)) + sample(2 * x + 1, 2 * y + 1, int(p));
          block[i] = int16_t(sum >> 2);
        }
        // The DCT works in place, so it may run only once all 64 samples of the block are filled
        // in.
        fdct_block(block);
      }
  }
  return state;
}

TEST(WebcamColour, PlanesEqualThePerByteTables) {
  // The sizes cover partial macroblocks on both edges, a single column, and a picture made of
  // whole macroblocks only.
  for (auto [width, height] : {std::pair{37u, 21u}, std::pair{1u, 9u}, std::pair{48u, 32u}}) {
    rgba_image picture = random_picture(width, height, width * 131 + height);
    webcam_codec_state state;
    ASSERT_EQ(image_to_webcam_planes(picture, state), 0);
    webcam_codec_state expected = planes_by_tables(picture);
    for (uint32_t p = 0; p < webcam_plane_count; ++p)
      EXPECT_EQ(state.planes[p]->blocks, expected.planes[p]->blocks) << width << "x" << height << " plane " << p;
  }
}

TEST(WebcamColour, PicturesEqualThePerByteTables) {
  const ycc_to_rgb_tables& t = make_ycc_to_rgb_tables();
  std::mt19937 random(7);
  for (auto [width, height] : {std::pair{37u, 21u}, std::pair{1u, 9u}, std::pair{48u, 32u}}) {
    webcam_codec_state state;
    ASSERT_EQ(init_webcam_codec_state(state, width, height, 0), 0);
    // Coefficients from -1024 to 1023 are set directly, without a source picture, so sums outside
    // 0 to 255 can occur and the clamping of the conversion is tested as well.
    for (auto& plane : state.planes)
      for (webcam_block& block : plane->blocks)
        for (int16_t& c : block) c = int16_t(int32_t(random() % 2048) - 1024);
    webcam_codec_state samples;
    // The copy is taken before the picture is made: it gets the inverse DCT block by block here,
    // while the state keeps its coefficients for webcam_planes_to_image, which does its own.
    ASSERT_EQ(copy_webcam_codec_state(state, samples), 0);
    for (auto& plane : samples.planes)
      for (webcam_block& block : plane->blocks) idct_block(block);
    rgba_image out;
    ASSERT_EQ(webcam_planes_to_image(state, out), 0);
    ASSERT_EQ(out.pixels.size(), size_t(width) * height * 4);
    auto clamp = [](int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        const webcam_plane& luma = *samples.planes[0];
        const webcam_plane& chroma = *samples.planes[1];
        // For pixel 36,20 of the 37 x 21 picture, luma is block 2 * 5 + 4 = 14, entry 4 * 8 + 4 =
        // 36. Chroma is block 1 * 3 + 2 = 5, entry 2 * 8 + 2 = 18, as each chroma sample serves 2
        // x 2 pixels.
        int32_t l = luma.blocks[(y / 8) * luma.blocks_x + x / 8][(y % 8) * 8 + x % 8];
        size_t c_index = (y / 16) * chroma.blocks_x + x / 16;
        uint32_t c_at = ((y % 16) / 2) * 8 + (x % 16) / 2;
        int32_t cr = samples.planes[1]->blocks[c_index][c_at];
        int32_t cb = samples.planes[2]->blocks[c_index][c_at];
        const uint8_t* px = &out.pixels[4 * (size_t(y) * width + x)];
        ASSERT_EQ(px[0], clamp(l + t.r_cr[cr])) << x << "," << y;
        // Green takes a share from both chroma planes, so its entries stay in 16-bit fixed point
        // until they are added. The red and blue entries are whole numbers already and go in
        // without a shift.
        ASSERT_EQ(px[1], clamp(l + ((t.g_cr[cr] + t.g_cb[cb]) >> 16))) << x << "," << y;
        ASSERT_EQ(px[2], clamp(l + t.b_cb[cb])) << x << "," << y;
        ASSERT_EQ(px[3], 255);
      }
  }
}

// A state kept from the previous picture converts only the macroblocks whose
// pixels changed; after quantisation it equals a fresh conversion, also when
// the quality changes or the change sits in a partial macroblock at the edge.
TEST(WebcamPlanes, KeptStateEqualsFreshConversion) {
  constexpr uint32_t no_change = 99;
  struct step {
    uint32_t x, y, quality;  // pixel changed from the previous picture
    // An empty list means the step does not check the flags. Otherwise 1 marks unchanged pixels:
    // pixel 36,3 lies in macroblock column 2, row 0, so entry 2 is 0, and pixel 17,20 lies in
    // column 1, row 1, which is entry 1 * 3 + 1 = 4.
    std::vector<uint8_t> kept;  // macroblocks expected kept, raster order
  };
  // 37 x 21: 3 x 2 macroblocks, the right column and bottom row partial.
  const std::vector<step> steps = {
      {0, 0, 70, {}},                         // first picture: nothing to keep
      {36, 3, 70, {1, 1, 0, 1, 1, 1}},        // right edge, partial macroblock
      {17, 20, 70, {1, 1, 1, 1, 0, 1}},       // bottom row
      {5, 5, 80, {0, 1, 1, 1, 1, 1}},         // new quality: kept ones convert again
      {no_change, 0, 80, {1, 1, 1, 1, 1, 1}},  // same picture again
  };
  rgba_image picture = random_picture(37, 21, 3);
  webcam_codec_state kept;
  for (size_t i = 0; i < steps.size(); ++i) {
    const step& s = steps[i];
    // Flipping bits of the green byte always changes it, whatever the random value was. The
    // changes add up over the steps, so each picture differs from the one before in a single
    // pixel.
    if (i > 0 && s.x != no_change) picture.pixels[4 * (size_t(s.y) * picture.width + s.x) + 1] ^= 0x55;
    ASSERT_EQ(image_to_webcam_planes(picture, kept), 0);
    if (!s.kept.empty()) {
      // The flags are read before quantisation and say only that the pixels match. In the step
      // that moves to quality 80 five macroblocks are flagged kept, yet their old coefficients
      // belong to quality 70 and cannot be reused.
      EXPECT_EQ(kept.input.kept, s.kept) << "step " << i;
    }
    quantize_webcam_planes(s.quality, kept);
    // A new state has no previous picture, so it converts everything and serves as the reference.
    webcam_codec_state fresh;
    ASSERT_EQ(image_to_webcam_planes(picture, fresh), 0);
    quantize_webcam_planes(s.quality, fresh);
    for (uint32_t p = 0; p < webcam_plane_count; ++p)
      EXPECT_EQ(kept.planes[p]->blocks, fresh.planes[p]->blocks) << "step " << i << " plane " << p;
  }
}

// Writing the planes some other way forgets the previous picture.
TEST(WebcamPlanes, OtherWritersDropTheKeptPicture) {
  rgba_image picture = random_picture(32, 16, 4);
  webcam_codec_state state;
  ASSERT_EQ(image_to_webcam_planes(picture, state), 0);
  quantize_webcam_planes(70, state);
  quantize_webcam_planes(70, state);  // twice: the planes no longer match the picture
  // This call has to convert both macroblocks of the 32 x 16 picture although no pixel changed. It
  // also records the picture anew, so the dequantisation below is tested from a good starting
  // point.
  ASSERT_EQ(image_to_webcam_planes(picture, state), 0);
  EXPECT_EQ(state.input.kept, std::vector<uint8_t>(2, 0));
  quantize_webcam_planes(70, state);
  dequantize_webcam_planes(state);
  ASSERT_EQ(image_to_webcam_planes(picture, state), 0);
  EXPECT_EQ(state.input.kept, std::vector<uint8_t>(2, 0));
}

// The receiving side's scratch state redoes only the macroblocks whose
// coefficients changed; its pictures equal those of a fresh scratch state.
TEST(WebcamPlanes, KeptScratchEqualsFreshPicture) {
  struct step {
    uint32_t plane, block;  // coefficient block changed from the previous frame
    uint32_t quality;
    // Luma blocks are 5 to a row and 2 x 2 of them make a macroblock. Block 4 is column 4, row 0,
    // hence macroblock 2; block 12 is column 2, row 2, hence macroblock 1 * 3 + 1 = 4. Chroma
    // blocks map one to one, so Cb block 3 is macroblock 3.
    std::vector<uint8_t> changed;  // macroblocks expected redone, raster order
  };
  constexpr uint32_t none = 99;
  // 37 x 21: 3 x 2 macroblocks; luma blocks 5 x 3, chroma 3 x 2.
  const std::vector<step> steps = {
      {none, 0, 70, {1, 1, 1, 1, 1, 1}},  // first picture: everything
      {0, 4, 70, {0, 0, 1, 0, 0, 0}},     // luma block at the right edge
      {0, 12, 70, {0, 0, 0, 0, 1, 0}},    // bottom row of luma blocks
      {2, 3, 70, {0, 0, 0, 1, 0, 0}},     // a Cb block
      {none, 0, 70, {0, 0, 0, 0, 0, 0}},  // nothing changed
      {1, 0, 80, {1, 1, 1, 1, 1, 1}},     // new quality: everything again
  };
  webcam_codec_state received, scratch;
  ASSERT_EQ(init_webcam_codec_state(received, 37, 21, 70), 0);
  std::mt19937 random(11);
  for (auto& plane : received.planes)
    for (webcam_block& block : plane->blocks)
      for (int16_t& c : block) c = int16_t(int32_t(random() % 41) - 20);
  for (size_t i = 0; i < steps.size(); ++i) {
    const step& s = steps[i];
    received.quality = s.quality;
    // One coefficient other than the DC is enough to mark the block. The received state is never
    // dequantised itself, so it carries the quantised values from step to step.
    if (s.plane != none) received.planes[s.plane]->blocks[s.block][9] += 3;
    // The same scratch state is reused for each step, because the copy finds the changed
    // macroblocks by comparing with the frame it took before. The flags are checked before
    // dequantisation.
    ASSERT_EQ(copy_webcam_codec_state(received, scratch), 0);
    EXPECT_EQ(scratch.output.changed, s.changed) << "step " << i;
    dequantize_webcam_planes(scratch);
    rgba_image kept_picture;
    ASSERT_EQ(webcam_planes_to_image(scratch, kept_picture), 0);
    webcam_codec_state fresh;
    ASSERT_EQ(copy_webcam_codec_state(received, fresh), 0);
    dequantize_webcam_planes(fresh);
    rgba_image fresh_picture;
    ASSERT_EQ(webcam_planes_to_image(fresh, fresh_picture), 0);
    EXPECT_EQ(kept_picture.pixels, fresh_picture.pixels) << "step " << i;
  }
  // A scratch state written some other way starts over.
  dequantize_webcam_planes(scratch);
  // The received state is the same as in the last step, so without the extra dequantisation
  // nothing would be flagged; here all six macroblocks must be.
  ASSERT_EQ(copy_webcam_codec_state(received, scratch), 0);
  EXPECT_EQ(scratch.output.changed, std::vector<uint8_t>(6, 1));
}

// ---- libjpeg as the oracle of the DCTs and the quantisation ----

struct grey_plane {
  // Both sizes must be multiples of 8: libjpeg is fed eight rows at a time and fill_luma reads
  // whole blocks, neither with any edge handling.
  uint32_t width, height;
  std::vector<uint8_t> samples;
};

grey_plane random_plane(uint32_t seed) {
  grey_plane g{64, 48, {}};
  std::mt19937 random(seed);
  for (uint32_t i = 0; i < g.width * g.height; ++i) g.samples.push_back(uint8_t(random()));
  return g;
}

grey_plane photo_like_plane() {
  grey_plane g{64, 48, {}};
  std::mt19937 random(7);
  for (uint32_t y = 0; y < g.height; ++y)
    for (uint32_t x = 0; x < g.width; ++x) {
      // A smooth wave, a hard step of 70 and noise from -4 to 4 stand in for a photo. The value
      // stays between 46 and 244, so the clamp below is only a guard.
      double v = 110 + 60 * std::sin(x * 0.11) * std::cos(y * 0.07) + (x > 40 && y > 20 ? 70 : 0) +
                 int(random() % 9) - 4;
      g.samples.push_back(uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)));
    }
  return g;
}

struct jpeg_result {
  std::vector<webcam_block> coefficients;  // per block, natural order
  std::vector<uint8_t> samples;            // libjpeg's decoded samples
};

// The plane is compressed once into memory, then decoded twice from the same bytes: once for the
// quantised coefficients and once for the samples. The table is used as given, so both results can
// be compared with the codec's own at that quality.
jpeg_result libjpeg_round_trip(const grey_plane& g, const int16_t* table) {
  jpeg_result result;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  {
    jpeg_compress_struct c;
    jpeg_error_mgr error;
    c.err = jpeg_std_error(&error);
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = g.width;
    c.image_height = g.height;
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    // The input colour space must be set before this call, which derives the component setup from
    // it. The DCT method, the raw input flag and the quantisation table come after it, as the
    // defaults would overwrite them.
    jpeg_set_defaults(&c);
    c.dct_method = JDCT_ISLOW;
    c.raw_data_in = TRUE;
    unsigned int quant[64];
    for (int i = 0; i < 64; ++i) quant[i] = unsigned(table[i]);
    // A scale of 100 leaves the entries unchanged, and FALSE means they are not limited to the
    // baseline range of 255.
    jpeg_add_quant_table(&c, 0, quant, 100, FALSE);
    jpeg_start_compress(&c, TRUE);
    for (uint32_t y = 0; y < g.height; y += 8) {
      JSAMPROW rows[8];
      for (int r = 0; r < 8; ++r) rows[r] = const_cast<JSAMPLE*>(&g.samples[(y + r) * g.width]);
      // Raw input wants one array of row pointers per component. Grey has one component without
      // subsampling, so a call takes exactly eight rows. The const_cast is needed only for
      // libjpeg's parameter type; the compressor reads the samples.
      JSAMPARRAY component[1] = {rows};
      jpeg_write_raw_data(&c, component, 8);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
  }
  {
    jpeg_decompress_struct d;
    jpeg_error_mgr error;
    d.err = jpeg_std_error(&error);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, buffer, size);
    jpeg_read_header(&d, TRUE);
    // This stops after entropy decoding, so the coefficients are still quantised and can be
    // compared directly with the output of quantize_webcam_planes.
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&d);
    jpeg_component_info* comp = &d.comp_info[0];
    for (JDIMENSION by = 0; by < comp->height_in_blocks; ++by) {
      JBLOCKARRAY rows = (*d.mem->access_virt_barray)((j_common_ptr)&d, arrays[0], by, 1, FALSE);
      for (JDIMENSION bx = 0; bx < comp->width_in_blocks; ++bx) {
        webcam_block block;
        for (int i = 0; i < 64; ++i) block[i] = rows[0][bx][i];
        result.coefficients.push_back(block);
      }
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
  }
  {
    jpeg_decompress_struct d;
    jpeg_error_mgr error;
    d.err = jpeg_std_error(&error);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, buffer, size);
    jpeg_read_header(&d, TRUE);
    // Reading the header sets the decoder's defaults, so the DCT method and raw output must be
    // chosen after it and before decompression starts.
    d.dct_method = JDCT_ISLOW;
    d.raw_data_out = TRUE;
    jpeg_start_decompress(&d);
    result.samples.resize(g.width * g.height);
    for (uint32_t y = 0; y < g.height; y += 8) {
      JSAMPROW rows[8];
      for (int r = 0; r < 8; ++r) rows[r] = &result.samples[(y + r) * g.width];
      JSAMPARRAY component[1] = {rows};
      jpeg_read_raw_data(&d, component, 8);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
  }
  // With a null buffer at the start, jpeg_mem_dest allocates the memory, and destroying the
  // compressor does not release it. It is freed only here because both decoders read from it.
  free(buffer);
  return result;
}

// Plane 0 of a state holding the grey plane's level-shifted samples.
void fill_luma(const grey_plane& g, webcam_codec_state& state) {
  // A failed ASSERT leaves only this helper, not the test that called it.
  ASSERT_EQ(init_webcam_codec_state(state, g.width, g.height, 0), 0);
  webcam_plane& plane = *state.planes[0];
  for (uint32_t by = 0; by < plane.blocks_y; ++by)
    for (uint32_t bx = 0; bx < plane.blocks_x; ++bx)
      for (uint32_t i = 0; i < 64; ++i)
        plane.blocks[by * plane.blocks_x + bx][i] =
            int16_t(g.samples[(by * 8 + i / 8) * g.width + bx * 8 + i % 8] - 128);
}

TEST(WebcamDct, ForwardAndInverseEqualLibjpegIslow) {
  std::vector<grey_plane> planes = {random_plane(1), random_plane(2), photo_like_plane()};
  for (uint32_t quality : {0u, 50u, 70u, 80u, 100u}) {
    webcam_quant_tables tables;
    make_quant_tables(quality, tables);
    for (size_t n = 0; n < planes.size(); ++n) {
      const grey_plane& g = planes[n];
      jpeg_result oracle = libjpeg_round_trip(g, tables.luma);
      webcam_codec_state state;
      fill_luma(g, state);
      for (webcam_block& block : state.planes[0]->blocks) fdct_block(block);
      // Plane 0 goes through the DCT and quantisation just as libjpeg's blocks did, and the
      // results must be identical, with no tolerance. The two chroma planes play no part in the
      // comparison.
      quantize_webcam_planes(quality, state);
      ASSERT_EQ(state.planes[0]->blocks.size(), oracle.coefficients.size());
      for (size_t b = 0; b < oracle.coefficients.size(); ++b)
        ASSERT_EQ(state.planes[0]->blocks[b], oracle.coefficients[b])
            << "quality " << quality << " plane " << n << " block " << b;

      dequantize_webcam_planes(state);
      webcam_plane& plane = *state.planes[0];
      // The inverse DCT adds the level shift back and clamps, so its results compare directly with
      // libjpeg's 0 to 255 samples.
      for (webcam_block& block : plane.blocks) idct_block(block);
      for (uint32_t y = 0; y < g.height; ++y)
        for (uint32_t x = 0; x < g.width; ++x)
          ASSERT_EQ(plane.blocks[(y / 8) * plane.blocks_x + x / 8][(y % 8) * 8 + x % 8],
                    oracle.samples[y * g.width + x])
              << "quality " << quality << " plane " << n << " at " << x << "," << y;
    }
  }
}

TEST(WebcamDct, VectorFormsEqualTheScalarOnes) {
  if (!dct_lanes_available()) GTEST_SKIP() << "no 256-bit integer vectors here";
  // Samples of pictures forward; coefficients of every size backward, the
  // hostile ones (which take 64 bits) included.
  std::mt19937 random(104);
  for (int n = 0; n < 20000; ++n) {
    webcam_block samples;
    for (int16_t& v : samples) v = int16_t(int32_t(random() % 256) - 128);
    // Every 50th block is flat at an extreme, -128 when n is a multiple of 100 and 127 otherwise,
    // which gives the largest DC values the forward DCT meets.
    if (n % 50 == 0) samples.fill(int16_t(n % 100 ? 127 : -128));
    webcam_block wide = samples, narrow = samples;
    use_dct_lanes(true);
    fdct_block(wide);
    use_dct_lanes(false);
    fdct_block(narrow);
    ASSERT_EQ(wide, narrow) << "forward, block " << n;

    // The ranges take turns with n; 512 gives -256 to 255 and 65536 covers all 16-bit values.
    const int32_t ranges[] = {512, 2048, 8192, 65536};
    int32_t range = ranges[n % 4];
    webcam_block coefficients;
    for (int16_t& c : coefficients) c = int16_t(int32_t(random() % uint32_t(range)) - range / 2);
    // Some blocks keep only their first row of coefficients, a sparse case. The next condition
    // overrides this one when n is a multiple of both 7 and 11.
    if (n % 7 == 0) std::fill(coefficients.begin() + 8, coefficients.end(), int16_t(0));
    if (n % 11 == 0)
      for (int16_t& c : coefficients) c = random() % 2 ? int16_t(32767) : int16_t(-32768);
    wide = coefficients;
    narrow = coefficients;
    use_dct_lanes(true);
    idct_block(wide);
    use_dct_lanes(false);
    idct_block(narrow);
    ASSERT_EQ(wide, narrow) << "inverse, block " << n;
  }
  // The switch holds beyond a single call, so it is turned back on for the tests that follow.
  use_dct_lanes(true);
}

TEST(WebcamDct, HostileCoefficientsStayInRange) {
  // Any 16-bit coefficients: no overflow, samples 0..255.
  std::mt19937 random(11);
  for (int n = 0; n < 200; ++n) {
    webcam_block block;
    // Odd rounds use only the two 16-bit extremes with random signs, which drives the intermediate
    // sums furthest; even rounds take arbitrary 16-bit values.
    for (auto& c : block) c = int16_t(n % 2 ? (random() % 2 ? 32767 : -32768) : int16_t(random()));
    idct_block(block);
    for (int16_t v : block) {
      EXPECT_GE(v, 0);
      EXPECT_LE(v, 255);
    }
  }
}

}  // namespace
}  // namespace tavrin
