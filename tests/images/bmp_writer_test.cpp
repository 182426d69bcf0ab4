// The BMP writer: its layout, its refusals, pictures read back by Pillow and
// by our reader, and file output that leaves nothing behind on failure.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "foundation/bytes.h"
#include "images/bmp_writer.h"
#include "images/image_reader.h"
#include "images/image_writer.h"
#include "tests/images/oracle_corpus.h"
#include "platform/file.h"

namespace tavrin {
namespace {

using bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Alpha is random too, although the BMP output drops it, so tests that read a file back compare
// colours through rgb_of. A fixed seed makes the bytes repeat from run to run.
rgba_image random_picture(std::mt19937& rng, uint32_t width, uint32_t height) {
  rgba_image image;
  image.width = width;
  image.height = height;
  image.pixels.resize(size_t(width) * height * 4);
  for (auto& b : image.pixels) b = uint8_t(rng());
  return image;
}

// Expects whole RGBA pixels: a length that is not a multiple of 4 would read past the end.
bytes rgb_of(const bytes& rgba) {
  bytes rgb;
  for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
  return rgb;
}

image_save_options bmp_options() {
  image_save_options options;
  options.format = image_format_bmp;
  return options;
}

TEST(BmpWriter, OnePixelFileIs58Bytes) {
  rgba_image image{{10, 20, 30, 40}, 1, 1};
  std::optional<bytes> file;
  ASSERT_EQ(save_image(image, bmp_options(), file), 0);
  // 14 + 40 header bytes, then one pixel of 3 bytes padded to 4.
  ASSERT_EQ(file->size(), 58u);
  EXPECT_EQ((*file)[0], 'B');
  EXPECT_EQ((*file)[1], 'M');
  EXPECT_EQ(get_u32le(&(*file)[2]), 58u);
  EXPECT_EQ(get_u32le(&(*file)[10]), 54u);
  EXPECT_EQ(get_u32le(&(*file)[14]), 40u);
  EXPECT_EQ(get_u16le(&(*file)[28]), 24u);
  // The stored size of the pixel data includes the row padding, so it is 4 and not 3.
  EXPECT_EQ(get_u32le(&(*file)[34]), 4u);
  // The colours are stored as blue, green, red. The input's alpha of 40 is neither blended in nor
  // kept: the fourth byte is zero padding.
  EXPECT_TRUE(bytes(file->begin() + 54, file->end()) == (bytes{30, 20, 10, 0}));
}

TEST(BmpWriter, RowsAreStoredBottomUp) {
  rgba_image image{{1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}, 2, 2};
  std::optional<bytes> file;
  ASSERT_EQ(save_image(image, bmp_options(), file), 0);
  // Two pixels take 6 bytes, padded to 8, so the file is 54 + 2 * 8 bytes and the second stored
  // row starts at 62.
  ASSERT_EQ(file->size(), 70u);
  EXPECT_TRUE(bytes(file->begin() + 62, file->end()) == (bytes{3, 2, 1, 6, 5, 4, 0, 0}));   // top row
  EXPECT_TRUE(bytes(file->begin() + 54, file->begin() + 62) == (bytes{9, 8, 7, 12, 11, 10, 0, 0}));
}

TEST(BmpWriter, Refusals) {
  struct size_case {
    uint32_t width, height;
    int32_t code;
  } sizes[] = {{0, 5, bmp_bad_width}, {5, 0, bmp_bad_height}, {65535, 8193, bmp_bad_height}, {65535, 8192, 0}};
  for (const size_case& c : sizes) {
    image_handle record;
    open_memory_output(record.output);
    int32_t rc = open_image_writer(record, c.width, c.height, bmp_options());
    EXPECT_EQ(rc, c.code) << c.width << " x " << c.height;
    if (rc < 0) {
      // A refused open leaves the output stream with the caller, who closes it and passes on the
      // error code.
      close_output_stream(record.output, rc);
      continue;
    }
    std::optional<bytes> out;
    // The size was accepted but no rows followed, so closing reports an incomplete picture and
    // hands out no bytes.
    EXPECT_EQ(close_image_codec(record, &out, 0), bmp_incomplete);
    EXPECT_FALSE(out);
  }
  image_handle record;
  open_memory_output(record.output);
  ASSERT_EQ(open_image_writer(record, 2, 1, bmp_options()), 0);
  uint8_t pixels[12] = {};
  // The picture is 2 x 1, which is 8 bytes. A length of 6 is not whole pixels and 12 is one pixel
  // too many.
  EXPECT_EQ(write_image_rows(record, 6, pixels), bmp_rows_not_whole_pixels);
  EXPECT_EQ(write_image_rows(record, 12, pixels), bmp_too_many_pixels_given);
  // Succeeds because the refused calls took nothing: had the 12 bytes been used in part, no room
  // would be left for this pixel. One pixel is still owed, hence the incomplete close.
  EXPECT_EQ(write_image_rows(record, 4, pixels), 0);
  std::optional<bytes> out;
  EXPECT_EQ(close_image_codec(record, &out, 0), bmp_incomplete);
  EXPECT_FALSE(out);
}

TEST(BmpWriter, SplitRowsGiveTheSameFile) {
  std::mt19937 rng(3);
  rgba_image image = random_picture(rng, 7, 5);
  std::optional<bytes> whole;
  ASSERT_EQ(save_image(image, bmp_options(), whole), 0);
  image_handle record;
  open_memory_output(record.output);
  ASSERT_EQ(open_image_writer(record, 7, 5, bmp_options()), 0);
  // A row is 28 bytes, so 40 bytes end three pixels into the second row, and the writer must carry
  // on from there with the remaining 100.
  ASSERT_EQ(write_image_rows(record, 40, image.pixels.data()), 0);
  ASSERT_EQ(write_image_rows(record, uint32_t(image.pixels.size() - 40), image.pixels.data() + 40), 0);
  std::optional<bytes> pieces;
  ASSERT_EQ(close_image_codec(record, &pieces, 0), 0);
  EXPECT_TRUE(pieces == whole);
}

// Random pictures written by us read back, through Pillow and through our
// reader, with the input's R, G and B.
TEST(BmpWriter, PillowAndOurReaderReadBackTheColours) {
  const fs::path folder = fresh_folder("bmp_written");
  std::mt19937 rng(9);
  std::vector<rgba_image> inputs;
  for (int n = 0; n < 12; ++n) {
    // The language does not fix which of the two size arguments draws from rng first, so sizes can
    // differ between compilers. The checks below use the sizes kept in inputs and do not depend on
    // it.
    rgba_image image = random_picture(rng, 1 + rng() % 40, 1 + rng() % 40);
    std::optional<bytes> file;
    ASSERT_EQ(save_image(image, bmp_options(), file), 0);
    rgba_image back;
    ASSERT_EQ(load_image_from_memory(file->data(), file->size(), back), 0);
    EXPECT_TRUE(rgb_of(back.pixels) == rgb_of(image.pixels)) << n;
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the script reads it.
    std::ofstream(folder / (std::to_string(n) + ".bmp"), std::ios::binary)
        .write(reinterpret_cast<const char*>(file->data()), long(file->size()));
    inputs.push_back(std::move(image));
  }
  std::string command = python_command(image_test_script("bmp_corpus.py"), {"decode", folder.string()});
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  for (size_t n = 0; n < inputs.size(); ++n) {
    bytes pillow = file_bytes(folder / (std::to_string(n) + ".rgba"));
    // Each .rgba file starts with width and height as two 32-bit little-endian numbers. The length
    // is checked first so that reading them stays inside the buffer.
    ASSERT_GE(pillow.size(), 8u);
    EXPECT_EQ(get_u32le(&pillow[0]), inputs[n].width);
    EXPECT_EQ(get_u32le(&pillow[4]), inputs[n].height);
    EXPECT_TRUE(rgb_of(bytes(pillow.begin() + 8, pillow.end())) == rgb_of(inputs[n].pixels)) << n;
  }
  fs::remove_all(folder);
}

// --- File output --------------------------------------------------------

struct file_output : ::testing::Test {
  fs::path folder = fs::current_path() / (std::string("bmp_file_output_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { fs::create_directories(folder); }
  void TearDown() override { fs::remove_all(folder); }
};

TEST_F(file_output, WritesTheSameBytesAsMemory) {
  std::mt19937 rng(4);
  rgba_image image = random_picture(rng, 13, 9);
  std::optional<bytes> memory;
  ASSERT_EQ(save_image(image, bmp_options(), memory), 0);
  const fs::path path = folder / "picture.bmp";
  // The picture takes 54 + 9 * 40 = 414 bytes. Any old text surviving beyond that would break the
  // comparison with the memory output below.
  std::ofstream(path) << "an older file, longer than the new picture will be............................"
                         "..........................................................................."
                         "..........................................................................."
                         "..........................................................................."
                         "..........................................................................."
                         "...........................................................................";
  image_handle record;
  ASSERT_EQ(open_file_output(record.output, path.string()), 0);
  EXPECT_TRUE(output_stream_is_open(record.output));
  ASSERT_EQ(open_image_writer(record, image.width, image.height, bmp_options()), 0);
  ASSERT_EQ(write_image_rows(record, uint32_t(image.pixels.size()), image.pixels.data()), 0);
  std::optional<bytes> none;
  // With a file as output the bytes go to disk, so the optional handed in for memory output stays
  // empty.
  ASSERT_EQ(close_image_codec(record, &none, 0), 0);
  EXPECT_FALSE(none);
  EXPECT_TRUE(file_bytes(path) == *memory);
  // And it reads back through a file stream.
  image_handle reader;
  ASSERT_EQ(open_file_stream(reader.input, path.string()), 0);
  ASSERT_EQ(open_image(reader), 0);
  bytes pixels(size_t(image.width) * image.height * 4);
  ASSERT_EQ(read_image(reader, pixels.data(), uint32_t(pixels.size())), 0);
  EXPECT_EQ(close_image(reader), 0);
  EXPECT_TRUE(rgb_of(pixels) == rgb_of(image.pixels));
}

TEST_F(file_output, EncoderClosedAfterHalfItsRowsDeletesItsFile) {
  std::mt19937 rng(5);
  rgba_image image = random_picture(rng, 8, 8);
  const fs::path path = folder / "half.bmp";
  image_handle record;
  ASSERT_EQ(open_file_output(record.output, path.string()), 0);
  ASSERT_EQ(open_image_writer(record, 8, 8, bmp_options()), 0);
  // Half of the 256 bytes is four full rows out of eight, so the header promises more than was
  // given.
  ASSERT_EQ(write_image_rows(record, uint32_t(image.pixels.size() / 2), image.pixels.data()), 0);
  EXPECT_TRUE(fs::exists(path));
  // The close has three effects on an unfinished file: it reports the code, deletes the file and
  // closes the stream. A null result pointer is accepted since the output is not memory.
  EXPECT_EQ(close_image_codec(record, nullptr, 0), bmp_incomplete);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(output_stream_is_open(record.output));
}

TEST_F(file_output, FileThatCannotBeCreatedLeavesTheRecordClosed) {
  output_stream stream;
  EXPECT_EQ(open_file_output(stream, (folder / "missing" / "x.bmp").string()), -ENOENT);
  EXPECT_FALSE(output_stream_is_open(stream));
  // A failed open keeps no path, so the record does not name a file that it never created.
  EXPECT_TRUE(stream.path.empty());
}

#ifdef TAVRIN_TEST_HOOKS
TEST_F(file_output, FullDiskLeavesNoFile) {
  std::mt19937 rng(6);
  rgba_image image = random_picture(rng, 16, 16);
  const fs::path path = folder / "full.bmp";
  image_handle record;
  ASSERT_EQ(open_file_output(record.output, path.string()), 0);
  ASSERT_EQ(open_image_writer(record, 16, 16, bmp_options()), 0);
  // Sixteen pixels take 48 bytes with no padding, and 54 is where the pixel data starts, so the
  // fault covers exactly the first stored row.
  set_file_write_fault(record.output.file_handle, 54, 48, -ENOSPC);  // the bottom row
  int32_t rc = write_image_rows(record, uint32_t(image.pixels.size()), image.pixels.data());
  // The fault is cleared before anything is checked, so it cannot reach later writes.
  set_file_write_fault(invalid_file, 0, 0, 0);
  // The writer reports its own code and not the -ENOSPC of the failed write.
  EXPECT_EQ(rc, bmp_write_failed);
  EXPECT_EQ(close_image_codec(record, nullptr, rc), bmp_incomplete);  // the close's own code wins
  EXPECT_FALSE(fs::exists(path));
}
#endif

}  // namespace
}  // namespace tavrin
