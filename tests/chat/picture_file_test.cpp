/*
 * Writes small sample files into a temporary folder and opens each with open_picture_file. A good
 * file goes through the whole sequence of size, pixels and close, while a refused one must return
 * a negative result and leave nothing open.
 */
#include "chat/picture_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "images/byte_stream.h"
#include "images/image_reader.h"
#include "tests/scene/resources/gif_fixtures.h"

namespace tavrin {
namespace {

TEST(PictureFile, APictureFileOpensWithItsSizeAndAnythingElseLeavesTheRecordClosed) {
  // The process id keeps test runs at the same time out of each other's folder.
  const std::filesystem::path folder =
      std::filesystem::path(testing::TempDir()) / ("tavrin_picture_file_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  // Returns the path, so the table below creates its files while it is being filled. The temporary
  // stream closes at the end of its statement, which puts the bytes on disk before anything opens
  // them.
  auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                          std::streamsize(bytes.size()));
    return (folder / name).string();
  };
  struct file_case {
    std::string path;
    bool opens;
    uint32_t width, height;
  };
  // The cut PNG keeps its 8-byte signature but ends inside the header chunk, after the width, so
  // recognising the format is not enough to open it.
  const file_case cases[] = {
      {write("still.png", test::still_picture), true, 2, 2},
      {write("moving.gif", test::keep_picture), true, 4, 4},
      {write("notes.txt", {'h', 'e', 'l', 'l', 'o', '\n'}), false, 0, 0},
      {write("short.png", {0x89, 'P'}), false, 0, 0},
      {write("empty.gif", {}), false, 0, 0},
      {write("cut.png", std::vector<uint8_t>(test::still_picture.begin(), test::still_picture.begin() + 20)), false, 0, 0},
      {(folder / "missing.png").string(), false, 0, 0},
  };
  for (const file_case& c : cases) {
    image_handle record;
    int32_t result = open_picture_file(record, c.path);
    if (!c.opens) {
      EXPECT_LT(result, 0) << c.path;
      EXPECT_FALSE(byte_stream_is_open(record.input)) << c.path;
      EXPECT_EQ(record.codec, nullptr) << c.path;
      // A refused record needs no close_image.
      continue;
    }
    ASSERT_EQ(result, 0) << c.path;
    uint32_t width = 0, height = 0;
    get_image_info(record, width, height);
    EXPECT_EQ(width, c.width) << c.path;
    EXPECT_EQ(height, c.height) << c.path;
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    EXPECT_EQ(read_image(record, pixels.data(), uint32_t(pixels.size())), 0) << c.path;
    EXPECT_EQ(close_image(record), 0) << c.path;
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tavrin
