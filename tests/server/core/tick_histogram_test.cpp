// The tick histogram's percentiles and buckets, and the channel-0 tick
// report: read from the settings file's [test] section, off by default.
#include "server/core/tick_histogram.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fake_server_io.h"
#include "foundation/server_settings.h"
#include "foundation/settings.h"
#include "platform/system_info.h"
#include "server/core/channel_threads.h"
#include "server/core/running_server.h"
#include "trace_capture.h"

namespace tavrin {
namespace {

// With samples 1 to 100, percentile p is simply the p-th smallest sample, so each expected value
// can be read off directly. An empty histogram answers 0 for a percentile instead of failing.
TEST(TickHistogram, PercentilesOfKnownSamples) {
  tick_histogram h;
  EXPECT_EQ(h.percentile(99), 0u);
  for (uint32_t us = 1; us <= 100; ++us) h.record(us);
  // Exact below 64 us; above, the highest value of the sample's bucket.
  struct {
    // Percent 99 gives exactly 99 because that value ends its bucket.
    uint32_t percent, value;
  } cases[] = {{1, 1}, {50, 50}, {63, 63}, {99, 99}, {100, 100}};
  for (auto& c : cases) EXPECT_EQ(h.percentile(c.percent), c.value) << c.percent;
  EXPECT_EQ(h.count(), 100u);
  EXPECT_EQ(h.max(), 100u);

  // 990 ticks of 2 ms and 10 of 40 ms: p99 is the 2-ms bucket, p100 the
  // slowest tick itself.
  h.clear();
  EXPECT_EQ(h.count(), 0u);
  for (int i = 0; i < 990; ++i) h.record(2000);
  for (int i = 0; i < 10; ++i) h.record(40000);
  EXPECT_GE(h.percentile(99), 2000u);
  // Of 1000 ticks, rank 990 is the last 2-ms one. The 3 percent allowance, up to 2060, covers the
  // bucket's width, because the answer is the bucket's highest value.
  EXPECT_LE(h.percentile(99), 2000u * 103 / 100);
  EXPECT_EQ(h.percentile(100), 40000u);
  // One more slow tick pushes p99 into the slow bucket.
  h.record(40000);
  // Of 1001 ticks, 99 percent is 990.99, which has to round up to rank 991, the first slow tick.
  // Rounding down would still answer about 2000.
  EXPECT_EQ(h.percentile(99), 40000u);
}

TEST(TickHistogram, EveryValueLiesInItsBucketAndBucketsAreNarrow) {
  // The values sit on both sides of powers of two, where an index computed from the highest bit is
  // most easily off by one, and at both ends of the 32-bit range.
  std::vector<uint32_t> values = {0, 1, 63, 64, 65, 127, 128, 1000, 16000, 65535, 1u << 20,
                                  (1u << 31) - 1, 1u << 31, UINT32_MAX};
  for (uint32_t v : values) {
    uint32_t b = tick_histogram::bucket_of(v);
    ASSERT_LT(b, tick_histogram::bucket_count) << v;
    EXPECT_GE(tick_histogram::highest_in(b), v) << v;
    // Together with the check above, this places v in bucket b and in no lower one. Bucket 0 has
    // no predecessor, and b - 1 would wrap.
    if (b > 0) { EXPECT_LT(tick_histogram::highest_in(b - 1), v) << v; }
    // A bucket may overshoot by v / 32 + 1 at most: for 1000 its top is 1032 or less. The sum is
    // 64-bit because it would overflow at UINT32_MAX.
    EXPECT_LE(uint64_t(tick_histogram::highest_in(b)), uint64_t(v) + uint64_t(v) / 32 + 1) << v;
  }
  tick_histogram h;
  h.record(UINT32_MAX);
  EXPECT_EQ(h.percentile(99), UINT32_MAX);
}

// Each test runs inside its own temporary folder, because the settings file is opened relative to
// the current directory.
class Channel0TickReport : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("tavrin_tick_report_" + std::to_string(process_id()));
    std::filesystem::create_directories(folder_);
    old_folder_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_);
    flush_ini_cache();
    // Called for its side effect: the first call opens the process trace. That file lies outside
    // folder_, so it survives the clean-up.
    test::captured_trace_path();
  }
  void TearDown() override {
    // Default settings go back in, so that a report switched on here does not stay on for later
    // tests.
    set_running_server(server_settings{}, false);
    std::filesystem::current_path(old_folder_);
    flush_ini_cache();
    std::filesystem::remove_all(folder_);
  }
  static uint32_t seconds_read_from(const std::string& ini) {
    std::ofstream(server_settings_file, std::ios::binary) << ini;
    flush_ini_cache();
    return read_server_settings().channel0_tick_report_seconds;
  }
  // Idle channel-0 passes for 2.1 s of the fake clock: the trace written.
  static std::string trace_of_idle_passes() {
    test::fake_server_io io;
    // A copy, so the two empty hooks below stay local to this run.
    server_hooks hooks = core_hooks();
    hooks.relay_send_moves = [] {};
    hooks.mix_voice = [] {};
    test::trace_capture trace;
    channel_loop loop(0, hooks);
    // The loop compares a signed difference, which stays right if the millisecond counter wraps.
    // It ends only because the passes move the fake clock.
    uint32_t until = io.now + 2100;
    while (int32_t(io.now - until) < 0) loop.pass();
    return trace.text();
  }
  static size_t lines_in(const std::string& text) {
    size_t n = 0;
    for (size_t at = text.find("info: channel-0 tick p99 "); at != std::string::npos;
         at = text.find("info: channel-0 tick p99 ", at + 1))
      ++n;
    return n;
  }
  std::filesystem::path folder_, old_folder_;
};

