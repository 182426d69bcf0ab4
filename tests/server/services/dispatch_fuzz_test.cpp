// Every bound dispatch row of the assembled server fed jobs at the edges of
// its size rule, with extreme integers at every offset, from a logged-in
// session, from a connection that never logged in and, for the rows of a
// polled server, from the polled connection. The sanitizers end the process
// on any fault; afterwards every table of the database must check clean.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "database/table_check.h"
#include "foundation/bytes.h"
#include "login_fixture.h"
#include "server/core/dispatch.h"
#include "server/core/server_database.h"
#include "server/core/sessions.h"

namespace tavrin {
namespace {

constexpr uint32_t logged_in_slot = 5;
constexpr uint32_t stranger_slot = 9;

// The sizes tried for a row: the smallest and the largest it accepts, each
// off by one, and for rows without an upper bound a spread of sizes above
// the smallest (their handlers check their own layouts). Sizes count the
// type code; a job shorter than the type code is never dispatched to a row.
std::vector<uint32_t> edge_sizes(const dispatch_row& row) {
  std::vector<uint32_t> sizes;
  auto around = [&](uint32_t n) {
    for (uint32_t s : {n - 1, n, n + 1})
      if (s >= 4 && s < 0x10000) sizes.push_back(s);
  };
  auto spread_from = [&](uint32_t first) {
    for (uint32_t s = std::max(first, 4u); s <= first + 40; ++s) sizes.push_back(s);
    for (uint32_t s : {64u, 65u, 128u, 257u, 1024u, 1549u}) sizes.push_back(first + s);
  };
  switch (row.rule) {
    case size_rule::exact: around(row.low); break;
    case size_rule::at_most: around(4), around(row.high); break;
    case size_rule::between: around(row.low), around(row.high); break;
    case size_rule::at_least: around(row.low), spread_from(row.low); break;
    case size_rule::any: spread_from(4); break;
  }
  std::sort(sizes.begin(), sizes.end());
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  return sizes;
}

// A job of the row's type and `size` bytes, zero after the type code.
std::vector<uint8_t> zero_job(const dispatch_row& row, uint32_t size) {
  std::vector<uint8_t> job(size, 0);
  put_u32le(job.data(), row.type);
  return job;
}

constexpr uint32_t words[] = {0, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu};
constexpr uint64_t long_words[] = {0, ~uint64_t(0), uint64_t(1) << 63, ~(uint64_t(1) << 63)};

// Every job of a row's fuzz at one size: the zero job, then each extreme
// 4-byte integer at every offset after the type code where it fits, then
// each extreme 8-byte integer likewise.
template <typename Feed>
void for_each_fuzz_job(const dispatch_row& row, uint32_t size, Feed feed) {
  std::vector<uint8_t> job = zero_job(row, size);
  feed(job);
  for (uint32_t offset = 4; offset + 4 <= size; ++offset) {
    for (uint32_t w : words) {
      put_u32le(job.data() + offset, w);
      feed(job);
    }
    put_u32le(job.data() + offset, 0);
  }
  for (uint32_t offset = 4; offset + 8 <= size; ++offset) {
    for (uint64_t w : long_words) {
      put_u64le(job.data() + offset, w);
      feed(job);
    }
    put_u64le(job.data() + offset, 0);
  }
}

// The rows of one test case: a channel, or half of a busy channel's rows.
struct row_group {
  uint32_t channel;
  uint32_t parts;  // the channel's rows are dealt into this many groups
  uint32_t part;
};

std::string group_name(const testing::TestParamInfo<row_group>& param_info) {
  return "Channel" + std::to_string(param_info.param.channel) + "Part" +
         std::to_string(param_info.param.part);
}

class DispatchFuzz : public test::LoginTest, public testing::WithParamInterface<row_group> {
 protected:
  void SetUp() override {
    test::LoginTest::SetUp();
    // The jobs' trace lines are written (their formatting is under test as
    // well) to a small file of this test's own.
    process_trace().close();
    open_trace((folder_ / "fuzz.tra").string(), 1 << 22, true, true, true);
    ASSERT_FALSE(log_in(logged_in_slot, test::shared_account(0)).empty());
    polled_table_ = server_dispatch_table();
    polled_table_.bind_peer_check(dispatch_peer::server,
                                  [](uint32_t session) { return session == stranger_slot; });
  }
  void TearDown() override {
    process_trace().close();
    open_trace(test::captured_trace_path(), trace_size_limit, true, true, true);
    test::LoginTest::TearDown();
  }

