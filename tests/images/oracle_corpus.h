// tests/images/oracle_corpus.h: what the picture tests share when an outside
// decoder (Pillow, libtiff) is the oracle: a fresh folder, the corpus and
// decode scripts of tests/images run in it, files read back whole, and the
// ".rgba" answer files (u32 width, u32 height, then RGBA rows).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "images/image_reader.h"

namespace tavrin {

inline std::vector<uint8_t> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// An empty folder below the test's working folder.
inline std::filesystem::path fresh_folder(const std::string& name) {
  const std::filesystem::path folder = std::filesystem::current_path() / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// The shell line that runs a Python script with its arguments, each quoted.
inline std::string python_command(const std::filesystem::path& script, const std::vector<std::string>& arguments) {
  std::string command = "/usr/bin/python3 '" + script.string() + "'";
  for (const std::string& argument : arguments) command += " '" + argument + "'";
  return command;
}

// A script kept in tests/images.
inline std::filesystem::path image_test_script(const std::string& name) {
  return std::filesystem::path(TAVRIN_SOURCE_DIR) / "tests/images" / name;
}

// The picture equals an ".rgba" answer file's content.
inline void expect_rgba_answer(const rgba_image& image, const std::vector<uint8_t>& answer, int n) {
  ASSERT_GE(answer.size(), 8u) << n;
  EXPECT_EQ(image.width, get_u32le(&answer[0])) << n;
  EXPECT_EQ(image.height, get_u32le(&answer[4])) << n;
  EXPECT_TRUE(image.pixels == std::vector<uint8_t>(answer.begin() + 8, answer.end())) << n;
}

}  // namespace tavrin
