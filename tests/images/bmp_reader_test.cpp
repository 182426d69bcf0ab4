// The BMP reader: a corpus made by Pillow, ImageMagick and by hand decodes to
// the RGBA Pillow gives (through memory and file streams), and a table of
// hand-built files checks the edge cases and the refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "foundation/bytes.h"
#include "images/bmp_reader.h"
#include "images/image_reader.h"
#include "images/image_writer.h"
#include "tests/images/oracle_corpus.h"
#include "tests/images/allocation_counter.h"

namespace tavrin {
namespace {

using bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Reads a whole picture from an open stream, as load_image_from_memory does.
int32_t read_whole(image_handle& record, rgba_image& image) {
  // If open_image refuses the file, the stream in the record is still open here and has to be
  // closed by hand; after a successful open, close_image below does that.
  int32_t rc = open_image(record);
  if (rc < 0) {
    close_image_stream(record.input);
    return rc;
  }
  get_image_info(record, image.width, image.height);
  // The buffer takes its size from the header just parsed, so this must come after get_image_info.
  // Widening the width to size_t first keeps the product from wrapping in 32 bits.
  image.pixels.assign(size_t(image.width) * image.height * 4, 0);
  rc = read_image(record, image.pixels.data(), uint32_t(image.pixels.size()));
  // The record is closed whether or not the read worked, and the caller gets the read's code; the
  // close's own result is dropped.
  close_image(record);
  return rc;
}

TEST(BmpPillow, CorpusDecodesLikePillowFromMemoryAndFile) {
  const fs::path folder = fresh_folder("bmp_pillow_corpus");
  std::string command = python_command(image_test_script("bmp_corpus.py"), {folder.string()});
  ASSERT_EQ(std::system(command.c_str()), 0) << command << " (python3-pil and imagemagick: tools/install-deps.sh)";
  int checked = 0;
  // The corpus is numbered from 0 without gaps and the loop ends at the first number that does not
  // exist. A script that wrote too few files would end it early without an error, which is why the
  // count is checked afterwards.
  for (int n = 0; fs::exists(folder / (std::to_string(n) + ".bmp")); ++n) {
    const fs::path path = folder / (std::to_string(n) + ".bmp");
    bytes file = file_bytes(path);
    bytes expected = file_bytes(folder / (std::to_string(n) + ".rgba"));
    rgba_image image;
    ASSERT_EQ(load_image_from_memory(file.data(), file.size(), image), 0) << n;
    expect_rgba_answer(image, expected, n);
    image_handle record;
    ASSERT_EQ(open_file_stream(record.input, path.string()), 0) << n;
    rgba_image from_file;
    ASSERT_EQ(read_whole(record, from_file), 0) << n;
    EXPECT_TRUE(from_file.pixels == image.pixels) << n;
    // close_image inside read_whole has to close the file stream along with the decoder; this
    // catches a leaked handle.
    EXPECT_FALSE(byte_stream_is_open(record.input));
    ++checked;
  }
  EXPECT_GE(checked, 80);
  // A failed ASSERT returns before this point, so the corpus then stays on disk for inspection.
  fs::remove_all(folder);
}

// --- Hand-built files ---------------------------------------------------

struct bmp_layout {
  uint32_t width = 2;
  int32_t height = 2;
  uint16_t bits = 24;
  uint32_t compression = 0;
  uint16_t planes = 1;
  uint32_t header_size = 40;
  bytes inside_header = {};  // written from byte 40 of a longer information header
  bytes after_header = {};   // colour table or masks
  bytes data = {};     // pixel data
  int64_t data_offset = -1;  // -1: right after after_header
};

// Lays out the 14-byte file header, the information header, after_header and the pixel data, in
// that order. With the default offset, a 40-byte header and no table the data starts at 54; a
// 256-entry table moves it to 14 + 40 + 1024 = 1078. header_size must be at least 40, because the
// fields and the copy to byte 54 rely on that much room.
bytes make_bmp(const bmp_layout& s) {
  uint32_t offset = s.data_offset >= 0 ? uint32_t(s.data_offset) : 14 + s.header_size + uint32_t(s.after_header.size());
  bytes file(14 + s.header_size, 0);
  file[0] = 'B';
  file[1] = 'M';
  // The file vector holds just the two headers at this point, so the sizes of the parts appended
  // below are added by hand.
  put_u32le(&file[2], uint32_t(file.size() + s.after_header.size() + s.data.size()));
  put_u32le(&file[10], offset);
  put_u32le(&file[14], s.header_size);
  put_u32le(&file[18], s.width);
  put_i32le(&file[22], s.height);
  put_u16le(&file[26], s.planes);
  put_u16le(&file[28], s.bits);
  put_u32le(&file[30], s.compression);
  // inside_header must fit in header_size - 40 bytes: a 124-byte header leaves 84, and three masks
  // take 12. For a 40-byte header it must be empty, since byte 54 is then the end of the vector.
  std::copy(s.inside_header.begin(), s.inside_header.end(), file.begin() + 54);
  file.insert(file.end(), s.after_header.begin(), s.after_header.end());
  file.insert(file.end(), s.data.begin(), s.data.end());
  return file;
}

// Splits the values low byte first, as BMP stores them, whatever the byte order of the host:
// 0x7C00 becomes 00 7C.
bytes u16s(std::initializer_list<uint16_t> values) {
  bytes out;
  for (uint16_t v : values) out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)});
  return out;
}

