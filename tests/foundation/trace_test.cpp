/*
 * Writes through a trace_log into a temporary folder and compares the bytes that arrive there:
 * prefixes, CR LF endings, appending, calls from several threads and rotation. The fixture owns
 * the folder and the log, and a test opens the log with its own limit and flags. Stamps differ
 * from run to run, so they are masked before texts are compared.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

#include "foundation/trace.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Trace : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's folder.
    folder_ = fs::temp_directory_path() / ("tavrin-trace-" + std::to_string(getpid()));
    fs::create_directories(folder_);
    path_ = (folder_ / "x.tra").string();
  }
  void TearDown() override {
    log_.close();
    fs::remove_all(folder_);
  }
  template <class... Args>
  void write(str_desc format, const Args&... args) {
    // C++ has no array of zero elements, so a call without arguments passes null and a count of 0.
    if constexpr (sizeof...(Args) == 0) {
      log_.write(format, nullptr, 0);
    } else {
      const fmt_arg a[] = {make_fmt_arg(args)...};
      log_.write(format, a, sizeof...(Args));
    }
  }
  fs::path folder_;
  std::string path_;
  trace_log log_;
};

// Replaces every stamp prefix of the given shape ('9' stands for a digit)
// by "<>" so that texts can be compared whole.
std::string mask_prefixes(const std::string& text, std::string_view shape) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // Also keeps text[i + k] inside the text below.
    bool match = i + shape.size() <= text.size();
    for (size_t k = 0; match && k < shape.size(); ++k)
      match = shape[k] == '9' ? (text[i + k] >= '0' && text[i + k] <= '9') : text[i + k] == shape[k];
    // A stamp in the middle of a line is left as it is, so it makes the comparison fail.
    if (match && (i == 0 || text[i - 1] == '\n')) {
      out += "<>";
      i += shape.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

constexpr std::string_view full_stamp = "99/99/99 99:99:99.999 : ";

TEST_F(Trace, LinesGetOnePrefixAndCrLf) {
  log_.open(path_, trace_size_limit, true, true, true);
  write("abc\n");
  // Without a newline the line stays open: the next write continues it and gets no prefix.
  write("abc");
  write("def %d\n", 42);
  write("%s", std::string(3000, 'z'));
  write("\n");
  EXPECT_EQ(mask_prefixes(slurp(path_), full_stamp),
            "<>abc\r\n<>abcdef 42\r\n<>" + std::string(3000, 'z') + "\r\n");
}

TEST_F(Trace, StampsCanBeLeftOutAndAppendsToEarlierRuns) {
  std::ofstream(path_) << "earlier\r\n";
  log_.open(path_, trace_size_limit, false, true, false);
  write("t\n");
  EXPECT_EQ(mask_prefixes(slurp(path_), "99:99:99 : "), "earlier\r\n<>t\r\n");
}

TEST_F(Trace, NothingHappensWithoutAnOpenFile) {
  write("never\n");
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(Trace, ThreadsNeverInterleaveInsideACall) {
  log_.open(path_, trace_size_limit, true, true, true);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this, t] {
      std::string body(300, char('a' + t));
      for (int i = 0; i < 200; ++i) write("%s\n", body);
    });
  for (auto& th : threads) th.join();
  std::istringstream lines(mask_prefixes(slurp(path_), full_stamp));
  int count = 0;
  for (std::string l; std::getline(lines, l); ++count) {
    // 2 for the masked prefix, 300 letters and the '\r' that getline leaves.
    ASSERT_EQ(l.size(), 303u) << l;
    ASSERT_EQ(l.substr(0, 2), "<>");
    ASSERT_EQ(l.substr(2, 300), std::string(300, l[2])) << l;
    ASSERT_EQ(l.back(), '\r');
  }
  EXPECT_EQ(count, 800);
}

TEST_F(Trace, RotatesToOldAtTheLimit) {
  log_.open(path_, 1000, false, false, false);
  std::string line(98, 'a');
  for (int i = 0; i < 10; ++i) write("%s\n", line);  // 100 bytes a line: the 10th reaches 1000
  EXPECT_EQ(fs::file_size(folder_ / "x.old"), 1000u);
  EXPECT_EQ(fs::file_size(path_), 0u);
  write("b\n");
  EXPECT_EQ(slurp(path_), "b\r\n");
  // The 3 bytes already there and ten lines of 100 make 1003, so the tenth line rotates again.
  for (int i = 0; i < 10; ++i) write("%s\n", std::string(98, 'c'));
  EXPECT_EQ(slurp(folder_ / "x.old").substr(0, 3), "b\r\n");  // second rotation replaced it
}

TEST(TraceOldPath, ExtensionOfTheFileNameOnly) {
  EXPECT_EQ(trace_old_path("tavrin_server.tra"), "tavrin_server.old");
  // The dot belongs to the folder, so nothing is replaced and ".old" is appended.
  EXPECT_EQ(trace_old_path("dir.v2/trace"), "dir.v2/trace.old");
  EXPECT_EQ(trace_old_path("a.b.tra"), "a.b.old");
}

}  // namespace
}  // namespace tavrin
