// The PCX reader: files from Pillow and netpbm decode to Pillow's pixels, and
// a table of hand-built files checks the edge cases and refusals.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "foundation/bytes.h"
#include "images/image_reader.h"
#include "images/pcx_reader.h"
#include "tests/images/oracle_corpus.h"

namespace tavrin {
namespace {

using bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// The script leaves numbered pairs in the folder, n.pcx and its answer n.rgba, counted from 0. The
// loop ends at the first missing number.
TEST(PcxPillow, CorpusDecodesLikePillow) {
  const fs::path folder = fresh_folder("pcx_pillow_corpus");
  std::string command = python_command(image_test_script("pcx_corpus.py"), {folder.string()});
  ASSERT_EQ(std::system(command.c_str()), 0) << command << " (python3-pil and netpbm: tools/install-deps.sh)";
  int checked = 0;
  for (int n = 0; fs::exists(folder / (std::to_string(n) + ".pcx")); ++n) {
    bytes file = file_bytes(folder / (std::to_string(n) + ".pcx"));
    bytes expected = file_bytes(folder / (std::to_string(n) + ".rgba"));
    rgba_image image;
    ASSERT_EQ(load_image_from_memory(file.data(), file.size(), image), 0) << n;
    expect_rgba_answer(image, expected, n);
    ++checked;
  }
  // Without this minimum, an empty folder or an early gap in the numbers would pass with little or
  // nothing compared.
  EXPECT_GE(checked, 30);
  // Not reached when an ASSERT stops the test; the files then stay until fresh_folder empties the
  // folder on the next run.
  fs::remove_all(folder);
}

// Describes a 2 x 1 picture of 8 bits in one plane unless a case says otherwise. xmax and ymax are
// inclusive, so xmax = 1 means a width of 2. The cases use designated initialisers, which must
// follow the order of these fields.
struct pcx_layout {
  uint8_t first = 0x0A;
  uint8_t version = 5;
  uint8_t bits = 8;
  uint16_t xmin = 0, ymin = 0, xmax = 1, ymax = 0;
  uint8_t planes = 1;
  uint16_t bytes_per_line = 2;
  bytes header_palette = {};  // up to 48 bytes
  bytes data = {};
  bool tail_palette = false;  // marker 12 and a grey ramp
};

// Lays out the 128-byte header, then the coded data as given, then the optional palette. Nothing
// is checked or corrected, so a case can state sizes that contradict its data.
bytes make_pcx(const pcx_layout& s) {
  bytes file(128, 0);
  file[0] = s.first;
  file[1] = s.version;
  file[2] = 1;
  file[3] = s.bits;
  put_u16le(&file[4], s.xmin);
  put_u16le(&file[6], s.ymin);
  put_u16le(&file[8], s.xmax);
  put_u16le(&file[10], s.ymax);
  std::copy(s.header_palette.begin(), s.header_palette.end(), file.begin() + 16);
  file[65] = s.planes;
  put_u16le(&file[66], s.bytes_per_line);
  file.insert(file.end(), s.data.begin(), s.data.end());
  // The marker and 256 entries of three bytes make 769 bytes at the very end. Index 100 becomes
  // 100, 100, 100.
  if (s.tail_palette) {
    file.push_back(12);
    for (int i = 0; i < 256; ++i) file.insert(file.end(), {uint8_t(i), uint8_t(i), uint8_t(i)});
  }
  return file;
}

// Sixteen entries fill the 48 palette bytes of the header. Entry 3 is 30, 31, 32, so a colour
// tells both its index and its channel order.
bytes ramp16() {
  bytes palette;
  for (int i = 0; i < 16; ++i) palette.insert(palette.end(), {uint8_t(i * 10), uint8_t(i * 10 + 1), uint8_t(i * 10 + 2)});
  return palette;
}

// A negative open_code ends the case at the open. read_code is for reading the whole picture at
// once; only when it is 0 is the pixel with this index, counted row by row, compared with rgba.
struct pcx_case {
  const char* name;
  pcx_layout layout;
  int32_t open_code;
  int32_t read_code;
  uint32_t pixel = 0;
  std::array<uint8_t, 4> rgba = {0, 0, 0, 0};
};

TEST(PcxReader, EdgeCases) {
  // In 0xC5 the two top bits mark a run and the low six give its length, 5, of the value 3. With
  // lines of 4 bytes the data decodes to 1, 2, 3, 3 and 3, 3, 3, 4, so pixels 3 and 6 show entry 3
  // and pixel 7 entry 4. In the 1-bit case, pixel 9 is the second bit of the second 0x40, which is
  // set and picks entry 1.
  const pcx_case cases[] = {
      {"24 bits with padding bytes", {.xmax = 1, .planes = 3, .bytes_per_line = 3, .data = {1, 2, 99, 3, 4, 99, 5, 6, 99}},
       0, 0, 1, {2, 4, 6, 255}},
      {"a run of 5 crosses the line end: 2 end the first line",
       {.version = 3, .xmax = 3, .ymax = 1, .bytes_per_line = 4, .header_palette = ramp16(), .data = {1, 2, 0xC5, 3, 4}},
       0, 0, 3, {30, 31, 32, 255}},
      {"... and 3 start the next",
       {.version = 3, .xmax = 3, .ymax = 1, .bytes_per_line = 4, .header_palette = ramp16(), .data = {1, 2, 0xC5, 3, 4}},
       0, 0, 6, {30, 31, 32, 255}},
      {"... after which the line goes on",
       {.version = 3, .xmax = 3, .ymax = 1, .bytes_per_line = 4, .header_palette = ramp16(), .data = {1, 2, 0xC5, 3, 4}},
       0, 0, 7, {40, 41, 42, 255}},
      {"version 3: indexes above 15 are black",
       {.version = 3, .header_palette = ramp16(), .data = {15, 16}}, 0, 0, 1, {0, 0, 0, 255}},
      {"version 5: the palette at the end", {.data = {7, 100}, .tail_palette = true}, 0, 0, 1, {100, 100, 100, 255}},
      {"four planes show the first three",
       {.xmax = 0, .planes = 4, .bytes_per_line = 1, .data = {10, 20, 30, 40}}, 0, 0, 0, {10, 20, 30, 255}},
      {"1 bit uses header entries 0 and 1",
       {.bits = 1, .xmax = 9, .bytes_per_line = 2, .header_palette = ramp16(), .data = {0x40, 0x40}}, 0, 0, 9,
       {10, 11, 12, 255}},
      {"byte 0 need not be 0x0A", {.first = 0x00, .version = 3, .header_palette = ramp16(), .data = {1, 1}}, 0, 0, 0,
       {10, 11, 12, 255}},
      {"Xmax below Xmin", {.xmin = 5, .xmax = 4, .data = {1, 1}}, pcx_bad_encoding, 0},
      {"two planes", {.planes = 2, .data = {1, 1}}, pcx_bad_planes, 0},
      {"4 bits in one plane", {.bits = 4, .data = {1, 1}}, pcx_bad_bits, 0},
      {"three planes of 1 bit", {.bits = 1, .planes = 3, .data = {1, 1}}, pcx_bad_bits, 0},
      {"width beyond the scan line", {.xmax = 2, .bytes_per_line = 2, .data = {1, 1}}, pcx_bad_bits, 0},
      {"1 bit: width beyond 8 x bytes per line", {.bits = 1, .xmax = 16, .bytes_per_line = 2, .data = {1, 1}},
       pcx_bad_bits, 0},
      {"bytes per line 0", {.xmax = 0, .bytes_per_line = 0}, pcx_bad_bits, 0},
      {"no palette marker", {.data = bytes(800, 1)}, pcx_no_palette, 0},
      {"a file too short for its palette", {.data = {1, 1}}, image_short_read, 0},
      {"60000 x 60000", {.version = 3, .xmax = 59999, .ymax = 59999, .bytes_per_line = 60000}, image_bad_size, 0},
      {"the data ends inside a line", {.version = 3, .xmax = 3, .bytes_per_line = 4, .data = {1, 2}}, 0,
       pcx_data_ended},
      {"a run whose value is missing", {.version = 3, .xmax = 3, .bytes_per_line = 4, .data = {1, 0xC2}}, 0,
       pcx_data_ended},
  };
  for (const pcx_case& c : cases) {
    bytes file = make_pcx(c.layout);
    image_handle record;
    ASSERT_EQ(open_image_file(record, file.data(), uint32_t(file.size())), c.open_code) << c.name;
    // After a refused open there is no picture to size, read or close.
    if (c.open_code < 0) continue;
    uint32_t w = 0, h = 0;
    get_image_info(record, w, h);
    // No expected pixel contains 0xEE, so bytes the reader did not write cannot pass for a result.
    bytes pixels(size_t(w) * h * 4, 0xEE);
    EXPECT_EQ(read_image(record, pixels.data(), uint32_t(pixels.size())), c.read_code) << c.name;
    if (c.read_code == 0) {
      EXPECT_TRUE(bytes(c.rgba.begin(), c.rgba.end()) == bytes(&pixels[c.pixel * 4], &pixels[c.pixel * 4 + 4]))
          << c.name;
    }
    uint8_t more[4];
    if (c.read_code == 0) {
      EXPECT_EQ(read_image(record, more, 4), image_past_end) << c.name;
    }
    // The close succeeds even after a read that failed with pcx_data_ended.
    EXPECT_EQ(close_image(record), 0) << c.name;
  }
}

}  // namespace
}  // namespace tavrin