bytes u32s(std::initializer_list<uint32_t> values) {
  bytes out;
  for (uint32_t v : values) out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  return out;
}

// A grey ramp of 2^bits colour entries: entry i is (i, i, i).
bytes grey_table(uint32_t entries) {
  bytes table;
  for (uint32_t i = 0; i < entries; ++i) table.insert(table.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0});
  return table;
}

// A negative open_code ends the case at the open, so read_code and the colour are then not looked
// at. The pixel index counts in the decoded picture, row by row from the top left, not in the
// stored order.
struct bmp_case {
  const char* name;
  bmp_layout layout;
  int32_t open_code;
  int32_t read_code;        // of one request for the whole picture
  uint32_t pixel = 0;       // index of the pixel checked when read_code is 0
  uint8_t rgba[4] = {0, 0, 0, 0};
};

std::vector<bmp_case> bmp_cases() {
  std::vector<bmp_case> cases;
  auto add = [&](const char* name, bmp_layout layout, int32_t open_code, int32_t read_code, uint32_t pixel = 0,
                 std::array<uint8_t, 4> rgba = {0, 0, 0, 0}) {
    bmp_case c{name, std::move(layout), open_code, read_code, pixel, {}};
    std::copy(rgba.begin(), rgba.end(), c.rgba);
    cases.push_back(std::move(c));
  };
  // 2 x 2, 24 bits: stored rows bottom first; each row 6 bytes + 2 padding.
  bytes rows24 = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
  // Pixels are stored as blue, green, red. The second stored row, 7 8 9 and 10 11 12, is the top
  // of the picture, so its first pixel comes out as 9, 8, 7 with alpha 255.
  add("bottom-up first pixel is the last stored row's first", {.data = rows24}, 0, 0, 0, {9, 8, 7, 255});
  add("bottom-up last pixel", {.data = rows24}, 0, 0, 3, {6, 5, 4, 255});
  add("top-down keeps its order", {.height = -2, .data = rows24}, 0, 0, 0, {3, 2, 1, 255});
  // The five red bits are shifted up by three, 31 * 8 = 248, and not stretched to 255. The second
  // 16-bit value just pads the row to four bytes.
  add("16 bits 5-5-5: red 31 gives 248", {.width = 1, .height = 1, .bits = 16, .data = u16s({0x7C00, 0})}, 0, 0,
      0, {248, 0, 0, 255});
  add("16 bits 5-6-5 masks: green 63 gives 252",
      {.width = 1, .height = 1, .bits = 16, .compression = 3, .after_header = u32s({0xF800, 0x07E0, 0x001F}),
       .data = u16s({0x07E0, 0})},
      0, 0, 0, {0, 252, 0, 255});
  // The masks start at file byte 54 here too, but as part of the header, so the pixel data starts
  // at 14 + 124 = 138 and not at 66 as in the case above.
  add("masks inside a 124-byte header",
      {.width = 1, .height = 1, .bits = 16, .compression = 3, .header_size = 124,
       .inside_header = u32s({0xF800, 0x07E0, 0x001F}), .data = u16s({0xF800, 0})},
      0, 0, 0, {248, 0, 0, 255});
  // The fourth byte of an uncompressed 32-bit pixel is ignored; taking it as alpha would make this
  // picture invisible.
  add("32 bits with alpha 0 is opaque", {.width = 1, .height = 1, .bits = 32, .data = {10, 20, 30, 0}}, 0, 0, 0,
      {30, 20, 10, 255});
  add("32 bits mask of 0", {.width = 1, .height = 1, .bits = 32, .compression = 3, .after_header = u32s({0xFF, 0, 0xFF00}), .data = {1, 2, 3, 4}},
      bmp_zero_mask, 0);
  {
    bmp_layout sixteen{.width = 1, .height = 1, .bits = 8, .after_header = grey_table(16), .data = {5, 0, 0, 0}};
    // The reader wants 256 * 4 = 1024 bytes of table, but only 64 bytes of table and 4 of data
    // follow the header, so the open itself runs out of input.
    add("8 bits with 16 colours declared still reads 256 entries", sixteen, image_short_read, 0);
    sixteen.after_header = grey_table(256);
    add("8 bits with a full table", sixteen, 0, 0, 0, {5, 5, 5, 255});
  }
  // Nine pixels need a second byte. Pixel 8 is the top bit of 0x80 and picks the white entry;
  // reading from bit 0 upwards would find a 0 there and give black.
  add("1 bit picks entries by bit 7 first",
      {.width = 9, .height = 1, .bits = 1, .after_header = {0, 0, 0, 0, 255, 255, 255, 0}, .data = {0x40, 0x80, 0, 0}},
      0, 0, 8, {255, 255, 255, 255});
  add("4 bits odd pixel is the low nibble",
      {.width = 3, .height = 1, .bits = 4, .after_header = grey_table(16), .data = {0x12, 0x30, 0, 0}}, 0, 0, 1,
      {2, 2, 2, 255});
  // Run-length rows: 4 x 1 (RLE8) and 5 x 1 (RLE4) unless told.
  bmp_layout rle8{.width = 4, .height = 1, .bits = 8, .compression = 1, .after_header = grey_table(256)};
  auto with_data = [](bmp_layout s, bytes data) {
    s.data = std::move(data);
    return s;
  };
  // One pixel of index 7, then three literal indexes 8, 9, 10 and a zero that pads the odd count
  // to an even length. That fills the row of four, and pixel 2 is the literal 9.
  add("RLE8 run and absolute run", with_data(rle8, {1, 7, 0, 3, 8, 9, 10, 0}), 0, 0, 2, {9, 9, 9, 255});
  // The end-of-line code comes after two of four pixels. Rows that stop short are an error and are
  // not filled up, and it shows at the read because the open does not decode the data.
  add("RLE8 end of line inside a row", with_data(rle8, {2, 7, 0, 0, 1, 7}), 0, bmp_rle_overrun);
  add("RLE8 run beyond the width", with_data(rle8, {5, 7}), 0, bmp_rle_overrun);
  add("RLE8 end of bitmap inside a row", with_data(rle8, {1, 7, 0, 1}), 0, bmp_rle_overrun);
  add("RLE8 delta", with_data(rle8, {0, 2, 1, 0}), 0, bmp_rle_delta);
  add("RLE8 data ends early", with_data(rle8, {2, 7}), 0, bmp_rle_ended);
  {
    // Here the end-of-line code follows a full row of four, which is allowed. The second coded row
    // is the upper one, so pixel 0 has index 2.
    bmp_layout two_rows = with_data(rle8, {4, 1, 0, 0, 4, 2});
    two_rows.height = 2;
    add("RLE8 end of line between rows", two_rows, 0, 0, 0, {2, 2, 2, 255});
  }
  bmp_layout rle4{.width = 5, .height = 1, .bits = 4, .compression = 2, .after_header = grey_table(16)};
  // The two nibbles take turns, giving 1 2 1 2 1, so the fifth pixel is 1 again.
  add("RLE4 run alternates nibbles", with_data(rle4, {5, 0x12}), 0, 0, 4, {1, 1, 1, 255});
  // Five nibbles 3 4 5 6 7 take three bytes, and a fourth byte pads them to an even length.
  add("RLE4 absolute run of 5 uses 4 bytes", with_data(rle4, {0, 5, 0x34, 0x56, 0x70, 0}), 0, 0, 4,
      {7, 7, 7, 255});
  // Added with placeholder codes and patched through cases.back() right away, which works only
  // while no other case is added in between.
  add("RLE4 on 8 bits is refused", with_data(rle8, {}), 0, 0);
  cases.back().layout.compression = 2;
  cases.back().open_code = bmp_bad_header;
  add("RLE8 on 24 bits is refused", {.bits = 24, .compression = 1, .data = rows24}, bmp_bad_header, 0);
  add("16 bits with run-length coding", {.bits = 16, .compression = 1, .data = rows24}, bmp_bad_header, 0);
  add("compression 4", {.compression = 4, .data = rows24}, bmp_bad_header, 0);
  add("2 planes", {.planes = 2, .data = rows24}, bmp_bad_header, 0);
  add("bit count 2", {.bits = 2, .data = rows24}, bmp_bad_header, 0);
  add("width 0", {.width = 0, .data = rows24}, image_bad_size, 0);
  // The picture would need 60000 * 60000 * 4 = 14.4 billion bytes, more than 32 bits can count,
  // while the file holds 16 bytes of pixels.
  add("60000 x 60000 is refused before anything is sized", {.width = 60000, .height = 60000, .data = rows24},
      image_bad_size, 0);
  add("data offset beyond the file", {.data = rows24, .data_offset = 4000}, image_short_read, 0);
  // A row of two pixels takes 8 bytes with its padding and only 3 are there. The open succeeds
  // since it does not look at the pixel data.
  add("short raw row", {.data = {1, 2, 3}}, 0, image_short_read);
  add("height 0 has no pixels", {.height = 0}, 0, image_past_end);
  // There are no pixels at all, yet one RGBA row would take 2.4 billion bytes, above the signed
  // 32-bit range, so the row is checked apart from the whole picture.
  add("height 0 with a row past the limit is refused before anything is sized", {.width = 600000000, .height = 0},
      image_bad_size, 0);
  return cases;
}

