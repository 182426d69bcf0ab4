// The TIFF fax writer: its coded bits for the Part's small cases, its
// directory, its refusals, and random pictures read back by Pillow (libtiff)
// and by tiffinfo as the thresholded input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>

#include "foundation/bytes.h"
#include "images/fax_codes.h"
#include "images/image_reader.h"
#include "images/image_writer.h"
#include "images/tiff_writer.h"
#include "tests/images/oracle_corpus.h"

namespace tavrin {
namespace {

using bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

image_save_options tiff_options(uint32_t x_resolution = 0, uint32_t y_resolution = 0) {
  image_save_options options;
  options.format = image_format_tiff;
  options.x_resolution = x_resolution;
  options.y_resolution = y_resolution;
  return options;
}

// A picture from rows of '#' (black) and '.' (white).
rgba_image picture_of(const std::vector<std::string>& rows) {
  rgba_image image;
  // The first row sets the width, so the list must not be empty and all rows must have one length.
  image.width = uint32_t(rows[0].size());
  image.height = uint32_t(rows.size());
  for (const std::string& row : rows)
    for (char c : row) {
      // Both values lie far from the threshold: 2R + 4G + B is 0 for '#' and 7 * 255 = 1785 for
      // '.', against a limit of 892.
      uint8_t v = c == '#' ? 0 : 255;
      image.pixels.insert(image.pixels.end(), {v, v, v, 255});
    }
  return image;
}

bytes save_tiff(const rgba_image& image, const image_save_options& options = tiff_options()) {
  std::optional<bytes> out;
  EXPECT_EQ(save_image(image, options, out), 0);
  return out.value_or(bytes{});
}

// The coded data as a text of bits.
std::string data_bits(const bytes& file) {
  // Finds the coded length through the directory: bytes 4 to 7 hold the directory's offset, and
  // the directory is a 16-bit entry count followed by 12-byte entries. Needs a complete
  // little-endian file.
  uint32_t directory = get_u32le(&file[4]);
  uint16_t entries = get_u16le(&file[directory]);
  uint32_t count = 0;
  for (uint16_t i = 0; i < entries; ++i) {
    const uint8_t* e = &file[directory + 2 + 12 * i];
    if (get_u16le(e) == 279) count = get_u32le(e + 8);
  }
  std::string bits;
  // The one strip starts right after the 8-byte header. Each byte is read from its highest bit
  // down, the order in which the codes are packed, so 0x80 gives 10000000.
  for (uint32_t i = 0; i < count; ++i)
    for (int b = 7; b >= 0; --b) bits += ((file[8 + i] >> b) & 1) ? '1' : '0';
  return bits;
}

const std::string eofb = "000000000001000000000001";

// A white line has no change but its end, which falls under the end of the white line above (an
// imagined one for the first line): distance 0, the one-bit code 1. Two lines give 11, the end of
// block adds 24 bits, and six zero bits fill the 26 up to 32.
TEST(TiffWriter, AllWhiteLinesAreOneVerticalCodeEach) {
  bytes file = save_tiff(picture_of({"........", "........"}));
  std::string bits = data_bits(file);
  EXPECT_EQ(bits.size(), 32u);
  EXPECT_EQ(bits, "11" + eofb + "000000");
  EXPECT_EQ(file[0], 'I');
  EXPECT_EQ(get_u16le(&file[2]), 42);
}

// A black pixel at 0 lies 8 before the reference's change at the line end, beyond the reach of 3
// that vertical codes have, so horizontal mode is needed. At the start of a line it codes a white
// run first, hence the white run of 0.
TEST(TiffWriter, CodedRuns) {
  struct run_case {
    const char* name;
    std::vector<std::string> rows;
    std::string bits;  // before the end of the block
  } cases[] = {
      // Horizontal mode, white run 0, black run 1, then a vertical code for
      // the line end under the reference's end.
      {"a line that starts black", {"#......."}, "001" "00110101" "010" "1"},
      {"black then white", {"##......"}, "001" "00110101" "11" "1"},
  };
  for (const run_case& c : cases) {
    std::string bits = data_bits(save_tiff(picture_of(c.rows)));
    EXPECT_EQ(bits.substr(0, c.bits.size() + eofb.size()), c.bits + eofb) << c.name;
  }
  // Long runs: 2561 white pixels then 64 black ones on one line.
  std::string row(2561, '.');
  // 2561 is 2560 + 1, one make-up and one terminating code. The black 64 equals a make-up code,
  // yet the code for 0 must follow, since a run ends only with a terminating code.
  row += std::string(64, '#');
  std::string bits = data_bits(save_tiff(picture_of({row})));
  std::string expected = "001";
  expected += "000000011111";  // make-up 2560
  expected += "000111";        // white 1
  expected += "0000001111";    // black make-up 64
  expected += "0000110111";    // black 0
  EXPECT_EQ(bits.substr(0, expected.size()), expected);
}

TEST(TiffWriter, ThresholdIsInclusive) {
  // 2R + 4G + B = 892 is black, 893 white.
  rgba_image image;
  image.width = 2;
  image.height = 1;
  image.pixels = {0, 223, 0, 255, 0, 223, 1, 255};
  // Black then white: vertical codes a1 - b1 = -2 (the change at 0), -1 (at 1), 0 (the end).
  EXPECT_EQ(data_bits(save_tiff(image)).substr(0, 10), "000010" "010" "1");
  image.pixels = {0, 223, 1, 255, 0, 223, 0, 255};
  // White then black: one change at 1 (-1), then the end (0).
  EXPECT_EQ(data_bits(save_tiff(image)).substr(0, 4 + 12), "010" "1" "000000000001");
}

// Expected layout: 8-byte header, coded data, an 8-byte fraction for each resolution given, then
// the directory. With n coded bytes and both resolutions the directory starts at 8 + n + 16. A
// resolution of 0 leaves its tag out.
TEST(TiffWriter, DirectoryAndResolutions) {
  struct directory_case {
    uint32_t x_resolution, y_resolution;
    std::vector<uint16_t> tags;
  } cases[] = {
      {0, 0, {256, 257, 259, 262, 266, 273, 278, 279}},
      {300, 0, {256, 257, 259, 262, 266, 273, 278, 279, 282}},
      {300, 200, {256, 257, 259, 262, 266, 273, 278, 279, 282, 283}},
  };
  for (const directory_case& c : cases) {
    bytes file = save_tiff(picture_of({"#..#.", ".##..", "....#"}), tiff_options(c.x_resolution, c.y_resolution));
    uint32_t directory = get_u32le(&file[4]);
    ASSERT_EQ(get_u16le(&file[directory]), c.tags.size());
    EXPECT_EQ(get_u32le(&file[directory + 2 + 12 * c.tags.size()]), 0u);  // no next directory
    uint32_t coded = 0;
    for (size_t i = 0; i < c.tags.size(); ++i) {
      const uint8_t* e = &file[directory + 2 + 12 * i];
      EXPECT_EQ(get_u16le(e), c.tags[i]);
      EXPECT_EQ(get_u32le(e + 4), 1u);
      uint16_t type = get_u16le(e + 2);
      // Type 3 is a 16-bit SHORT kept in the first two bytes of the value field; otherwise the
      // field is read as 32 bits, a number or an offset.
      uint32_t value = type == 3 ? get_u16le(e + 8) : get_u32le(e + 8);
      switch (get_u16le(e)) {
        case 256: EXPECT_EQ(value, 5u); break;
        case 257: EXPECT_EQ(value, 3u); break;
        case 259: EXPECT_EQ(value, 4u); break;
        case 262: EXPECT_EQ(value, 0u); break;
        case 273: EXPECT_EQ(value, 8u); break;
        case 278: EXPECT_EQ(value, 3u); break;
        // The tags rise, so 279 has set coded before 282 needs it to tell where the fractions
        // begin.
        case 279: coded = value; break;
        case 282:
          EXPECT_EQ(value, 8 + coded);  // right after the coded data
          EXPECT_EQ(get_u32le(&file[value]), 300u);
          EXPECT_EQ(get_u32le(&file[value + 4]), 1u);
          break;
        case 283: EXPECT_EQ(get_u32le(&file[value]), 200u); break;
        default: break;
      }
    }
    EXPECT_EQ(directory, 8 + coded + 8 * ((c.x_resolution > 0) + (c.y_resolution > 0)));
  }
}

TEST(TiffWriter, Refusals) {
  struct size_case {
    uint32_t width, height;
    int32_t code;
  } sizes[] = {{0, 4, tiff_bad_width}, {4, 0, tiff_bad_height}, {65536, 1, tiff_bad_width}, {1, 65536, tiff_bad_height}};
  for (const size_case& c : sizes) {
    image_handle record;
    open_memory_output(record.output);
    int32_t rc = open_image_writer(record, c.width, c.height, tiff_options());
    EXPECT_EQ(rc, c.code) << c.width << " x " << c.height;
    close_output_stream(record.output, rc);
  }
  rgba_image image = picture_of({"#...", "..#."});
  image_handle record;
  open_memory_output(record.output);
  ASSERT_EQ(open_image_writer(record, 4, 2, tiff_options()), 0);
  // The picture's 4 x 2 pixels take 32 bytes. 6 is no multiple of 4, and 36 bytes are nine pixels,
  // one too many; that refusal must come before the ninth is read, as the buffer ends at 32.
  EXPECT_EQ(write_image_rows(record, 6, image.pixels.data()), image_not_whole_pixels);
  EXPECT_EQ(write_image_rows(record, 36, image.pixels.data()), tiff_too_many_pixels_given);
  // The refused calls must leave the record usable: five pixels, a row and a quarter, still go in.
  // Closing with three missing then gives an error and no bytes.
  ASSERT_EQ(write_image_rows(record, 20, image.pixels.data()), 0);
  std::optional<bytes> out;
  EXPECT_EQ(close_image_codec(record, &out, 0), tiff_incomplete);
  EXPECT_FALSE(out);
}

// Random pictures (runs of random lengths, some very long) read back through
// Pillow's libtiff as the thresholded input; tiffinfo names the compression
// and the resolutions.
TEST(TiffWriter, PillowAndTiffinfoReadWhatWeWrite) {
  const fs::path folder = fresh_folder("tiff_written");
  std::mt19937 rng(21);
  std::vector<std::vector<uint8_t>> expected;
  std::vector<std::pair<uint32_t, uint32_t>> sizes;
  const int count = 16;
  for (int n = 0; n < count; ++n) {
    uint32_t width = n == 0 ? 3000 : 1 + rng() % 200, height = 1 + rng() % 30;
    rgba_image image;
    image.width = width;
    image.height = height;
    std::vector<uint8_t> grey;
    uint32_t run_left = 0;
    uint8_t value = 255;
    // Runs go on over row ends, because run_left is not reset for a new row. About one run in four
    // may reach 3000 pixels, the others at most 12.
    for (uint32_t i = 0; i < width * height; ++i) {
      if (run_left == 0) {
        run_left = 1 + (rng() % 4 == 0 ? rng() % 3000 : rng() % 12);
        value = uint8_t(rng());
      }
      --run_left;
      // Blue is drawn anew for each pixel, so near the limit a run of one value still flickers:
      // with r and g both 120, 720 + b is black up to b = 172. Green wraps past 255.
      uint8_t r = value, g = uint8_t(value + (rng() % 3)), b = uint8_t(rng());
      image.pixels.insert(image.pixels.end(), {r, g, b, 255});
      grey.push_back(2u * r + 4u * g + b <= 892 ? 0 : 255);
    }
    bytes file = save_tiff(image, tiff_options(n % 2 ? 204 : 0, n % 2 ? 196 : 0));
    std::ofstream(folder / (std::to_string(n) + ".tif"), std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), long(file.size()));
    expected.push_back(std::move(grey));
    sizes.push_back({width, height});
  }
  // Converting to 'L' gives a byte of 0 or 255 for each pixel, the form in which grey was built.
  std::string script =
      "import sys, os\nfrom PIL import Image\nfolder = sys.argv[1]\nfor name in os.listdir(folder):\n"
      "    if name.endswith('.tif'):\n        im = Image.open(os.path.join(folder, name)).convert('L')\n"
      "        open(os.path.join(folder, name[:-4] + '.grey'), 'wb').write(im.tobytes())\n";
  std::ofstream(folder / "decode.py") << script;
  std::string command = python_command(folder / "decode.py", {folder.string()});
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  for (int n = 0; n < count; ++n) {
    bytes grey = file_bytes(folder / (std::to_string(n) + ".grey"));
    EXPECT_TRUE(grey == expected[size_t(n)]) << n << " (" << sizes[size_t(n)].first << " x " << sizes[size_t(n)].second << ")";
  }
  std::string info = (folder / "info.txt").string();
  command = "tiffinfo '" + (folder / "1.tif").string() + "' > '" + info + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command << " (libtiff-tools)";
  std::ifstream in(info);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("CCITT Group 4"), std::string::npos) << text;
  EXPECT_NE(text.find("Resolution: 204, 196"), std::string::npos) << text;
  fs::remove_all(folder);
}