TEST_F(Channel0TickReport, OffUnlessTheTestSectionSetsWholeSeconds) {
  // Unusable values turn the report off and are not clamped: 3601 reads as 0.
  struct {
    const char* ini;
    uint32_t seconds;
  } cases[] = {{"[listen]\r\nport=13001\r\n", 0},
               {"[test]\r\nchannel0_tick_report=2\r\n", 2},
               {"[test]\r\nchannel0_tick_report=0\r\n", 0},
               {"[test]\r\nchannel0_tick_report=yes\r\n", 0},
               {"[test]\r\nchannel0_tick_report=3601\r\n", 0},
               {"[settings]\r\nchannel0_tick_report=2\r\n", 0}};
  for (auto& c : cases) EXPECT_EQ(seconds_read_from(c.ini), c.seconds) << c.ini;
  EXPECT_EQ(server_settings{}.channel0_tick_report_seconds, 0u);
}

TEST_F(Channel0TickReport, TheLoopTracesOnlyWhenOn) {
  set_running_server(server_settings{}, false);
  EXPECT_EQ(lines_in(trace_of_idle_passes()), 0u);

  server_settings on;
  on.channel0_tick_report_seconds = 1;
  set_running_server(on, false);
  std::string text = trace_of_idle_passes();
  // One line a second, each over the ticks of its second (one per 16 ms).
  ASSERT_EQ(lines_in(text), 2u) << text;
  size_t at = text.find(" us, max ");
  ASSERT_NE(at, std::string::npos);
  // The search starts after the 9 characters of " us, max ", so it finds the unit behind the
  // maximum. The tick count follows that 5-character match.
  size_t ticks_at = text.find(" us, ", at + 9);
  ASSERT_NE(ticks_at, std::string::npos);
  uint32_t ticks = uint32_t(std::stoul(text.substr(ticks_at + 5)));
  // 1000 ms / 16 ms is 62.5 ticks, so the exact count depends on where the second starts.
  EXPECT_GE(ticks, 62u);
  EXPECT_LE(ticks, 64u);
}

}  // namespace
}  // namespace tavrin
