/*
 * Runs whole backup rounds in a folder of the test's own and looks at the files they leave. A
 * round copies the database under a temporary name, then renames the newest copy to the previous
 * one and the temporary to the newest. Waits go to record_sleep, which does not really sleep, and
 * the target folder comes from a settings file that a test may rewrite between rounds. The
 * rotation holds off while transfer_busy is set.
 */
#include "server/services/daily_backup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/file.h"
#include "server/services/backup_files.h"
#include "tests/server/core/core_db_fixture.h"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;

std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The waits asked for, in order, and a hook for acting in the middle of a round. Both are globals
// shared with record_sleep, so SetUp clears them.
std::vector<uint32_t> slept;
std::function<void()> during_sleep;
// The wait is recorded before the hook runs, so slept.size() inside the hook counts the current
// wait too.
void record_sleep(uint32_t ms) {
  slept.push_back(ms);
  if (during_sleep) during_sleep();
}

class DailyBackupTest : public CoreDatabaseTest {
 protected:
  void SetUp() override {
    CoreDatabaseTest::SetUp();
    old_folder_ = current_folder();
    ASSERT_EQ(set_current_folder(folder_.string()), 0);
    fs::create_directories(folder_ / "save");
    // The setting is put in front of the file names as it stands, so the final slash is what makes
    // the copies land inside save.
    set_backup_folder((folder_ / "save").string() + "/");
    slept.clear();
    during_sleep = nullptr;
  }
  void TearDown() override {
    // The hook may hold references to locals of the finished test, and a transfer left busy would
    // hold up the next rotation.
    during_sleep = nullptr;
    transfer_busy = false;
    set_current_folder(old_folder_);
    CoreDatabaseTest::TearDown();
  }
  void set_backup_folder(const std::string& value) {
    // Replaces the whole file; the stream closes at the end of the statement, so the next round
    // finds the full text.
    std::ofstream(folder_ / "tavrin_server.ini") << "[settings]\nbackup_folder = " << value << "\n";
  }
  fs::path save(const char* name) const { return folder_ / "save" / name; }

  std::string old_folder_;
};

TEST(BackupFiles, FolderIsAPrefix) {
  backup_paths with = backup_paths_in("/x/save/");
  EXPECT_EQ(with.backup, "/x/save/tavrin_server_database.db.BACKUP");
  EXPECT_EQ(with.previous, "/x/save/tavrin_server_database.db.OLD-BACKUP");
  EXPECT_EQ(with.folder, "/x/save");
  // Without the final slash the last part runs into the file name, and the folder is what precedes
  // the last slash. With no slash at all the folder is ".".
  backup_paths without = backup_paths_in("/x/save");
  EXPECT_EQ(without.backup, "/x/savetavrin_server_database.db.BACKUP");
  EXPECT_EQ(without.previous, "/x/savetavrin_server_database.db.OLD-BACKUP");
  EXPECT_EQ(without.folder, "/x");
  backup_paths none = backup_paths_in("");
  EXPECT_EQ(none.backup, "tavrin_server_database.db.BACKUP");
  EXPECT_EQ(none.folder, ".");
}

TEST_F(DailyBackupTest, ThreeRoundsKeepTheNewestTwo) {
  std::vector<std::string> copies;
  for (int round = 0; round < 3; ++round) {
    trace_capture trace;
    make_daily_backup(record_sleep);
    EXPECT_NE(trace.text().find("db_backup_database() returned 0"), std::string::npos);
    ASSERT_TRUE(fs::exists(save(backup_file_name)));
    EXPECT_FALSE(fs::exists(save(temporary_backup_file_name)));
    copies.push_back(file_bytes(save(backup_file_name)));
    EXPECT_GT(copies.back().size(), 512u);
    if (round == 0) {
      EXPECT_FALSE(fs::exists(save(previous_backup_file_name)));
    } else {
      // In round 2 this is copies[1], so the copy of round 0 has been rotated out.
      EXPECT_EQ(file_bytes(save(previous_backup_file_name)), copies[round - 1]);
      EXPECT_NE(trace.text().find("info: rename "), std::string::npos);
    }
    EXPECT_FALSE(daily_backup_busy.load());
  }
  // One wait of 30 s per round when no transfer is running.
  EXPECT_EQ(slept, (std::vector<uint32_t>{30000, 30000, 30000}));
}

