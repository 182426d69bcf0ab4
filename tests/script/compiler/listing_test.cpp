// Golden listings under listings/: a line "=== <what>" starts a case, then
// its script, a line "---", and the expected listing of its code image (or
// its error line). With TAVRIN_WRITE_LISTINGS set in the environment the
// files are rewritten with the listings the compiler makes now, to be
// reviewed before they are committed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "compiler_test_support.h"
#include "script/compiler/image_listing.h"

namespace tavrin::script::testing {
namespace {

struct listing_case {
  std::string title;
  std::string script;
  std::string expected;
};

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<listing_case> load_listing_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::vector<listing_case> cases;
  bool in_listing = false;
  for (const std::string& line : split_lines(buffer.str())) {
    if (line.starts_with("=== ")) {
      cases.push_back({line.substr(4), "", ""});
      in_listing = false;
    } else if (cases.empty()) {
      continue;
    } else if (!in_listing && line == "---") {
      in_listing = true;
    } else {
      (in_listing ? cases.back().expected : cases.back().script) += line + "\n";
    }
  }
  return cases;
}

void write_listing_file(const std::filesystem::path& path, const std::vector<listing_case>& cases) {
  std::ofstream out(path, std::ios::binary);
  for (const listing_case& c : cases) out << "=== " << c.title << "\n" << c.script << "---\n" << compile_listing(c.script);
}

std::vector<std::filesystem::path> listing_files() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(TAVRIN_COMPILER_LISTINGS)) {
    if (entry.path().extension() == ".txt") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(CompilerListings, EveryScriptGivesItsListing) {
  const bool rewrite = std::getenv("TAVRIN_WRITE_LISTINGS") != nullptr;
  size_t count = 0;
  for (const auto& path : listing_files()) {
    const std::vector<listing_case> cases = load_listing_file(path);
    if (rewrite) write_listing_file(path, cases);
    for (const listing_case& c : cases) {
      count++;
      EXPECT_EQ(compile_listing(c.script), c.expected) << path.filename().string() << ": " << c.title;
      const std::vector<uint8_t> image = compile_image(c.script);
      if (!image.empty()) { EXPECT_EQ(check_image(image), "") << c.title; }
    }
  }
  EXPECT_GT(count, 20u);
}

}  // namespace
}  // namespace tavrin::script::testing