TEST(BmpReader, EdgeCases) {
  for (const bmp_case& c : bmp_cases()) {
    bytes file = make_bmp(c.layout);
    image_handle record;
    ASSERT_EQ(open_image_file(record, file.data(), uint32_t(file.size())), c.open_code) << c.name;
    if (c.open_code < 0) {
      EXPECT_FALSE(record.codec) << c.name;
      continue;
    }
    uint32_t w = 0, h = 0;
    get_image_info(record, w, h);
    EXPECT_EQ(w, c.layout.width) << c.name;
    EXPECT_EQ(h, uint32_t(std::abs(c.layout.height))) << c.name;
    // At least one pixel is requested, because the case of height 0 must get image_past_end from a
    // real request. The filler 0xEE equals none of the expected colours, so a pixel left unwritten
    // fails the comparison.
    bytes pixels(std::max<size_t>(size_t(w) * h * 4, 4), 0xEE);
    EXPECT_EQ(read_image(record, pixels.data(), uint32_t(pixels.size())), c.read_code) << c.name;
    if (c.read_code == 0) {
      EXPECT_TRUE(bytes(c.rgba, c.rgba + 4) == bytes(&pixels[c.pixel * 4], &pixels[c.pixel * 4 + 4])) << c.name;
    }
    // Closing succeeds even when the read before it failed.
    EXPECT_EQ(close_image(record), 0) << c.name;
  }
}

