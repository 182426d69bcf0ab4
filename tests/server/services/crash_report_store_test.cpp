/*
 * Checks that a crash report from a logged-in session ends up in a file, with its length in the
 * account, and that malformed reports change neither. The fixture moves into its own folder, since
 * reports go to CRASH-REPORTS under the current one. Reports are dropped until
 * create_crash_report_folder has been called, so tests call it before they expect a file.
 */
#include "server/services/crash_report_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "foundation/crash_report.h"
#include "login_fixture.h"
#include "platform/file.h"

namespace tavrin {
namespace {

using test::LoginTest;
using test::shared_account;

// An 8-byte header, type then length, comes before the text. The delta makes the length field
// disagree with the real size: length 10 with +1 claims 11 in an 18-byte job.
std::vector<uint8_t> report_job(uint32_t length, int32_t length_field_delta = 0) {
  std::vector<uint8_t> job(8 + size_t(length), 'r');
  put_u32le(job.data(), 6950200);
  put_u32le(job.data() + 4, uint32_t(int64_t(length) + length_field_delta));
  return job;
}

class CrashReportStoreTest : public LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    previous_folder_ = current_folder();
    set_current_folder(folder_.string());
  }
  void TearDown() override {
    // Storage is a process-wide switch; left on, it would upset a later test that expects a report
    // to be dropped.
    disable_crash_report_storage();
    set_current_folder(previous_folder_);
    LoginTest::TearDown();
  }
  int32_t store(uint32_t session, const std::vector<uint8_t>& job) {
    return store_crash_report(6, session, uint32_t(job.size()), job.data());
  }
  std::vector<std::filesystem::path> stored_files() {
    std::vector<std::filesystem::path> files;
    if (!std::filesystem::exists(folder_ / "CRASH-REPORTS")) return files;
    for (const auto& entry : std::filesystem::directory_iterator(folder_ / "CRASH-REPORTS"))
      files.push_back(entry.path());
    return files;
  }
  std::string previous_folder_;
};

TEST_F(CrashReportStoreTest, RefusesWhatIsNotAReportOfALoggedInSession) {
  const auto& a = shared_account(0);
  ASSERT_FALSE(log_in(3, a).empty());
  create_crash_report_folder();
  struct row {
    uint32_t session;
    std::vector<uint8_t> job;
    int32_t result;
  };
  // The 7-byte job ends inside the length field at bytes 4 to 7, so the size has to be checked
  // before that field is read.
  const row rows[] = {
      {5, report_job(10), -1},                   // before login
      {3, report_job(10, +1), -1},               // length field too large
      {3, report_job(10, -1), -1},               // length field too small
      {3, std::vector<uint8_t>(7, 0), -1},       // shorter than its header
      {3, report_job(1048577), -1},              // above 1 MiB
  };
  for (const row& r : rows) EXPECT_EQ(store(r.session, r.job), r.result) << r.job.size();
  EXPECT_TRUE(stored_files().empty());
  EXPECT_EQ(get_u32le(stored_account(a).data() + account_crash_report_length), 0u);
}

TEST_F(CrashReportStoreTest, KeepsOneReportPerSessionAndTellsItsSizeAtTheNextLogin) {
  const auto& a = shared_account(0);
  ASSERT_FALSE(log_in(3, a).empty());
  // Storage off: dropped.
  EXPECT_EQ(store(3, report_job(100)), 0);
  EXPECT_TRUE(stored_files().empty());

  create_crash_report_folder();
  EXPECT_EQ(store(3, report_job(1048576)), 0);
  EXPECT_EQ(store(3, report_job(50)), 0);  // a second report of the session is dropped
  auto files = stored_files();
  ASSERT_EQ(files.size(), 1u);
  std::string name = files[0].filename().string();
  EXPECT_TRUE(std::regex_match(name, std::regex("\\d{8}\\.\\d{6}\\.\\d+\\.txt"))) << name;
  std::string text;
  ASSERT_EQ(read_whole_file(files[0].string(), text, 4 << 20), 0);
  ASSERT_EQ(text.find("userid="), 0u);
  // The file is one "userid=" line ending in CR LF, then the report's 1048576 bytes; the read
  // limit of 4 MiB leaves room for both.
  EXPECT_EQ(text.size(), text.find("\r\n") + 2 + 1048576);
  // The dropped 50-byte report did not overwrite the first one's length.
  EXPECT_EQ(get_u32le(stored_account(a).data() + account_crash_report_length), 1048576u);

  // The next login tells the size; and the new session may send one report.
  modes.store_crash_reports = true;
  // The reset also lifts the limit of one report, so slot 3 can send again after its new login.
  reset_session_state(3);  // the connection ended
  test::response_fields fresh;
  fresh.new_token[0] = 2;  // each login brings a new token
  auto proceed = log_in(3, a, fresh);
  ASSERT_FALSE(proceed.empty());
  EXPECT_EQ(get_u32le(proceed.data() + proceed_crash_report), 1048576u);
  EXPECT_EQ(store(3, report_job(20)), 0);
  // The new report gets a file beside the old one, while the account keeps just the latest length,
  // 20.
  EXPECT_EQ(stored_files().size(), 2u);
  EXPECT_EQ(get_u32le(stored_account(a).data() + account_crash_report_length), 20u);
}

}  // namespace
}  // namespace tavrin
