#include "server/core/database_damage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "core_db_fixture.h"
#include "database/btree.h"
#include "database/database_slots.h"
#include "database/global_lock_scope.h"
#include "database/page_cipher.h"
#include "database/table_catalog.h"
#include "database/transaction.h"
#include "foundation/bytes.h"
#include "platform/file.h"
#include "platform/system_info.h"
#include "tests/database/record_walk.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "trace_capture.h"
#include "tests/support/file_text.h"
#include "tests/support/server_folder.h"
#include "tests/support/wait_ceiling.h"

extern char** environ;

namespace tavrin {
namespace {

TEST(DatabaseDamage, DamagedFileCodesAndMarkerName) {
  for (int32_t code : {-232, -235, -237, -239, -241, -244, -248, -254, -262, -263, -265})
    EXPECT_TRUE(is_damaged_file_code(code)) << code;
  for (int32_t code : {0, -1, -2, -5, -33, -231, -238, -240, -245, -264})
    EXPECT_FALSE(is_damaged_file_code(code)) << code;
  EXPECT_EQ(damage_marker_path("dir/tavrin_server_database.db"),
            "dir/tavrin_server_database.db.damaged");
}

constexpr uint32_t account_count = 300;
constexpr size_t account_size = 2000;

std::vector<uint8_t> account(uint32_t n) {
  std::vector<uint8_t> row(account_size, 0);
  for (int i = 0; i < 16; ++i) row[i] = uint8_t(n * 131 + i * 7);
  put_u32le(row.data(), n * 2654435761u);
  std::string name = "avatar " + std::to_string(n);
  std::memcpy(row.data() + 16, name.data(), name.size());
  put_u32le(row.data() + 120, 20000 + n % 17);
  row[account_size - 1] = uint8_t(n);
  return row;
}

// A server database holding accounts, closed, with helpers that damage it
// the way a disk or an unlucky operator would.
class DamagedDatabase : public test::CoreDatabaseTest {
 protected:
  void SetUp() override {
    test::CoreDatabaseTest::SetUp();
    path_ = (folder_ / server_database_file).string();
    fill_accounts();
  }

  // Stores the accounts in the open server database and closes it.
  void fill_accounts() {
    ASSERT_EQ(db_begin_transaction(server_database), 0);
    for (uint32_t n = 1; n <= account_count; ++n) {
      auto row = account(n);
      ASSERT_EQ(db_insert(server_tables[table_signature2], row.data(), row.size()), 0);
    }
    ASSERT_EQ(db_end_transaction(server_database), 0);
    ASSERT_EQ(close_server_database(), 0);
  }

  // Runs `body` on a table descriptor of the closed file in one unit of work.
  template <typename body_type>
  void with_descriptor(const char* table, body_type&& body) {
    db_handle handle = db_open_database(path_);
    ASSERT_GE(handle, 0);
    {
      global_lock_scope lock;
      open_database* db = find_open_database(handle);
      ASSERT_EQ(enter_operation(*db), 0);
      int64_t block = 0;
      block_buffer* buffer = nullptr;
      ASSERT_EQ(find_table(*db, table, &block, &buffer), 0);
      body(*db, block, buffer);
      cache_release_block(*db, buffer);
      ASSERT_EQ(leave_operation(*db, 0, false), 0);
    }
    ASSERT_EQ(db_close_database(handle), 0);
  }

  int64_t index_root(const char* table, size_t slot) {
    int64_t root = 0;
    with_descriptor(table, [&](open_database&, int64_t, block_buffer* d) {
      root = table_index_root(d->data, slot);
    });
    return root;
  }

  int64_t descriptor_block(const char* table) {
    int64_t found = 0;
    with_descriptor(table, [&](open_database&, int64_t block, block_buffer*) { found = block; });
    return found;
  }

  int64_t some_account_block() {
    int64_t found = 0;
    with_descriptor("SIGNATURE2", [&](open_database& db, int64_t, block_buffer* d) {
      found = nth_record_block(db, d, 0, account_count / 3);
    });
    EXPECT_GE(found, 0);
    return found;
  }

  void scramble_block(int64_t block) {
    ASSERT_GE(block, 0);
    std::mt19937 random{uint32_t(block)};
    uint8_t bytes[512];
    for (uint8_t& b : bytes) b = uint8_t(random());
    int file = file_open(path_, file_access::read_write, file_disposition::open_existing);
    ASSERT_GE(file, 0);
    ASSERT_EQ(file_write_at(file, bytes, sizeof bytes, block * 512), 512);
    file_close(file);
  }

  std::string marker() const { return damage_marker_path(path_); }

