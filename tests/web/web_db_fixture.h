// tests/web/web_db_fixture.h: a fresh server database in a folder of its
// own, the web clock set by the test (UTC FILETIME and tick), and helpers
// to read web-user rows.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>

#include "foundation/bytes.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/core/tables/layout_group_user_to_del.h"
#include "server/core/tables/layout_groupuser2.h"
#include "web/proof_limiter.h"
#include "web/web_clock.h"

namespace tavrin::test {

// 2030-03-15 12:00:00 UTC.
constexpr uint64_t test_day_filetime = 135442800000000000ull;
// FILETIME counts units of 100 ns, so one day is 86400 s times 10,000,000 units.
constexpr uint64_t filetime_day = 864000000000ull;

// The clock functions given to set_web_clock capture nothing, so the time they report lives in
// this static; being inline, it is one object for all the test sources that include the header.
inline std::atomic<uint64_t>& test_filetime() {
  static std::atomic<uint64_t> now{test_day_filetime};
  return now;
}
// The tick counts milliseconds: advance_seconds(2) adds 2000.
inline std::atomic<uint32_t>& test_tick() {
  static std::atomic<uint32_t> now{5000000};
  return now;
}

class WebDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    folder_ = std::filesystem::path(testing::TempDir()) /
              ("tavrin_webdb_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    // A failed ASSERT leaves SetUp here, yet gtest still runs TearDown, which is why the handle is
    // tested before it is closed.
    ASSERT_EQ(open_server_database((folder_ / server_database_file).string()), 0);
    // The statics outlive a test, so a test that moved them must not pass its time to the next.
    test_filetime() = test_day_filetime;
    test_tick() = 5000000;
    set_web_clock([] { return test_filetime().load(); }, [] { return test_tick().load(); });
    reset_proof_failures();
  }
  void TearDown() override {
    set_web_clock(nullptr, nullptr);
    reset_proof_failures();
    if (server_database >= 0) close_server_database();
    std::filesystem::remove_all(folder_);
  }

  // Moves the FILETIME alone; the tick stays where it is, and advance_seconds does the reverse.
  static void advance_days(int days) { test_filetime() += uint64_t(days) * filetime_day; }
  static void advance_seconds(uint32_t seconds) { test_tick() += seconds * 1000u; }

  // The buffer serves as search key and as result: on a match the stored row replaces the key, so
  // it must hold web_user_row_size bytes.
  static bool user_row(int64_t user, uint8_t* row) {
    std::memset(row, 0, web_user_row_size);
    put_i64le(row + web_user_number, user);
    return find_row(server_tables[table_groupuser2], row, web_user_row_size, search_equal, "user");
  }
  static bool queued(int64_t user) {
    uint8_t row[user_to_del_row_size] = {};
    put_i64le(row + user_to_del_user, user);
    return find_row(server_tables[table_group_user_to_del], row, sizeof row, search_equal, "user");
  }
  // Walks the index with the row just found as the key of the next search, so the buffer must not
  // be changed between steps.
  static uint32_t count_rows(server_table_slot slot, size_t size, str_desc index) {
    std::vector<uint8_t> row(size, 0);
    uint32_t n = 0;
    for (uint16_t mode = search_first;
         find_row(server_tables[slot], row.data(), size, mode, index); mode = search_greater)
      ++n;
    return n;
  }

  std::filesystem::path folder_;
};

}  // namespace tavrin::test
