/*
 * Runs the crash report upload and the text writer on real files in a temporary folder. Each row
 * of the upload table creates a report of a given size, passes send_crash_report a callback that
 * records the job, and then checks the bytes sent and whether the file remains. The report folder
 * is shared state, so both tests set it before asking for crash_report_path.
 */
#include "foundation/crash_report_upload.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/crash_report.h"
#include "platform/file.h"

namespace tavrin {
namespace {

struct sent_job {
  uint8_t channel;
  std::vector<uint8_t> job;
};

TEST(send_crash_report, sends_only_what_the_server_lacks_and_deletes_large_files) {
  std::string folder = ::testing::TempDir() + "/upload_test";
  folder_create(folder);
  set_crash_report_folder(folder);
  std::string path = crash_report_path();
  struct row {
    int64_t file_size;  // -1: no file
    int32_t size_at_server;
    uint32_t sent_length;  // 0: nothing sent
    bool kept;
  };
  // A report is sent when it has content, the server's size isn't -1 and the two sizes differ.
  // Only a sent file above 262144 bytes is deleted; the row with no file has nothing to keep.
  const row rows[] = {
      {10000, -1, 0, true},          // the server keeps no reports
      {-1, 0, 0, false},             // no file
      {0, 0, 0, true},               // empty file
      {10000, 10000, 0, true},       // the server has it already
      {10000, 9999, 10000, true},    // changed size: sent again, kept
      {262144, 0, 262144, true},     // at the limit: kept
      {300000, 0, 300000, false},    // sent once, then deleted
      {2 << 20, 0, 1048576, false},  // only the first MiB is sent
  };
  for (const row& r : rows) {
    file_delete(path);
    std::string text;
    for (int64_t i = 0; i < r.file_size; ++i) text.push_back(char('a' + i % 26));
    if (r.file_size >= 0) std::ofstream(path, std::ios::binary) << text;
    std::vector<sent_job> sent;
    bool sent_one = send_crash_report(r.size_at_server, [&](uint8_t channel, const uint8_t* job, uint32_t size) {
      // Copies the job during the call, so the checks below don't depend on how long the sender's
      // buffer lives.
      sent.push_back({channel, std::vector<uint8_t>(job, job + size)});
    });
    SCOPED_TRACE(r.file_size);
    EXPECT_EQ(sent_one, r.sent_length != 0);
    ASSERT_EQ(sent.size(), r.sent_length ? 1u : 0u);
    if (r.sent_length) {
      EXPECT_EQ(sent[0].channel, 6);
      // Eight bytes precede the text: a fixed number and the length sent, both little-endian.
      ASSERT_EQ(sent[0].job.size(), 8u + r.sent_length);
      EXPECT_EQ(get_u32le(sent[0].job.data()), 6950200u);
      EXPECT_EQ(get_u32le(sent[0].job.data() + 4), r.sent_length);
      EXPECT_EQ(std::string(sent[0].job.begin() + 8, sent[0].job.end()), text.substr(0, r.sent_length));
    }
    EXPECT_EQ(file_exists(path), r.kept);
  }
  file_delete(path);
  set_crash_report_folder("");
}

TEST(write_crash_report_text, appends_formatted_texts) {
  std::string folder = ::testing::TempDir() + "/append_test";
  folder_create(folder);
  set_crash_report_folder(folder);
  // Writing appends, so a file left by an earlier run would come before the expected text.
  file_delete(crash_report_path());
  write_crash_report_text("first %d\r\n", 1);
  write_crash_report_text("%s line\r\n", "second");
  std::string text;
  ASSERT_EQ(read_whole_file(crash_report_path(), text), 0);
  EXPECT_EQ(text, "first 1\r\nsecond line\r\n");
  file_delete(crash_report_path());
  set_crash_report_folder("");
}

}  // namespace
}  // namespace tavrin