TEST_F(DailyBackupTest, FailedCopyKeepsBothOldCopies) {
  // Short marker texts, so that a replaced or swapped file would show.
  std::ofstream(save(backup_file_name)) << "newest";
  std::ofstream(save(previous_backup_file_name)) << "older";
  // The copy fails: no database is open.
  ASSERT_EQ(close_server_database(), 0);
  trace_capture trace;
  make_daily_backup(record_sleep);
  // The minus sign matches any negative result, whichever error it is.
  EXPECT_NE(trace.text().find("db_backup_database() returned -"), std::string::npos);
  EXPECT_EQ(file_bytes(save(backup_file_name)), "newest");
  EXPECT_EQ(file_bytes(save(previous_backup_file_name)), "older");
  EXPECT_FALSE(fs::exists(save(temporary_backup_file_name)));
  EXPECT_FALSE(daily_backup_busy.load());
  // A folder that does not exist fails too, and nothing appears.
  ASSERT_EQ(open_server_database((folder_ / server_database_file).string()), 0);
  // The database is open again, so the folder is now the cause of the failure; it must not be
  // created on the way.
  set_backup_folder((folder_ / "missing").string() + "/");
  make_daily_backup(record_sleep);
  EXPECT_FALSE(fs::exists(folder_ / "missing"));
  EXPECT_EQ(file_bytes(save(backup_file_name)), "newest");
}

// At every point where a crash could stop the rotation, a whole copy is on
// disk under a name that a restart keeps: the newest or the previous one
// (and the finished temporary copy beside them).
std::vector<std::string> whole_copies_at_step[3];
fs::path probe_folder;
// Notes the copies present at a step as name=size, in the order newest, previous, temporary; the
// expected lists below rely on that order.
void record_copies(int step) {
  for (const char* name : {backup_file_name, previous_backup_file_name, temporary_backup_file_name})
    if (fs::exists(probe_folder / name))
      whole_copies_at_step[step].push_back(name + std::string("=") +
                                           std::to_string(file_bytes(probe_folder / name).size()));
}

TEST_F(DailyBackupTest, EveryRenameStepLeavesAWholeCopy) {
  // This round runs before the probe is set, so it leaves a copy to rotate but no notes.
  make_daily_backup(record_sleep);
  const std::string first = file_bytes(save(backup_file_name));
  probe_folder = folder_ / "save";
  for (auto& v : whole_copies_at_step) v.clear();
  set_daily_backup_probe(record_copies);
  make_daily_backup(record_sleep);
  set_daily_backup_probe(nullptr);
  const std::string size = std::to_string(first.size());
  const std::string b = std::string(backup_file_name) + "=";
  const std::string p = std::string(previous_backup_file_name) + "=";
  const std::string t = std::string(temporary_backup_file_name) + "=";
  // At step 0 the old copy is still the newest, at step 1 it has become the previous one, and at
  // step 2 the temporary has taken its place. One size fits all, as the test writes nothing to the
  // database between the rounds.
  EXPECT_EQ(whole_copies_at_step[0], (std::vector<std::string>{b + size, t + size}));
  EXPECT_EQ(whole_copies_at_step[1], (std::vector<std::string>{p + size, t + size}));
  EXPECT_EQ(whole_copies_at_step[2], (std::vector<std::string>{b + size, p + size}));
  EXPECT_EQ(file_bytes(save(previous_backup_file_name)), first);
}

TEST_F(DailyBackupTest, FolderWithoutSeparatorAndEditsBetweenRounds) {
  set_backup_folder((folder_ / "save").string());
  make_daily_backup(record_sleep);
  // "save" becomes the start of the file name, so the copy lies beside that folder and not in it.
  EXPECT_TRUE(fs::exists(folder_ / (std::string("save") + backup_file_name)));
  EXPECT_FALSE(fs::exists(save(backup_file_name)));
  // The next round reads the edited setting.
  set_backup_folder("");
  make_daily_backup(record_sleep);
  EXPECT_TRUE(fs::exists(folder_ / backup_file_name));
}

TEST_F(DailyBackupTest, TransferInProgressHoldsTheRotation) {
  std::ofstream(save(backup_file_name)) << "being sent";
  transfer_busy = true;
  during_sleep = [&] {
    EXPECT_TRUE(daily_backup_busy.load());
    EXPECT_EQ(file_bytes(save(backup_file_name)), "being sent");
    EXPECT_FALSE(fs::exists(save(previous_backup_file_name)));
    // The third wait ends the transfer: 30000 first, then 10000 for each further look at the flag.
    // Without this the round would keep waiting.
    if (slept.size() == 3) transfer_busy = false;
  };
  make_daily_backup(record_sleep);
  EXPECT_EQ(slept, (std::vector<uint32_t>{30000, 10000, 10000}));
  EXPECT_EQ(file_bytes(save(previous_backup_file_name)), "being sent");
  EXPECT_NE(file_bytes(save(backup_file_name)), "being sent");
}

}  // namespace
}  // namespace tavrin::test
