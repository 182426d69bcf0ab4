/*
 * Checks the PNG reader against libpng and against files broken on purpose. For valid input,
 * random_picture makes raw samples, libpng_write encodes them, and decode must give the same RGBA
 * as expected_pixels, which is libpng's own reading adjusted for fully transparent pixels. For
 * malformed input, files are put together chunk by chunk, and a table pairs them with the exact
 * error code the reader must return. The random generators have fixed seeds, so a failure can be
 * repeated as long as the order of the draws is kept.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <tuple>

#include "images/image_reader.h"
#include "images/png_reader.h"
#include "tests/images/png_builder.h"
#include "tests/images/png_oracle.h"

namespace tavrin {
namespace {

using test::bytes;
using test::ihdr_data;
using test::png_chunk;
using test::simple_png;
using test::zlib_of;

// Samples per pixel by PNG colour type. Grey (0) and palette (3) both fall through to 1, since a
// palette pixel stores a single index.
uint32_t channels_of(int colour) {
  return colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
}

// Fills the packed scanlines with random bytes rather than random pixels, which works for any
// depth because every bit pattern is a valid sample. The draws depend on size, colour and depth,
// so changing one picture also changes those made after it from the same generator.
test::libpng_picture random_picture(std::mt19937& rng, uint32_t width, uint32_t height, int colour, int depth) {
  test::libpng_picture p;
  p.width = width;
  p.height = height;
  p.colour_type = colour;
  p.bit_depth = depth;
  // Bits rounded up to whole bytes: 37 grey pixels of depth 1 take (37 + 7) / 8 = 5 bytes, with 3
  // spare bits at the end.
  size_t row_bytes = (size_t(width) * channels_of(colour) * depth + 7) / 8;
  for (uint32_t y = 0; y < height; ++y) {
    bytes row(row_bytes);
    for (auto& b : row) b = uint8_t(rng());
    // Rows of repeated bytes give the filters and matches something to do.
    if (y % 3 == 1) std::fill(row.begin() + row_bytes / 2, row.end(), row[0]);
    p.rows.push_back(row);
  }
  // The palette gets all 2^depth entries, so a random index can't point past its end.
  if (colour == PNG_COLOR_TYPE_PALETTE)
    for (int i = 0; i < (1 << depth); ++i)
      p.palette.push_back(png_color{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())});
  return p;
}

// libpng's RGBA with our rule for fully transparent pixels: their colour is
// the background's (black without bKGD).
bytes expected_pixels(const bytes& file, const uint8_t background[3] = nullptr) {
  // Transparency is judged on the 8-bit alpha libpng returns, so a 16-bit alpha of 0x00FF counts
  // as fully transparent too. Partly transparent pixels keep their colour.
  test::libpng_decoded decoded;
  EXPECT_TRUE(test::libpng_read(file, decoded));
  for (size_t i = 0; i < decoded.rgba.size(); i += 4)
    if (decoded.rgba[i + 3] == 0)
      for (int c = 0; c < 3; ++c) decoded.rgba[i + c] = background ? background[c] : 0;
  return decoded.rgba;
}

int32_t decode(const bytes& file, rgba_image& image) { return load_image_from_memory(file.data(), file.size(), image); }

// Runs 15 kinds x 2 interlace modes x 6 filter settings, 180 files. The size 37x23 is odd both
// ways, so low depths end a row inside a byte and the interlace passes have uneven sizes.
TEST(PngReader, ReadsEveryColourTypeDepthFilterAndInterlaceOfLibpng) {
  const std::vector<std::pair<int, int>> kinds = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8},  {2, 16}, {3, 1},
                                                   {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
  const int filters[] = {PNG_FILTER_NONE, PNG_FILTER_SUB,   PNG_FILTER_UP,
                         PNG_FILTER_AVG,  PNG_FILTER_PAETH, PNG_ALL_FILTERS};
  std::mt19937 rng(102);
  for (auto [colour, depth] : kinds)
    for (bool interlaced : {false, true})
      for (int filter : filters) {
        auto picture = random_picture(rng, 37, 23, colour, depth);
        picture.interlaced = interlaced;
        picture.filters = filter;
        bytes file = test::libpng_write(picture);
        // libpng_write returns an empty vector when libpng refuses the picture, so this separates
        // a bad test picture from a reader error.
        ASSERT_FALSE(file.empty());
        rgba_image image;
        ASSERT_EQ(decode(file, image), 0) << colour << " " << depth << " " << interlaced << " " << filter;
        EXPECT_EQ(image.width, 37u);
        EXPECT_EQ(image.height, 23u);
        ASSERT_EQ(image.pixels, expected_pixels(file)) << colour << " " << depth << " " << interlaced << " " << filter;
      }
}

// An Adam7 pass without columns or rows has no scanlines in the data, not even filter bytes. At
// width 4 the second pass, which starts at column 4, is empty; a reader that expected a row there
// would lose its place in the stream. Both files hold the same samples, so their pixels must
// match.
TEST(PngReader, TinyInterlacedPicturesSkipEmptyPasses) {
  std::mt19937 rng(3);
  for (uint32_t w = 1; w <= 9; ++w)
    for (uint32_t h = 1; h <= 9; ++h) {
      auto picture = random_picture(rng, w, h, PNG_COLOR_TYPE_RGB, 8);
      bytes plain = test::libpng_write(picture);
      picture.interlaced = true;
      bytes interlaced = test::libpng_write(picture);
      rgba_image a, b;
      ASSERT_EQ(decode(plain, a), 0);
      ASSERT_EQ(decode(interlaced, b), 0) << w << "x" << h;
      ASSERT_EQ(a.pixels, b.pixels) << w << "x" << h;
    }
}

TEST(PngReader, LongScanlinesFillOrGrowTheLineBuffer) {
  std::mt19937 rng(8191);
  // 8191 RGBA pixels make a scanline of exactly 32765 bytes; 16-bit RGBA of
  // 4100 columns needs 32801 bytes, beyond the usual buffer.
  for (auto [width, depth] : {std::pair<uint32_t, int>{8191, 8}, {4100, 16}, {5461, 16}}) {
    auto picture = random_picture(rng, width, 3, PNG_COLOR_TYPE_RGBA, depth);
    picture.compression_level = 1;
    bytes file = test::libpng_write(picture);
    rgba_image image;
    ASSERT_EQ(decode(file, image), 0) << width;
    ASSERT_EQ(image.pixels, expected_pixels(file)) << width;
  }
}

TEST(PngReader, LowGreyDepthsScaleToFullRange) {
  std::mt19937 rng(1);
  for (int depth : {1, 2}) {
    bytes file = test::libpng_write(random_picture(rng, 64, 8, PNG_COLOR_TYPE_GRAY, depth));
    rgba_image image;
    ASSERT_EQ(decode(file, image), 0);
    std::set<uint8_t> seen;
    // Only the red byte of each RGBA pixel is collected. Depth 2 samples 0 to 3 scale by 85,
    // giving 0, 85, 170 and 255.
    for (size_t i = 0; i < image.pixels.size(); i += 4) seen.insert(image.pixels[i]);
    const std::set<uint8_t> wanted = depth == 1 ? std::set<uint8_t>{0, 255} : std::set<uint8_t>{0, 85, 170, 255};
    EXPECT_EQ(seen, wanted);
  }
}

TEST(PngReader, TransparencyAndBackground) {
  std::mt19937 rng(5);
  // A palette picture whose tRNS is shorter than its palette.
  auto palette = random_picture(rng, 16, 16, PNG_COLOR_TYPE_PALETTE, 4);
  // Entries 0 to 2 get these alphas and the remaining 13 are opaque. Entry 0 therefore shows as
  // black with alpha 0, while 128 and 7 are kept with their palette colours.
  palette.palette_alpha = {0, 128, 7};
  bytes file = test::libpng_write(palette);
  rgba_image image;
  ASSERT_EQ(decode(file, image), 0);
  EXPECT_EQ(image.pixels, expected_pixels(file));

  // A keyed grey picture, with and without bKGD.
  auto grey = random_picture(rng, 16, 16, PNG_COLOR_TYPE_GRAY, 8);
  // Plants the key value at the first pixel and at column 3 of row 5, so the match doesn't depend
  // on the random samples.
  grey.rows[0][0] = grey.rows[5][3] = 77;
  grey.key_present = true;
  grey.key.gray = 77;
  bytes plain = test::libpng_write(grey);
  ASSERT_EQ(decode(plain, image), 0);
  EXPECT_EQ(bytes(image.pixels.begin(), image.pixels.begin() + 4), (bytes{0, 0, 0, 0}));
  EXPECT_EQ(image.pixels, expected_pixels(plain));
  grey.background_present = true;
  grey.background.gray = 200;
  bytes with_background = test::libpng_write(grey);
  ASSERT_EQ(decode(with_background, image), 0);
  // Only the colour comes from bKGD; alpha stays 0.
  EXPECT_EQ(bytes(image.pixels.begin(), image.pixels.begin() + 4), (bytes{200, 200, 200, 0}));
  const uint8_t grey200[3] = {200, 200, 200};
  EXPECT_EQ(image.pixels, expected_pixels(with_background, grey200));

  // A keyed 16-bit RGB picture compares all 16 bits of each sample.
  auto rgb = random_picture(rng, 8, 8, PNG_COLOR_TYPE_RGB, 16);
  rgb.key_present = true;
  // The key is the first pixel of row 2, put together from its big-endian samples of two bytes.
  // Comparing only the high bytes could also make pixels transparent that merely share them.
  rgb.key.red = uint16_t((rgb.rows[2][0] << 8) | rgb.rows[2][1]);
  rgb.key.green = uint16_t((rgb.rows[2][2] << 8) | rgb.rows[2][3]);
  rgb.key.blue = uint16_t((rgb.rows[2][4] << 8) | rgb.rows[2][5]);
  file = test::libpng_write(rgb);
  ASSERT_EQ(decode(file, image), 0);
  // Row 2, column 0 of an 8 pixel wide picture: byte 67 is its alpha.
  EXPECT_EQ(image.pixels[2 * 8 * 4 + 3], 0);
  EXPECT_EQ(image.pixels, expected_pixels(file));
}

// Scanlines of a w x h 8-bit RGB picture, filter byte 0.
bytes rgb_scanlines(uint32_t w, uint32_t h) {
  bytes raw;
  for (uint32_t y = 0; y < h; ++y) {
    raw.push_back(0);
    for (uint32_t i = 0; i < w * 3; ++i) raw.push_back(uint8_t(y * 31 + i));
  }
  return raw;
}

// Overwrites the last four bytes, where a zlib stream keeps its Adler-32, high byte first. z must
// end with that checksum.
bytes with_adler_replaced(bytes z, uint32_t adler) {
  for (int k = 0; k < 4; ++k) z[z.size() - 4 + k] = uint8_t(adler >> (24 - 8 * k));
  return z;
}

// The reader stops at the first error it meets, so a case must be correct up to the fault it is
// meant to show. Cases that fail in the header or palette can share `good`, although its scanlines
// don't fit their IHDR.
TEST(PngReader, MalformedFilesGiveTheirCodes) {
  const bytes rgb = ihdr_data(4, 4, 8, 2);
  const bytes good = zlib_of(rgb_scanlines(4, 4));
  bytes extra_after_checksum = good;
  extra_after_checksum.insert(extra_after_checksum.end(), {1, 2, 3});
  bytes bad_method = good;
  // The low four bits name the compression method and must be 8. The changed byte also breaks the
  // header check, so the expected code requires the method to be tested first.
  bad_method[0] = 0x79;
  bytes bad_check = good;
  // The two header bytes, read as one big-endian number, must be a multiple of 31: 0x789C is 31 x
  // 996, and flipping the last bit breaks that.
  bad_check[1] ^= 1;
  // Ends inside the deflate data and gives image_short_read, whereas no_checksum below has
  // complete deflate data and gives png_missing_data.
  bytes cut_deflate(good.begin(), good.begin() + 10);
  bytes broken_deflate = good;
  broken_deflate[2] = 0xFF;  // block type 3
  bytes no_checksum(good.begin(), good.end() - 4);
  bytes long_chunk = simple_png(rgb, good);
  // Skips the 8 byte signature and the 25 byte IHDR chunk (length, type, 13 data bytes, CRC) to
  // reach the first length byte of IDAT.
  long_chunk[8 + 25 + 0] = 0x20;  // IDAT length above 2^28
  const bytes interlaced = ihdr_data(4, 4, 8, 2, 1);
  // Two entries, so the three alphas of "tRNS above palette" are one too many and index 2 of "bKGD
  // index" is the first one out of range.
  const bytes plte = png_chunk("PLTE", {1, 2, 3, 4, 5, 6});
  // The size cases reuse the 52 bytes of `good`. With height 3 only 39 are wanted, which leaves a
  // row too many. With width 5 a scanline takes 16 bytes, so three rows use 48 and 4 bytes are
  // left of a fourth.
  struct case_t {
    const char* name;
    bytes file;
    int32_t code;
  } cases[] = {
      {"signature", [] { bytes f = simple_png(ihdr_data(4, 4, 8, 2), zlib_of(rgb_scanlines(4, 4))); f[1] = 'Q'; return f; }(),
       image_unknown_format},
      {"short signature", bytes{0x89, 0x50, 0x4E, 0x47}, image_short_read},
      {"IHDR length", test::png_file({png_chunk("IHDR", bytes(12))}), png_bad_header},
      {"width 0", simple_png(ihdr_data(0, 4, 8, 2), good), png_bad_size},
      {"width 8192", simple_png(ihdr_data(8192, 4, 8, 2), good), png_bad_size},
      {"depth 3", simple_png(ihdr_data(4, 4, 3, 0), good), png_bad_header},
      {"rgb depth 4", simple_png(ihdr_data(4, 4, 4, 2), good), png_bad_header},
      {"palette depth 16", simple_png(ihdr_data(4, 4, 16, 3), good), png_bad_header},
      {"colour type 5", simple_png(ihdr_data(4, 4, 8, 5), good), png_bad_header},
      {"interlace 2", simple_png(ihdr_data(4, 4, 8, 2, 2), good), png_bad_header},
      {"CRC", test::png_file({png_chunk("IHDR", rgb, true)}), png_bad_crc},
      {"chunk length", long_chunk, png_chunk_too_long},
      {"PLTE length", simple_png(ihdr_data(4, 4, 8, 3), good, {png_chunk("PLTE", {1, 2})}), png_bad_palette},
      {"PLTE too long", simple_png(ihdr_data(4, 4, 1, 3), good, {png_chunk("PLTE", bytes(9))}), png_bad_palette},
      {"no PLTE", simple_png(ihdr_data(4, 4, 8, 3), good), png_missing_palette},
      {"tRNS length", simple_png(ihdr_data(4, 4, 8, 2), good, {png_chunk("tRNS", {0, 1})}), png_bad_transparency},
      {"tRNS above palette", simple_png(ihdr_data(4, 4, 8, 3), good, {plte, png_chunk("tRNS", {1, 2, 3})}),
       png_bad_transparency},
      {"bKGD length", simple_png(rgb, good, {png_chunk("bKGD", {0, 1})}), png_bad_background},
      {"bKGD index", simple_png(ihdr_data(4, 4, 8, 3), good, {plte, png_chunk("bKGD", {2})}),
       png_background_not_in_palette},
      {"second PLTE", simple_png(ihdr_data(4, 4, 8, 3), good, {plte, plte}), png_chunk_out_of_order},
      {"tRNS before PLTE", simple_png(ihdr_data(4, 4, 8, 3), good, {png_chunk("tRNS", {1}), plte}),
       png_chunk_out_of_order},
      {"IEND first", test::png_file({png_chunk("IHDR", rgb), png_chunk("IEND", {})}), png_missing_data},
      {"zlib method", simple_png(rgb, bad_method), png_bad_compression},
      {"zlib check", simple_png(rgb, bad_check), png_bad_zlib_check},
      {"one byte of zlib", simple_png(rgb, bytes{0x78}), png_missing_data},
      {"adler", simple_png(rgb, with_adler_replaced(good, 12345)), png_bad_adler},
      {"no checksum", simple_png(rgb, no_checksum), png_missing_data},
      {"data after checksum", simple_png(rgb, extra_after_checksum), png_data_after_checksum},
      {"deflate cut", simple_png(rgb, cut_deflate), image_short_read},
      {"deflate broken", simple_png(rgb, broken_deflate), png_bad_deflate},
      {"too much data", simple_png(ihdr_data(4, 3, 8, 2), good), png_too_much_data},
      {"partial scanline", simple_png(ihdr_data(5, 4, 8, 2), good), png_partial_scanline},
      // 4 x 4 RGB interlaced: passes of 4, 4, 7, 2 x 7 and 2 x 13 bytes; the
      // data stops after the first scanline of the last pass.
      {"partial pass", simple_png(interlaced, zlib_of(bytes(42, 0))), png_partial_pass},
  };
  for (const auto& c : cases) {
    rgba_image image;
    EXPECT_EQ(decode(c.file, image), c.code) << c.name;
    // A failed read must leave no half-filled picture behind, whichever stage found the error.
    EXPECT_TRUE(image.pixels.empty() && image.width == 0 && image.height == 0) << c.name;
  }
}

// The damaged tEXt chunk comes after complete pixel data, yet the read must fail. The expected
// code is image_short_read, not the png_bad_crc that a damaged IHDR gives.
TEST(PngReader, EveryChunkUpToIendIsChecked) {
  const bytes rgb = ihdr_data(4, 4, 8, 2);
  bytes file = test::png_file({png_chunk("IHDR", rgb), png_chunk("IDAT", zlib_of(rgb_scanlines(4, 4))),
                               png_chunk("tEXt", {'a', 0, 'b'}, true), png_chunk("IEND", {})});
  rgba_image image;
  EXPECT_EQ(decode(file, image), image_short_read);
}

TEST(PngReader, IdatSplitAcrossChunksAndSkippedChunksBetween) {
  bytes z = zlib_of(rgb_scanlines(6, 6));
  std::vector<bytes> chunks = {png_chunk("IHDR", ihdr_data(6, 6, 8, 2))};
  // Cuts the zlib stream into 5 byte pieces, so its header, deflate data and checksum have to be
  // joined across chunks. The unknown chunk follows the third piece; its lower-case first letter
  // marks it as one a reader may skip.
  for (size_t i = 0; i < z.size(); i += 5) {
    chunks.push_back(png_chunk("IDAT", bytes(z.begin() + i, z.begin() + std::min(z.size(), i + 5))));
    if (i == 10) chunks.push_back(png_chunk("zzZz", {9, 9}));
  }
  chunks.push_back(png_chunk("IEND", {}));
  rgba_image image;
  ASSERT_EQ(decode(test::png_file(chunks), image), 0);
  bytes raw = rgb_scanlines(6, 6);
  // Pixel 7 is row 1, column 1. In the raw data that is byte 23: a row of 19, a filter byte and
  // one pixel of 3. Its red value is 31 + 3 = 34.
  EXPECT_EQ(image.pixels[4 * 7 + 0], raw[(6 * 3 + 1) + 1 + 3]);
}

TEST(PngReader, TruncatedAndCorruptedFilesNeverCrash) {
  std::mt19937 rng(77);
  auto picture = random_picture(rng, 20, 20, PNG_COLOR_TYPE_RGBA, 8);
  picture.interlaced = true;
  bytes file = test::libpng_write(picture);
  // A prefix must fail at any length, even when only the last byte of the IEND CRC is gone.
  for (size_t n = 0; n < file.size(); ++n) {
    rgba_image image;
    EXPECT_LT(decode(bytes(file.begin(), file.begin() + n), image), 0) << n;
  }
  for (int trial = 0; trial < 2000; ++trial) {
    bytes broken = file;
    // The XOR value lies between 1 and 255, so each step changes a byte. Two steps may hit the
    // same byte and cancel out, so success is allowed and only a failed read is checked further.
    for (int k = 0; k < 3; ++k) broken[rng() % broken.size()] ^= uint8_t(1 + rng() % 255);
    rgba_image image;
    int32_t rc = decode(broken, image);
    if (rc < 0) {
      EXPECT_TRUE(image.pixels.empty());
    }
  }
}

}  // namespace
}  // namespace tavrin
