/*
 * Checks the PNG writer by reading its files back and by looking at their chunks. save_png encodes
 * a picture through save_image; the result goes to libpng and to the project's own reader, or is
 * split by chunks_of to check the colour type, palette and framing. expected_after works out the
 * pixels a round trip should give, since some colour types lose alpha. The last test drives the
 * row-by-row interface, which needs an open output, an open writer, the rows and then a close, in
 * that order.
 */
#include <gtest/gtest.h>

#include <random>

#include "foundation/crypto/adler32.h"
#include "images/image_reader.h"
#include "images/image_writer.h"
#include "images/png_writer.h"
#include "tests/images/png_builder.h"
#include "tests/images/png_oracle.h"

namespace tavrin {
namespace {

using test::bytes;

// With palette_size 0 the colours are random; otherwise at most that many occur. The generator is
// drawn for alpha only when some_transparent is set, and then about one pixel in five gets an
// alpha from 0 to 254.
rgba_image picture_of(uint32_t width, uint32_t height, std::mt19937& rng, uint32_t palette_size = 0,
                      bool some_transparent = false) {
  rgba_image image;
  image.width = width;
  image.height = height;
  image.pixels.resize(size_t(width) * height * 4);
  for (size_t i = 0; i < image.pixels.size(); i += 4) {
    // The odd multiplier keeps different indexes apart in the low 24 bits, so 300 indexes can give
    // 300 colours. Index 2 becomes 0x02060E, that is red 14, green 6, blue 2.
    uint32_t v = palette_size ? uint32_t(rng() % palette_size) * 0x010307u : uint32_t(rng());
    image.pixels[i] = uint8_t(v);
    image.pixels[i + 1] = uint8_t(v >> 8);
    image.pixels[i + 2] = uint8_t(v >> 16);
    image.pixels[i + 3] = some_transparent && rng() % 5 == 0 ? uint8_t(rng() % 255) : 255;
  }
  return image;
}

// Without a key the options keep their default key colour. A failed save is reported by the
// expectation, and an absent result becomes an empty vector.
bytes save_png(const rgba_image& image, uint16_t colours, uint16_t transparency, const uint8_t key[3] = nullptr) {
  image_save_options options;
  options.format = image_format_png;
  options.colours = colours;
  options.transparency = transparency;
  if (key) std::copy(key, key + 3, options.key_colour);
  std::optional<std::vector<uint8_t>> out;
  EXPECT_EQ(save_image(image, options, out), 0);
  return out ? *out : bytes{};
}

struct chunk_view {
  std::string type;
  bytes data;
};

// Starts after the 8 byte signature and steps by 12 + length: length field, type and CRC take 4
// bytes each. The CRC is passed over unchecked, and the file is expected to be well formed.
std::vector<chunk_view> chunks_of(const bytes& file) {
  std::vector<chunk_view> out;
  for (size_t at = 8; at + 12 <= file.size();) {
    uint32_t length = (uint32_t(file[at]) << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3];
    out.push_back({std::string(file.begin() + at + 4, file.begin() + at + 8),
                   bytes(file.begin() + at + 8, file.begin() + at + 8 + length)});
    at += 12 + length;
  }
  return out;
}

// Returns nullptr when the type is absent, which PaletteChoices uses to show that a chunk wasn't
// written. The pointer goes into the vector passed in; with a temporary from chunks_of it must be
// used within the same expression.
const chunk_view* find_chunk(const std::vector<chunk_view>& chunks, const std::string& type) {
  for (const auto& c : chunks)
    if (c.type == type) return &c;
  return nullptr;
}

// What the picture should look like after a PNG round trip, by the colour
// type the writer chose: RGB drops alpha, RGBA keeps it, a palette maps every
// pixel with alpha below 255 to the key colour, fully transparent, when
// transparency is on. Fully transparent pixels show the key colour (the
// background our reader gives them).
bytes expected_after(const rgba_image& image, uint8_t colour_type, uint16_t transparency, const uint8_t key[3]) {
  bytes out = image.pixels;
  for (size_t i = 0; i < out.size(); i += 4) {
    uint8_t& alpha = out[i + 3];
    // This must come before the test for alpha 0: where alpha is dropped, a transparent pixel
    // turns opaque and keeps its own colour instead of the key.
    if (colour_type == 2 || (colour_type == 3 && transparency == 0)) alpha = 255;
    if (colour_type == 3 && transparency != 0 && alpha < 255) alpha = 0;
    if (alpha == 0) std::copy(key, key + 3, out.begin() + long(i));
  }
  return out;
}

// Covers 108 combinations. 200 colours can fit a palette of 256 but not one of 2, and 300 can
// exceed both, so all three colour types have a chance to come up.
TEST(PngWriter, LibpngReadsOurOutputForEveryOption) {
  std::mt19937 rng(121);
  const uint8_t key[3] = {10, 20, 30};
  for (uint32_t palette_size : {0u, 2u, 200u, 300u})
    for (uint16_t colours : {0, 2, 256})
      for (uint16_t transparency : {0, 1, 2})
        for (auto [w, h] : {std::pair<uint32_t, uint32_t>{1, 1}, {33, 17}, {300, 5}}) {
          rgba_image image = picture_of(w, h, rng, palette_size, true);
          bytes file = save_png(image, colours, transparency, key);
          // Byte 9 of the IHDR data is the colour type, after 4 bytes each of width and height and
          // 1 of depth.
          uint8_t colour_type = find_chunk(chunks_of(file), "IHDR")->data[9];
          bytes want = expected_after(image, colour_type, transparency, key);
          test::libpng_decoded decoded;
          ASSERT_TRUE(test::libpng_read(file, decoded));
          ASSERT_EQ(decoded.width, w);
          // libpng hands back the colour stored under a transparent pixel, so it is replaced by
          // the key before comparing. The project's reader below needs no such step, because it
          // applies the background itself.
          for (size_t i = 0; i < decoded.rgba.size(); i += 4)
            if (decoded.rgba[i + 3] == 0) std::copy(key, key + 3, decoded.rgba.begin() + long(i));
          const char* where = colour_type == 2 ? "RGB" : colour_type == 3 ? "palette" : "RGBA";
          ASSERT_EQ(decoded.rgba, want) << where << " " << palette_size << " " << colours << " " << transparency;
          rgba_image ours;
          ASSERT_EQ(load_image_from_memory(file.data(), file.size(), ours), 0);
          ASSERT_EQ(ours.pixels, want) << where << " " << palette_size << " " << colours << " " << transparency;
        }
}

TEST(PngWriter, PaletteChoices) {
  const uint8_t black[3] = {0, 0, 0};
  rgba_image two;
  two.width = two.height = 2;
  two.pixels = {1, 2, 3, 255, 9, 9, 9, 255, 1, 2, 3, 255, 9, 9, 9, 255};
  auto chunks = chunks_of(save_png(two, 256, 0));
  EXPECT_EQ(find_chunk(chunks, "IHDR")->data[9], 3);
  // Colours enter the palette in the order the pixels first show them.
  EXPECT_EQ(find_chunk(chunks, "PLTE")->data, (bytes{1, 2, 3, 9, 9, 9}));
  EXPECT_EQ(find_chunk(chunks, "tRNS"), nullptr);
  EXPECT_EQ(find_chunk(chunks, "bKGD"), nullptr);

  // transparency 1 without a transparent pixel: no tRNS, no bKGD.
  chunks = chunks_of(save_png(two, 256, 1, black));
  EXPECT_EQ(find_chunk(chunks, "IHDR")->data[9], 3);
  EXPECT_EQ(find_chunk(chunks, "tRNS"), nullptr);

  const uint8_t key[3] = {7, 8, 9};
  two.pixels[7] = 0;  // the second pixel becomes transparent
  chunks = chunks_of(save_png(two, 256, 1, key));
  // The key colour takes entry 0 and moves the others up. (9, 9, 9) stays because the fourth pixel
  // still uses it opaquely.
  EXPECT_EQ(find_chunk(chunks, "PLTE")->data, (bytes{7, 8, 9, 1, 2, 3, 9, 9, 9}));
  // One alpha is enough: entry 0 is transparent and entries beyond the end of tRNS are opaque.
  // bKGD points to the same entry.
  EXPECT_EQ(find_chunk(chunks, "tRNS")->data, bytes{0});
  EXPECT_EQ(find_chunk(chunks, "bKGD")->data, bytes{0});

  // 257 colours do not fit a palette: RGB, or RGBA with transparency.
  std::mt19937 rng(1);
  rgba_image many;
  many.width = 257;
  many.height = 1;
  // The last pixel, i = 256, is (0, 1, 0), which keeps it apart from the first one and makes 257
  // distinct colours.
  for (uint32_t i = 0; i < 257; ++i) many.pixels.insert(many.pixels.end(), {uint8_t(i), uint8_t(i >> 8), 0, 255});
  EXPECT_EQ(find_chunk(chunks_of(save_png(many, 256, 0)), "IHDR")->data[9], 2);
  EXPECT_EQ(find_chunk(chunks_of(save_png(many, 256, 1)), "IHDR")->data[9], 6);

  chunks = chunks_of(save_png(two, 0, 2, key));
  EXPECT_EQ(find_chunk(chunks, "IHDR")->data[9], 6);
  // Outside a palette bKGD holds three 16-bit samples, so 7, 8, 9 are each written with a leading
  // zero byte.
  EXPECT_EQ(find_chunk(chunks, "bKGD")->data, (bytes{0, 7, 0, 8, 0, 9}));
}

TEST(PngWriter, ZlibFramingAndChunkEnds) {
  std::mt19937 rng(9);
  rgba_image image = picture_of(50, 40, rng);
  bytes file = save_png(image, 0, 0);
  auto chunks = chunks_of(file);
  // The pointers refer to elements of chunks, which must stay unchanged while they are in use.
  std::vector<const chunk_view*> idat;
  for (const auto& c : chunks)
    if (c.type == "IDAT") idat.push_back(&c);
  ASSERT_GE(idat.size(), 2u);
  EXPECT_EQ(idat.front()->data[0], 0x78);
  EXPECT_EQ(idat.front()->data[1], 0x9C);
  // The 4 byte Adler-32 of the zlib stream has an IDAT chunk of its own at the end.
  EXPECT_EQ(idat.back()->data.size(), 4u);
  EXPECT_EQ(bytes(file.end() - 12, file.end()), (bytes{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
}

// The filter bytes of our scanlines, found by inflating the IDAT data.
bytes filter_bytes_of(const bytes& file, uint32_t row_length, uint32_t rows) {
  // The zlib stream runs across the IDAT chunks, so their data is joined before inflating.
  // row_length counts the filter byte as well, which makes it the first byte of each row.
  bytes z;
  for (const auto& c : chunks_of(file))
    if (c.type == "IDAT") z.insert(z.end(), c.data.begin(), c.data.end());
  bytes raw(size_t(row_length) * rows);
  uLongf size = uLongf(raw.size());
  EXPECT_EQ(uncompress(raw.data(), &size, z.data(), uLong(z.size())), Z_OK);
  bytes filters;
  for (uint32_t y = 0; y < rows; ++y) filters.push_back(raw[size_t(y) * row_length]);
  return filters;
}

TEST(PngWriter, FilterWithTheLowestScoreAndTiesKeepTheLowerType) {
  rgba_image image;
  image.width = 8;
  image.height = 3;
  // Row 0 constant zero: every filter scores 0, None wins. Row 1 a ramp:
  // Sub wins. Row 2 repeats row 1: Up scores 0.
  for (uint32_t x = 0; x < 8; ++x) image.pixels.insert(image.pixels.end(), {0, 0, 0, 255});
  for (int r = 0; r < 2; ++r)
    for (uint32_t x = 0; x < 8; ++x) image.pixels.insert(image.pixels.end(), {uint8_t(60 + x * 9), uint8_t(x * 9), 100, 255});
  // On row 1, Sub and Paeth leave the same bytes, since the row above is zero, and Sub has the
  // lower number. On row 2, Up and Paeth both leave only zeros, and Up wins the tie. A row is 8 x
  // 3 + 1 = 25 bytes because these options drop alpha.
  EXPECT_EQ(filter_bytes_of(save_png(image, 0, 0), 8 * 3 + 1, 3), (bytes{0, 1, 2}));
}

TEST(PngWriter, RefusalsAndSplitRows) {
  image_save_options options;
  options.format = image_format_png;
  std::optional<std::vector<uint8_t>> out;
  rgba_image wide;
  // One more than the widest picture the reader tests accept.
  wide.width = 8192;
  wide.height = 1;
  wide.pixels.resize(8192 * 4);
  EXPECT_EQ(save_image(wide, options, out), png_bad_width);
  EXPECT_FALSE(out);
  options.colours = 1;
  rgba_image one;
  one.width = one.height = 1;
  one.pixels = {1, 2, 3, 4};
  EXPECT_EQ(save_image(one, options, out), png_bad_colours);
  options.colours = 0;
  options.format = 9;
  EXPECT_EQ(save_image(one, options, out), image_unknown_format);
  options.format = image_format_tiff + 1;  // the first number past the formats
  EXPECT_EQ(save_image(one, options, out), image_unknown_format);
  // Restores valid options, since the writers opened below use the same object.
  options.format = image_format_png;

  std::mt19937 rng(4);
  rgba_image image = picture_of(7, 5, rng);
  bytes whole = save_png(image, 0, 0);
  image_handle record;
  open_memory_output(record.output);
  ASSERT_EQ(open_image_writer(record, 7, 5, options), 0);
  // 6 bytes aren't a multiple of the 4 byte RGBA pixel. The refused call must not use up input, as
  // the finished file still has to equal `whole`.
  EXPECT_EQ(write_image_rows(record, 6, image.pixels.data()), png_rows_not_whole_pixels);
  // 40 bytes are 10 pixels: one row of 7 and 3 pixels of the next. The following call supplies the
  // other 100 of the 140 bytes.
  ASSERT_EQ(write_image_rows(record, 4 * 10, image.pixels.data()), 0);  // breaks a row in the middle
  ASSERT_EQ(write_image_rows(record, uint32_t(image.pixels.size()) - 40, image.pixels.data() + 40), 0);
  // The picture is already complete, so one more pixel is refused, yet the close after it still
  // succeeds.
  EXPECT_EQ(write_image_rows(record, 4, image.pixels.data()), png_too_many_pixels);
  ASSERT_EQ(close_image_codec(record, &out, 0), 0);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, whole);

  // Uses the same record again after its close, which takes a newly opened output.
  open_memory_output(record.output);
  ASSERT_EQ(open_image_writer(record, 7, 5, options), 0);
  ASSERT_EQ(write_image_rows(record, 4 * 10, image.pixels.data()), 0);
  // Only 10 of 35 pixels were written. The failed close must still clear the earlier file from out
  // and close the output stream.
  EXPECT_EQ(close_image_codec(record, &out, 0), png_incomplete);
  EXPECT_FALSE(out);
  EXPECT_FALSE(output_stream_is_open(record.output));
}

}  // namespace
}  // namespace tavrin