  std::vector<const dispatch_row*> group_rows() const {
    std::vector<const dispatch_row*> rows;
    uint32_t index = 0;
    for (const dispatch_row& row : server_dispatch_table().rows()) {
      if (row.channel() != GetParam().channel) continue;
      if (index++ % GetParam().parts == GetParam().part) rows.push_back(&row);
    }
    return rows;
  }

  // One job from one peer; what the fake transport recorded is dropped so
  // that the fuzz runs in bounded memory.
  void feed(const dispatch_table& table, uint32_t session, const dispatch_row& row,
            const std::vector<uint8_t>& job) {
    if (session == stranger_slot) reset_session_state(stranger_slot);
    handle_job(table, uint8_t(row.channel()), session, job.data(), uint32_t(job.size()));
    ++jobs_fed_;
    if (lio.sent.size() > 256) lio.sent.clear();
    if (lio.disconnects.size() > 256) lio.disconnects.clear();
    if (lio.room_requests.size() > 256) lio.room_requests.clear();
    if (lio.closes.size() > 256) lio.closes.clear();
  }

  void fuzz_row(const dispatch_row& row) {
    for (uint32_t size : edge_sizes(row)) {
      for_each_fuzz_job(row, size, [&](const std::vector<uint8_t>& job) {
        feed(server_dispatch_table(), logged_in_slot, row, job);
        feed(server_dispatch_table(), stranger_slot, row, job);
        if (row.peer == dispatch_peer::server) feed(polled_table_, stranger_slot, row, job);
      });
      // A handler may end the login (a departure announced): the next
      // jobs come from a logged-in session again.
      if (!is_session_valid(int32_t(logged_in_slot))) {
        reset_session_state(logged_in_slot);
        ASSERT_FALSE(log_in(logged_in_slot, test::shared_account(0)).empty()) << row.type;
      }
    }
  }

  // Closes the server's database and checks every table of the file.
  void expect_tables_check_clean() {
    end_session_relays();
    close_server_database();
    std::string path = (folder_ / server_database_file).string();
    db_handle db = db_open_database(path);
    ASSERT_GE(db, 0);
    for (const server_table_entry& entry : server_table_catalogue) {
      SCOPED_TRACE(entry.name);
      table_check_result result{};
      ASSERT_EQ(db_check_table(db, entry.name, &result), 0);
      EXPECT_FALSE(result.records_damaged);
      for (bool damaged : result.index_damaged) EXPECT_FALSE(damaged);
    }
    EXPECT_EQ(db_close_database(db), 0);
  }

  dispatch_table polled_table_;
  uint64_t jobs_fed_ = 0;
};

TEST_P(DispatchFuzz, ExtremeSizesAndIntegersLeaveNoFaultAndSoundTables) {
  std::vector<const dispatch_row*> rows = group_rows();
  ASSERT_FALSE(rows.empty());
  for (const dispatch_row* row : rows) {
    SCOPED_TRACE(std::to_string(row->type));
    fuzz_row(*row);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(jobs_fed_, rows.size());
  expect_tables_check_clean();
}

INSTANTIATE_TEST_SUITE_P(Rows, DispatchFuzz,
                         testing::Values(row_group{0, 1, 0}, row_group{1, 1, 0},
                                         row_group{2, 1, 0}, row_group{3, 1, 0},
                                         row_group{4, 2, 0}, row_group{4, 2, 1},
                                         row_group{6, 3, 0}, row_group{6, 3, 1},
                                         row_group{6, 3, 2}, row_group{7, 2, 0},
                                         row_group{7, 2, 1}),
                         group_name);

// Every channel that has rows is fuzzed by one of the groups above.
TEST(DispatchFuzzGroups, CoverEveryChannelWithRows) {
  for (const dispatch_row& row : server_dispatch_rows) {
    uint32_t c = row.channel();
    EXPECT_TRUE(c <= 4 || c == 6 || c == 7) << row.type;
  }
}

}  // namespace
}  // namespace tavrin