TEST(BmpReader, OneRequestPerPixelGivesTheWholePicture) {
  bytes rows24 = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
  // Both row orders are read in pieces, as a request of one pixel ends in the middle of a
  // two-pixel row and the reader has to keep its place there.
  for (int32_t height : {2, -2}) {
    bytes file = make_bmp({.height = height, .data = rows24});
    rgba_image whole;
    ASSERT_EQ(load_image_from_memory(file.data(), file.size(), whole), 0);
    image_handle record;
    ASSERT_EQ(open_image_file(record, file.data(), uint32_t(file.size())), 0);
    bytes pieces;
    for (int i = 0; i < 4; ++i) {
      uint8_t pixel[4];
      ASSERT_EQ(read_image(record, pixel, 4), 0);
      pieces.insert(pieces.end(), pixel, pixel + 4);
    }
    uint8_t more[8] = {1, 1, 1, 1};
    EXPECT_EQ(read_image(record, more, 4), image_past_end);  // after the last row
    // The picture is already used up, and 6 bytes still give image_not_whole_pixels: the length is
    // checked before the position.
    EXPECT_EQ(read_image(record, more, 6), image_not_whole_pixels);
    EXPECT_TRUE(pieces == whole.pixels) << height;
    close_image(record);
  }
}

// Memory: a top-down file holds one stored row beside the picture, a
// bottom-up one at most the picture's stored rows; a huge header allocates
// nothing of its size.
TEST(BmpReader, MemoryStaysNearThePicture) {
  const uint32_t width = 301, height = 200;
  rgba_image source;
  source.width = width;
  source.height = height;
  source.pixels.assign(size_t(width) * height * 4, 77);
  image_save_options options;
  options.format = image_format_bmp;
  std::optional<bytes> bottom_up;
  ASSERT_EQ(save_image(source, options, bottom_up), 0);
  bytes top_down = *bottom_up;
  // Negating the height turns the same bytes into a top-down file. The picture is then upside
  // down, which does not matter as only memory is measured.
  put_i32le(&top_down[22], -int32_t(height));
  // For 301 pixels a stored row is 903 bytes rounded up to 904, and the decoded picture is 240800
  // bytes. The ceilings become 251100 for the top-down file and 430996 for the bottom-up one.
  const size_t picture = size_t(width) * height * 4, stride = (size_t(width) * 3 + 3) / 4 * 4;
  const size_t small = 4 * size_t(width) + 8192;  // the converted row, codec state and buffers
  struct memory_case {
    const bytes* file;
    size_t ceiling;
  } cases[] = {{&top_down, picture + stride + small}, {&*bottom_up, picture + stride * height + small}};
  for (const memory_case& c : cases) {
    rgba_image image;
    size_t used = 0;
    {
      // The counter lives in its own block around the load alone, so its figure has to be copied
      // to used before the block ends.
      test::allocation_count count;
      ASSERT_EQ(load_image_from_memory(c.file->data(), c.file->size(), image), 0);
      used = count.bytes();
    }
    EXPECT_LE(used, c.ceiling);
    // The decoded pixels alone need this much, so a smaller figure would mean that the counter is
    // not counting.
    EXPECT_GE(used, picture);
  }
  bytes huge = make_bmp({.width = 60000, .height = 60000, .data = {1, 2, 3, 4}});
  rgba_image image;
  // Created after the file was built, so that only the loader's own allocations count towards the
  // limit.
  test::allocation_count count;
  EXPECT_EQ(load_image_from_memory(huge.data(), huge.size(), image), image_bad_size);
  EXPECT_LT(count.bytes(), size_t(65536));
}

}  // namespace
}  // namespace tavrin