// A decoder knows which colour comes next, so the two sets are checked apart. Each has 64
// terminating codes and 40 make-up codes (64 to 2560 in steps of 64), together 104.
TEST(FaxCodes, EachColourSetIsPrefixFree) {
  for (fax_colour colour : {fax_white, fax_black}) {
    std::vector<std::string> codes;
    auto text = [](fax_code c) {
      std::string t;
      for (int b = c.length - 1; b >= 0; --b) t += ((c.bits >> b) & 1) ? '1' : '0';
      return t;
    };
    for (uint32_t r = 0; r < 64; ++r) codes.push_back(text(fax_terminating_code(colour, r)));
    for (uint32_t r = 64; r <= 2560; r += 64) codes.push_back(text(fax_makeup_code(colour, r)));
    // The pair loop below skips equal texts, so duplicates are caught here by the size of the set.
    std::set<std::string> seen(codes.begin(), codes.end());
    EXPECT_EQ(seen.size(), codes.size());
    for (const std::string& a : codes)
      for (const std::string& b : codes)
        if (a != b) {
          // rfind with start 0 can match only at the front, so a result of 0 means b begins with
          // a.
          EXPECT_NE(b.rfind(a, 0), 0u) << a << " is a prefix of " << b;
        }
  }
}

}  // namespace
}  // namespace tavrin