  // Every account is found through its signature and its current name.
  void expect_every_account_found() {
    ASSERT_EQ(open_server_database(path_), 0);
    for (uint32_t n = 1; n <= account_count; ++n) {
      auto wanted = account(n);
      std::vector<uint8_t> row(account_size, 0);
      std::memcpy(row.data(), wanted.data(), 16);
      ASSERT_TRUE(find_row(server_tables[table_signature2], row.data(), row.size(), search_equal,
                           "signature"))
          << n;
      EXPECT_EQ(row, wanted);
      std::memset(row.data() + 68, 0, account_size - 68);
      ASSERT_TRUE(find_row(server_tables[table_signature2], row.data(), row.size(), search_equal,
                           "current"))
          << n;
      EXPECT_EQ(row, wanted);
    }
    ASSERT_EQ(close_server_database(), 0);
  }

  std::string path_;
};

// The crash loop of a damaged index: the first lookup through it ends the
// server and leaves the marker; the next start rebuilds the index, and the
// start after that finds nothing left to do.
TEST_F(DamagedDatabase, LookupEndsTheServerOnceThenTheStartRepairs) {
  scramble_block(index_root("SIGNATURE2", 0));
  ASSERT_EQ(check_server_database_after_damage(path_), 0);  // nothing noted yet
  ASSERT_EQ(open_server_database(path_), 0);
  std::vector<uint8_t> row = account(7);
  EXPECT_DEATH(find_row(server_tables[table_signature2], row.data(), row.size(), search_equal,
                        "signature"),
               "a server table operation failed");
  ASSERT_EQ(close_server_database(), 0);
  ASSERT_TRUE(file_exists(marker()));
  EXPECT_EQ(read_text(marker()).rfind("code -237 at ", 0), 0u) << read_text(marker());

  test::trace_capture trace;
  EXPECT_EQ(check_server_database_after_damage(path_), 0);
  EXPECT_FALSE(file_exists(marker()));
  EXPECT_NE(trace.text().find("info: index signature of table SIGNATURE2 rebuilt from 300 records: 0"),
            std::string::npos)
      << trace.text();
  EXPECT_EQ(check_server_database_after_damage(path_), 0);
  expect_every_account_found();
}

// A zeroed root names no account at all: the other indexes still know them
// all, and the rebuild brings every one back.
TEST_F(DamagedDatabase, ZeroedRootIsRefilledFromTheOtherIndexes) {
  with_descriptor("SIGNATURE2", [](open_database& db, int64_t, block_buffer* d) {
    cache_mark_dirty(db, d);
    set_table_index_root(d->data, 0, 0);
  });
  ASSERT_EQ(leave_damage_marker(path_, -262), 0);
  EXPECT_EQ(check_server_database_after_damage(path_), 0);
  EXPECT_FALSE(file_exists(marker()));
  expect_every_account_found();
}

// Damaged records cannot be rebuilt: every start stops with the same line
// and leaves the file and the marker as they are.
TEST_F(DamagedDatabase, DamagedRecordStopsEveryStart) {
  scramble_block(some_account_block());
  ASSERT_EQ(leave_damage_marker(path_, -237), 0);
  std::string before = read_text(path_);
  for (int start = 0; start < 2; ++start) {
    test::trace_capture trace;
    testing::internal::CaptureStderr();
    EXPECT_EQ(check_server_database_after_damage(path_), 1);
    std::string line = testing::internal::GetCapturedStderr();
    EXPECT_NE(line.find("is damaged in table SIGNATURE2"), std::string::npos) << line;
    EXPECT_NE(line.find("the daily backup \"tavrin_server_database.db.BACKUP\" must be restored"),
              std::string::npos)
        << line;
    EXPECT_NE(trace.text().find(line.substr(0, line.size() - 1)), std::string::npos)
        << trace.text();
    write_trace("info: after the stop\n");  // still stamped
    EXPECT_NE(trace.text().find(" : info: after the stop"), std::string::npos) << trace.text();
    EXPECT_TRUE(file_exists(marker()));
  }
  EXPECT_TRUE(read_text(path_) == before);
}

// A damaged table descriptor stops the start even without a marker: the
// ordinary opening would otherwise end the server at every start. (The
// oldest table's descriptor ends the table list, so no other table is lost.)
TEST_F(DamagedDatabase, DamagedTableDescriptorStopsTheStart) {
  scramble_block(descriptor_block("SIGNATURE2"));
  for (int start = 0; start < 2; ++start) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(check_server_database_after_damage(path_), 1);
    std::string line = testing::internal::GetCapturedStderr();
    EXPECT_NE(line.find("is damaged in table SIGNATURE2: the daily backup"), std::string::npos)
        << line;
  }
}

// A file that cannot even be opened (here its header block) stops the start
// with the code, every time.
TEST_F(DamagedDatabase, UnopenableFileStopsTheStart) {
  scramble_block(0);
  for (int start = 0; start < 2; ++start) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(check_server_database_after_damage(path_), 1);
    std::string line = testing::internal::GetCapturedStderr();
    EXPECT_NE(line.find("is damaged (code -237): the daily backup"), std::string::npos) << line;
  }
}

