// The TIFF fax reader: files from Pillow and libtiff's tiffcp decode to the
// pixels libtiff gives; our writer's files read back; a table of hand-built
// files checks the edge cases and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "foundation/bytes.h"
#include "images/image_reader.h"
#include "images/image_writer.h"
#include "images/tiff_reader.h"
#include "tests/images/oracle_corpus.h"

namespace tavrin {
namespace {

using bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// The script writes numbered pairs, n.tif and the expected pixels in n.rgba, and the loop walks
// them until a number is missing. A gap would therefore end the walk early, and the minimum of 60
// at the end catches that, as well as a script that wrote too little. A failed ASSERT returns
// before the folder is removed, so its files remain to be looked at.
TEST(TiffLibtiff, CorpusDecodesLikeLibtiff) {
  const fs::path folder = fresh_folder("tiff_libtiff_corpus");
  std::string command = python_command(image_test_script("tiff_corpus.py"), {folder.string()});
  ASSERT_EQ(std::system(command.c_str()), 0) << command << " (python3-pil and libtiff-tools: tools/install-deps.sh)";
  int checked = 0;
  for (int n = 0; fs::exists(folder / (std::to_string(n) + ".tif")); ++n) {
    const fs::path path = folder / (std::to_string(n) + ".tif");
    bytes file = file_bytes(path);
    bytes expected = file_bytes(folder / (std::to_string(n) + ".rgba"));
    rgba_image image;
    ASSERT_EQ(load_image_from_memory(file.data(), file.size(), image), 0) << n;
    expect_rgba_answer(image, expected, n);
    // Every fifth file is also opened by path. The stream has to be in the record before
    // open_image, which reads from it; the pixels must equal those read from memory.
    if (n % 5 == 0) {  // and through a file stream
      image_handle record;
      ASSERT_EQ(open_file_stream(record.input, path.string()), 0);
      ASSERT_EQ(open_image(record), 0) << n;
      bytes pixels(image.pixels.size());
      EXPECT_EQ(read_image(record, pixels.data(), uint32_t(pixels.size())), 0) << n;
      EXPECT_EQ(close_image(record), 0);
      EXPECT_TRUE(pixels == image.pixels) << n;
    }
    ++checked;
  }
  EXPECT_GE(checked, 60);
  fs::remove_all(folder);
}

// Each pixel flips the colour with a chance of 1 in 7, giving runs of about 7 pixels that carry on
// across row ends, so a row may start black or white. Only pure black and white occur, so a
// bilevel file loses nothing.
rgba_image random_bilevel(std::mt19937& rng, uint32_t width, uint32_t height) {
  rgba_image image;
  image.width = width;
  image.height = height;
  uint8_t v = 255;
  for (uint32_t i = 0; i < width * height; ++i) {
    if (rng() % 7 == 0) v = uint8_t(255 - v);
    image.pixels.insert(image.pixels.end(), {v, v, v, 255});
  }
  return image;
}

// If saving fails the result is empty and the EXPECT reports it, so the caller goes on to an open
// that fails rather than reading an empty optional.
bytes save_fax(const rgba_image& image, uint32_t x_resolution = 0, uint32_t y_resolution = 0) {
  image_save_options options;
  options.format = image_format_tiff;
  options.x_resolution = x_resolution;
  options.y_resolution = y_resolution;
  std::optional<bytes> out;
  EXPECT_EQ(save_image(image, options, out), 0);
  return out.value_or(bytes{});
}

TEST(TiffReader, OurFilesReadBackWithTheirResolutions) {
  std::mt19937 rng(8);
  for (uint32_t width : {1u, 9u, 64u, 300u, 2600u}) {
    rgba_image image = random_bilevel(rng, width, 7);
    // Two different resolutions, so that an exchange of x and y would show.
    bytes file = save_fax(image, 300, 150);
    image_handle record;
    ASSERT_EQ(open_image_file(record, file.data(), uint32_t(file.size())), 0) << width;
    image_details details;
    get_image_file_info(record, details);
    EXPECT_EQ(details.x_resolution, 300u);
    EXPECT_EQ(details.y_resolution, 150u);
    bytes pixels(image.pixels.size());
    ASSERT_EQ(read_image(record, pixels.data(), uint32_t(pixels.size())), 0) << width;
    // Once all pixels are delivered, a further read must report the end rather than succeed with
    // nothing.
    uint8_t more[4];
    EXPECT_EQ(read_image(record, more, 4), image_past_end);
    close_image(record);
    EXPECT_TRUE(pixels == image.pixels) << width;
  }
}

// Whole rows go straight into the caller's pixels, parts of rows through a
// row of its own: any mix of piece sizes gives the pixels of one read.
TEST(TiffReader, PiecesOfAnySizeReadLikeOneRead) {
  std::mt19937 rng(37);
  const rgba_image image = random_bilevel(rng, 37, 9);
  const bytes file = save_fax(image);
  // With rows of 37 pixels the first piece is a single pixel, one short of a row, a row, one over,
  // or two rows and one.
  for (uint32_t first : {1u, 36u, 37u, 38u, 75u}) {
    image_handle record;
    ASSERT_EQ(open_image_file(record, file.data(), uint32_t(file.size())), 0);
    bytes pixels(image.pixels.size(), 0xEE);
    const uint32_t total = 37 * 9;
    // Later pieces run through sizes from 7 to 56, so their ends fall at changing places in a row:
    // after 1 come 8, 15, 22 and so on to 50, then 7 again. The clamp cuts the last piece to what
    // is left of the 333 pixels.
    for (uint32_t done = 0, piece = first; done < total; done += piece, piece = piece % 50 + 7) {
      piece = std::min(piece, total - done);
      ASSERT_EQ(read_image(record, &pixels[size_t(done) * 4], piece * 4), 0) << first << " at " << done;
    }
    EXPECT_EQ(close_image(record), 0);
    EXPECT_TRUE(pixels == image.pixels) << first;
  }
}

// --- Hand-built files ---------------------------------------------------

struct entry_layout {
  // The fields of a 12-byte TIFF directory entry. Type 3 is SHORT, 16 bits, and type 4 is LONG, 32
  // bits; when the values need more than 4 bytes, value is their offset in the file.
  uint16_t tag, type;
  uint32_t count, value;
};

// What make_tiff turns into a file. The defaults give a valid little-endian header, so a case
// names only what it wants different.
struct tiff_layout {
  bool big_endian = false;
  std::vector<entry_layout> entries;
  bytes data;               // at offset 8
  int64_t directory = -1;   // -1: right after the data
  uint16_t magic = 42;
};

// Writes the 8-byte header, the data, then the directory: a 2-byte entry count, 12 bytes an entry
// and 4 zero bytes for "no next directory". With 2 bytes of data the directory starts at 10. A
// directory offset set in the layout changes only the pointer in the header; the directory itself
// still goes at the end.
bytes make_tiff(const tiff_layout& s) {
  bytes file(8, 0);
  auto put16 = [&](uint8_t* p, uint16_t v) {
    if (s.big_endian) p[0] = uint8_t(v >> 8), p[1] = uint8_t(v);
    else put_u16le(p, v);
  };
  auto put32 = [&](uint8_t* p, uint32_t v) {
    if (s.big_endian) put_u32be(p, v);
    else put_u32le(p, v);
  };
  // The mark is the same letter twice, so it reads alike in either byte order.
  file[0] = file[1] = s.big_endian ? 'M' : 'I';
  put16(&file[2], s.magic);
  file.insert(file.end(), s.data.begin(), s.data.end());
  // Taken after the data is in and before the directory is appended, so the file's size is the
  // directory's offset.
  uint32_t directory = s.directory >= 0 ? uint32_t(s.directory) : uint32_t(file.size());
  put32(&file[4], directory);
  bytes dir(2 + 12 * s.entries.size() + 4, 0);
  put16(&dir[0], uint16_t(s.entries.size()));
  for (size_t i = 0; i < s.entries.size(); ++i) {
    uint8_t* e = &dir[2 + 12 * i];
    put16(e, s.entries[i].tag);
    put16(e + 2, s.entries[i].type);
    put32(e + 4, s.entries[i].count);
    // A single SHORT fills the first two bytes of the value field in both byte orders. Written as
    // 32 bits in a big-endian file, 4 would become 00 00 00 04 and read back as 0.
    if (s.entries[i].type == 3 && s.entries[i].count == 1) put16(e + 8, uint16_t(s.entries[i].value));
    else put32(e + 8, s.entries[i].value);
  }
  file.insert(file.end(), dir.begin(), dir.end());
  return file;
}

// The bits of a text of '0' and '1', padded with 0 to whole bytes.
bytes bits_of(const std::string& text) {
  // The first character becomes the highest bit of the first byte: "1000111000" gives 0x8E, 0x00.
  bytes out((text.size() + 7) / 8, 0);
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '1') out[i / 8] |= uint8_t(0x80 >> (i % 8));
  return out;
}

// The fields of a bilevel picture in one strip at offset 8, where make_tiff puts the data.
// Photometric (262) is 0, white is zero. Bits per sample, samples, rows per strip and fill order
// are left out, so the reader's defaults apply unless a case adds them.
std::vector<entry_layout> fax_entries(uint32_t width, uint32_t height, uint32_t compression, uint32_t data_bytes,
                                    uint16_t offsets_type = 4) {
  return {{256, 4, 1, width}, {257, 4, 1, height}, {259, 3, 1, compression}, {262, 3, 1, 0},
          {273, offsets_type, 1, 8}, {279, 4, 1, data_bytes}};
}

// Appends without replacing, so a tag may now stand twice and out of ascending order. The
// photometric case counts on the later entry winning, while a second StripOffsets must be refused.
std::vector<entry_layout> with(std::vector<entry_layout> entries, entry_layout extra) {
  entries.push_back(extra);
  return entries;
}

// A negative open_code ends the case at opening, and read_code is then not used. pixel counts
// along the rows from the top left: in a picture 8 wide, 12 is row 1, column 4.
struct tiff_case {
  const char* name;
  tiff_layout layout;
  int32_t open_code;
  int32_t read_code;
  uint32_t pixel = 0;
  uint8_t value = 0;  // R = G = B of that pixel
};

TEST(TiffReader, EdgeCases) {
  // One row of 8: white 3 ("1000"), black 2 ("11"), white 3 ("1000"); compression 2.
  const bytes row = bits_of("1000" "11" "1000");
  // The same row coded by T.6: horizontal white 3 black 2, then vertical 0 twice... written by hand:
  // "001" + white 3 + black 2, then a1 = 8 under b1 = 8: "1".
  const bytes g4 = bits_of("001" "1000" "11" "1");
  // Each round is the horizontal code, white 0 and black 0: 3 + 8 + 10 = 21 bits that move nowhere
  // in the row. Forty rounds make 840 bits, the 105 bytes the case declares. A decoder that waits
  // only for the row to fill would work through all of them, so the reader has to refuse a line
  // that makes no progress.
  std::string zero_runs;
  for (int i = 0; i < 40; ++i) zero_runs += "001" "00110101" "0000110111";
  // The plain row is white in columns 0 to 2, black in 3 and 4, and white in 5 to 7, so pixels 3
  // and 4 must be 0 and pixel 0 must be 255. The overshooting run "10100" is white 9 in a row of
  // 8. In the byte-aligned T.4 case, four fill bits and the 12-bit end-of-line code make 16 bits,
  // so the code ends on a byte boundary.
  const tiff_case cases[] = {
      {"compression 2, white is zero", {.entries = fax_entries(8, 1, 2, 2), .data = row}, 0, 0, 3, 0},
      {"compression 2, white run", {.entries = fax_entries(8, 1, 2, 2), .data = row}, 0, 0, 0, 255},
      {"photometric 1 inverts", {.entries = with(fax_entries(8, 1, 2, 2), {262, 3, 1, 1}), .data = row}, 0, 0, 0, 0},
      {"compression 4", {.entries = fax_entries(8, 1, 4, 2), .data = g4}, 0, 0, 4, 0},
      {"big-endian with SHORT strip offsets", {.big_endian = true, .entries = fax_entries(8, 1, 4, 2, 3), .data = g4},
       0, 0, 4, 0},
      {"two rows, compression 2 byte aligned", {.entries = fax_entries(8, 2, 2, 4), .data = {0x8E, 0x00, 0x8E, 0x00}},
       0, 0, 12, 0},
      {"a white run overshoots the width", {.entries = fax_entries(8, 1, 2, 1), .data = bits_of("10100")}, 0,
       tiff_bad_code},
      {"a G4 line of zero-length horizontal runs", {.entries = fax_entries(8, 1, 4, 105), .data = bits_of(zero_runs)},
       0, tiff_bad_code},
      {"an end-of-line code in compression 2", {.entries = fax_entries(8, 1, 2, 2), .data = bits_of("000000000001")},
       0, tiff_bad_code},
      {"LZW", {.entries = fax_entries(8, 1, 5, 2), .data = row}, tiff_unsupported_compression, 0},
      {"8-bit grey", {.entries = with(fax_entries(8, 1, 1, 8), {258, 3, 1, 8}), .data = bytes(8, 0)},
       tiff_not_bilevel, 0},
      {"two samples", {.entries = with(fax_entries(8, 1, 2, 2), {277, 3, 1, 2}), .data = row},
       tiff_bad_samples_value, 0},
      {"compression as LONG", {.entries = with(fax_entries(8, 1, 2, 2), {259, 4, 1, 2}), .data = row},
       tiff_bad_compression_type, 0},
      {"a second StripOffsets", {.entries = with(fax_entries(8, 1, 2, 2), {273, 4, 1, 8}), .data = row},
       tiff_second_strip_offsets, 0},
      {"planar 2", {.entries = with(fax_entries(8, 1, 2, 2), {284, 3, 1, 2}), .data = row}, tiff_not_chunky, 0},
      {"T.4 two-dimensional", {.entries = with(fax_entries(8, 1, 3, 2), {292, 4, 1, 1}), .data = row},
       tiff_unsupported_options, 0},
      {"T.4 with byte-aligned end-of-lines", {.entries = with(fax_entries(8, 1, 3, 4), {292, 4, 1, 4}),
                                              .data = bits_of("0000" "000000000001" "1000" "11" "1000")},
       0, 0, 4, 0},
      {"fill order 3", {.entries = with(fax_entries(8, 1, 2, 2), {266, 3, 1, 3}), .data = row}, tiff_bad_fill_order,
       0},
      {"no strips", {.entries = {{256, 4, 1, 8}, {257, 4, 1, 1}, {259, 3, 1, 2}}, .data = row}, tiff_missing_fields,
       0},
      {"60000 x 60000", {.entries = fax_entries(60000, 60000, 2, 2), .data = row}, image_bad_size, 0},
      {"width 70000", {.entries = fax_entries(70000, 1, 2, 2), .data = row}, image_bad_size, 0},
      {"compression 4 with width 40000", {.entries = fax_entries(40000, 1, 4, 2), .data = g4}, tiff_t6_too_wide, 0},
      {"a strip beyond the end", {.entries = fax_entries(8, 1, 2, 200), .data = row}, image_short_read, 0},
      {"a directory inside the header", {.entries = fax_entries(8, 1, 2, 2), .data = row, .directory = 4},
       image_short_read, 0},
      {"a directory beyond the file", {.entries = fax_entries(8, 1, 2, 2), .data = row, .directory = 5000},
       image_short_read, 0},
      {"magic 43", {.entries = fax_entries(8, 1, 2, 2), .data = row, .magic = 43}, image_unknown_format, 0},
  };
  for (const tiff_case& c : cases) {
    bytes file = make_tiff(c.layout);
    image_handle record;
    ASSERT_EQ(open_image_file(record, file.data(), uint32_t(file.size())), c.open_code) << c.name;
    if (c.open_code < 0) continue;
    uint32_t w = 0, h = 0;
    get_image_info(record, w, h);
    // 0xEE is neither black nor white, so a pixel the reader never wrote cannot pass the checks
    // below.
    bytes pixels(size_t(w) * h * 4, 0xEE);
    EXPECT_EQ(read_image(record, pixels.data(), uint32_t(pixels.size())), c.read_code) << c.name;
    if (c.read_code == 0) {
      EXPECT_EQ(pixels[c.pixel * 4], c.value) << c.name;
      EXPECT_EQ(pixels[c.pixel * 4 + 3], 255) << c.name;
    }
    EXPECT_EQ(close_image(record), 0) << c.name;
  }
}

// Rows decoded before a faulty one keep their pixels; every pixel after is zero.
TEST(TiffReader, AFaultyRowLeavesTheRestZero) {
  // Row 0: white 3, black 2, white 3; row 1: a white run beyond the width.
  const bytes data = {0x8E, 0x00, 0xA0, 0x00, 0x8E, 0x00};
  // 0xA0 starts with "10100", white 9 in a row of 8. Row 2 is coded well, yet it must come out
  // zero too, alpha included, because decoding stops at row 1.
  const bytes file = make_tiff({.entries = fax_entries(8, 3, 2, 6), .data = data});
  // With 0 one read covers the whole picture. With 5 the first read ends inside row 0, so the
  // failing read must still deliver that row's last 3 pixels before it reports the fault.
  for (uint32_t first : {0u, 5u}) {
    image_handle record;
    ASSERT_EQ(open_image_file(record, file.data(), uint32_t(file.size())), 0);
    bytes pixels(8 * 3 * 4, 0xEE);
    if (first > 0) {
      ASSERT_EQ(read_image(record, pixels.data(), first * 4), 0);
    }
    EXPECT_EQ(read_image(record, &pixels[first * 4], uint32_t(pixels.size()) - first * 4), tiff_bad_code) << first;
    EXPECT_EQ(close_image(record), 0);
    const bytes row0 = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255,
                        0,   0,   0,   255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    EXPECT_TRUE(bytes(pixels.begin(), pixels.begin() + 32) == row0) << first;
    EXPECT_TRUE(bytes(pixels.begin() + 32, pixels.end()) == bytes(64, 0)) << first;
  }
}

TEST(TiffReader, TooManyEntriesAndStripsInEights) {
  // 683 entries make a directory of 2 + 683 x 12 + 4 = 8202 bytes. The expected code is that of an
  // unknown format, not of missing fields, so the file is turned away before its fields are
  // judged.
  tiff_layout many{.entries = std::vector<entry_layout>(683, entry_layout{65000, 3, 1, 0}), .data = {}};
  bytes file = make_tiff(many);
  rgba_image image;
  EXPECT_EQ(load_image_from_memory(file.data(), file.size(), image), image_unknown_format);
  // 12 rows in strips of 8: the second strip holds 4 rows. All-white rows
  // coded with compression 2: "01001" + ... white 12 is "001000".
  bytes strip_a, strip_b;
  for (int r = 0; r < 8; ++r) strip_a.push_back(0x20);  // "001000" + "00": one row each byte
  for (int r = 0; r < 4; ++r) strip_b.push_back(0x20);
  tiff_layout strips;
  strips.data = strip_a;
  strips.data.insert(strips.data.end(), strip_b.begin(), strip_b.end());
  // Offsets and counts of two strips sit in the data after the rows.
  uint32_t lists = 8 + uint32_t(strips.data.size());
  bytes offsets(16, 0);
  // Two strip offsets, 8 and 16, then two byte counts, 8 and 4. Each list takes 8 bytes, too many
  // for an entry's value field, so entries 273 and 279 point at 20 and 28 instead.
  put_u32le(&offsets[0], 8);
  put_u32le(&offsets[4], 16);
  put_u32le(&offsets[8], 8);
  put_u32le(&offsets[12], 4);
  strips.data.insert(strips.data.end(), offsets.begin(), offsets.end());
  strips.entries = {{256, 4, 1, 12}, {257, 4, 1, 12}, {259, 3, 1, 2}, {262, 3, 1, 0},
                    {273, 4, 2, lists}, {278, 4, 1, 8}, {279, 4, 2, lists + 8}};
  file = make_tiff(strips);
  ASSERT_EQ(load_image_from_memory(file.data(), file.size(), image), 0);
  EXPECT_EQ(image.height, 12u);
  // Every row is white, so a second strip that was skipped or read from the wrong place would show
  // in rows 8 to 11.
  for (size_t i = 0; i < image.pixels.size(); i += 4) ASSERT_EQ(image.pixels[i], 255);
}

}  // namespace
}  // namespace tavrin
