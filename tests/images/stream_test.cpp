// Byte streams over memory and over files: the same bytes give the same
// reads and seeks, apart from what a file seek allows past the end.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "images/byte_stream.h"
#include "images/output_stream.h"

namespace tavrin {
namespace {

using bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

struct streams : ::testing::Test {
  fs::path folder = fs::current_path() / (std::string("image_streams_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  bytes content = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  fs::path path = folder / "ten.bin";
  void SetUp() override {
    fs::create_directories(folder);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(content.data()), 10);
  }
  void TearDown() override { fs::remove_all(folder); }
};

TEST_F(streams, MemoryAndFileGiveTheSameResults) {
  byte_stream memory, file;
  open_image_stream(memory, content.data(), 10);
  ASSERT_EQ(open_file_stream(file, path.string()), 0);
  EXPECT_TRUE(byte_stream_is_open(file));
  struct step {
    int64_t offset;
    uint32_t origin;
    int64_t seek_result;
    uint32_t read_count;
    int32_t read_result;
    uint8_t first;
  } steps[] = {
      {3, 0, 3, 4, 4, 4},       // from the start
      {-2, 1, 5, 2, 2, 6},      // back from the current position
      {-1, 2, 9, 5, 1, 10},     // from the end: only one byte left
      {0, 2, 10, 4, 0, 0},      // to the size: the read gives 0
      {-11, 2, -1, 1, 1, 0},    // before the start: refused, position kept (file: -EINVAL)
  };
  for (const step& s : steps) {
    for (byte_stream* stream : {&memory, &file}) {
      bool is_file = stream == &file;
      int64_t expected = s.seek_result < 0 && is_file ? -EINVAL : s.seek_result;
      EXPECT_EQ(stream_seek(*stream, s.offset, s.origin), expected) << s.offset << " file " << is_file;
    }
    uint8_t a[8] = {}, b[8] = {};
    int32_t got = stream_read(memory, s.read_count, a);
    EXPECT_EQ(stream_read(file, s.read_count, b), got);
    if (s.seek_result >= 0) {
      EXPECT_EQ(got, s.read_result) << s.offset;
      if (got > 0) {
        EXPECT_EQ(a[0], s.first);
      }
    }
    EXPECT_EQ(bytes(a, a + 8), bytes(b, b + 8));
  }
  // Past the size: memory refuses and keeps the position; a file allows it
  // as the system's seek does, and reading there gives 0.
  EXPECT_EQ(stream_seek(memory, 11, 0), -1);
  EXPECT_EQ(stream_seek(file, 11, 0), 11);
  uint8_t byte = 0;
  EXPECT_EQ(stream_read(file, 1, &byte), 0);
  close_image_stream(memory);
  close_image_stream(file);
  EXPECT_FALSE(byte_stream_is_open(file));
}

TEST_F(streams, MissingFileLeavesTheRecordClosed) {
  byte_stream stream;
  EXPECT_EQ(open_file_stream(stream, (folder / "none").string()), -ENOENT);
  EXPECT_FALSE(byte_stream_is_open(stream));
  EXPECT_EQ(stream.file_handle, 0);
}

TEST_F(streams, FileOutputSeeksBackAndPatches) {
  output_stream stream;
  const fs::path out = folder / "out.bin";
  ASSERT_EQ(open_file_output(stream, out.string()), 0);
  EXPECT_EQ(stream_write(stream, 4, "abcd"), 4);
  EXPECT_EQ(stream_seek_output(stream, 1, 0), 1);
  EXPECT_EQ(stream_write_u8('X', stream), 0);
  EXPECT_EQ(stream_seek_output(stream, 2, 2), 6);
  EXPECT_EQ(stream_write(stream, 1, "z"), 1);
  EXPECT_EQ(stream_seek_output(stream, -100, 1), -1);
  int32_t status = 0;
  EXPECT_FALSE(close_output_stream(stream, status));
  EXPECT_EQ(status, 0);
  std::ifstream in(out, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, std::string("aXcd\0\0z", 7));
}

}  // namespace
}  // namespace tavrin