TEST_F(DamagedDatabase, HealthyDatabaseAndMissingFilePassUntouched) {
  std::string before = read_text(path_);
  EXPECT_EQ(check_server_database_after_damage(path_), 0);
  EXPECT_TRUE(read_text(path_) == before);
  // A marker over a healthy file is checked and removed.
  ASSERT_EQ(leave_damage_marker(path_, -262), 0);
  EXPECT_EQ(check_server_database_after_damage(path_), 0);
  EXPECT_FALSE(file_exists(marker()));
  // A missing file is created later by the ordinary opening.
  std::string missing = (folder_ / "none.db").string();
  EXPECT_EQ(check_server_database_after_damage(missing), 0);
  EXPECT_FALSE(file_exists(missing));
}

TEST_F(DamagedDatabase, OnlyDamagedFileCodesLeaveTheMarker) {
  ASSERT_EQ(check_server_database_after_damage(path_), 0);  // remembers the path
  note_table_failure(-238);
  note_table_failure(-5);
  EXPECT_FALSE(file_exists(marker()));
  note_table_failure(-262);
  EXPECT_EQ(read_text(marker()).rfind("code -262 at ", 0), 0u);
}

// The server as a process in the database's folder. Its files are made with
// its page cipher (the built-in keys), installed here for the fixture's
// own reads and writes.
class DamagedServerProcess : public DamagedDatabase {
 protected:
  void SetUp() override {
    install_default_db_page_cipher();
    DamagedDatabase::SetUp();
    std::filesystem::remove(path_);
    ASSERT_EQ(open_server_database(path_), 0);
    fill_accounts();
    prepare_server_folder(folder_, uint16_t(13000 + process_id() % 2900));
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    DamagedDatabase::TearDown();
    remove_db_page_cipher();
  }

  void start() {
    std::string program = (folder_ / "tavrin_server").string();
    std::string errors = (folder_ / "stderr.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    char* argv[] = {program.data(), nullptr};
    ASSERT_EQ(::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  // Waits (at most the wait ceiling) until the process ends (true, with its
  // status) or its trace shows `text` (false).
  bool ended_before(const std::string& text, int& status) {
    auto deadline = std::chrono::steady_clock::now() + wait_ceiling;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return true;
      }
      if (trace().find(text) != std::string::npos) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the server neither stopped nor showed " << text;
    return false;
  }
  void stop() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  std::string trace() const { return read_text(folder_ / "tavrin_server.tra"); }
  std::string errors() const { return read_text(folder_ / "stderr.txt"); }

  pid_t pid_ = 0;
};

// With damaged records and the marker the server stops at once with the
// line and a non-zero status, the second time too.
TEST_F(DamagedServerProcess, StopsWithTheLineEveryTime) {
  scramble_block(some_account_block());
  ASSERT_EQ(leave_damage_marker(path_, -237), 0);
  for (int attempt = 0; attempt < 2; ++attempt) {
    start();
    int status = 0;
    ASSERT_TRUE(ended_before("starting channel threads", status));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_NE(WEXITSTATUS(status), 0);
    std::string line = errors();
    EXPECT_NE(line.find("is damaged in table SIGNATURE2"), std::string::npos) << line;
    EXPECT_NE(trace().find(line.substr(0, line.size() - 1)), std::string::npos) << trace();
    EXPECT_EQ(trace().find("starting channel threads"), std::string::npos);
  }
}

// With a damaged index and the marker the server repairs it and starts; the
// next start is an ordinary one.
TEST_F(DamagedServerProcess, RepairsTheIndexAndStarts) {
  scramble_block(index_root("SIGNATURE2", 0));
  ASSERT_EQ(leave_damage_marker(path_, -237), 0);
  for (int attempt = 0; attempt < 2; ++attempt) {
    start();
    int status = 0;
    ASSERT_FALSE(ended_before("info: starting channel threads", status)) << errors() << trace();
    stop();
    EXPECT_FALSE(file_exists(marker()));
  }
  std::string text = trace();
  size_t first = text.find("rebuilt from 300 records: 0");
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find("rebuilt from", first + 1), std::string::npos);
  expect_every_account_found();
}

}  // namespace
}  // namespace tavrin
