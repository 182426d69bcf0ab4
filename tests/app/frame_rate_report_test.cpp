// The frame_report key of the client's [test] settings: read in every
// build; when on, each counted second of the frame rate is traced with
// the draws of that second's last frame.
#include "app/frame_rate_report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/settings.h"
#include "foundation/trace.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

class FrameRateReport : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(testing::TempDir()) / ("tavrin_frame_report_" + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  std::string settings(const std::string& text) {
    const fs::path file = folder_ / "tavrin.ini";
    std::ofstream(file) << text;
    flush_ini_cache();  // the same path, new contents
    return file.string();
  }
  fs::path folder_;
};

TEST_F(FrameRateReport, OnlyAYesTurnsItOn) {
  struct row {
    const char* file;
    bool on;
  };
  const row rows[] = {
      {"", false},
      {"[test]\n", false},
      {"[test]\nframe_report=no\n", false},
      {"[settings]\nframe_report=yes\n", false},  // another section
      {"[test]\nframe_report=yes\n", true},
      {"[test]\nframe_report = Yes\n", true},
  };
  for (const row& r : rows) {
    const std::string file = settings(r.file);
    EXPECT_EQ(frame_report_wanted(file), r.on) << r.file;
    frame_end_hooks hooks;
    bind_frame_rate_report(hooks, file);
    EXPECT_EQ(hooks.second_counted != nullptr, r.on) << r.file;
  }
}

TEST_F(FrameRateReport, ASecondIsTracedWithItsFramesAndTheLastFramesDraws) {
  frame_end_hooks hooks;
  bind_frame_rate_report(hooks, settings("[test]\nframe_report=yes\n"));
  ASSERT_NE(hooks.second_counted, nullptr);
  const std::string trace = (folder_ / "report.tra").string();
  open_trace(trace, 1 << 20, false, false, false);
  frame_statistics s;
  s.draw_calls = 36;
  s.translucent_draws = 1;
  s.vertices = 47001;
  s.ring_index = 6;  // the second just closed is entry 5 & 3
  s.frame_rate_ring[1] = 31;
  hooks.second_counted(s);
  process_trace().close();
  std::ifstream file(trace);
  std::stringstream text;
  text << file.rdbuf();
  std::string lines = text.str();
  std::erase(lines, '\r');  // the trace ends its lines with CR LF
  EXPECT_NE(lines.find("info: frames 31 draws 36 translucent 1 vertices 47001\n"), std::string::npos)
      << lines;
}

}  // namespace
}  // namespace tavrin
