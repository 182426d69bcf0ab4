#include "server/core/activity_hours.h"

#include <gtest/gtest.h>

#include "core_db_fixture.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "platform/clock.h"
#include "server/core/dispatch.h"

namespace tavrin {
namespace {

class KeepAliveTest : public test::CoreDatabaseTest {
 protected:
  void send(int64_t offset) {
    std::vector<uint8_t> job(12);
    put_u32le(job.data(), REQUEST_TYPE_STATISTICS_KEEP_ALIVE);
    put_u64le(job.data() + 4, uint64_t(int64_t(system_filetime()) + offset));
    handle_server_job(1, 8, job);
  }
  // The day word of today in the month's row, or -1 without a row.
  int64_t today_word() {
    calendar_time t = utc_time();
    uint8_t row[parameter_record_size] = {};
    put_u32le(row, activity_month_kind(t.year, t.month));
    if (db_retrieve(server_tables[table_parameter], row, sizeof row, search_equal, "PRIMARY") != 0)
      return -1;
    return get_u32le(row + 32 + 4 * (t.day - 1));
  }
};

TEST_F(KeepAliveTest, MarksTheHourOnceAndAlwaysDropsThePeer) {
  const int64_t hour = 36000000000;
  send(7 * hour);  // seven hours off: not counted
  EXPECT_EQ(today_word(), -1);
  send(-5 * hour);  // five hours behind: counted
  uint32_t bit = 1u << (utc_time().hour + 8);
  int64_t word = today_word();
  ASSERT_GE(word, 0);
  EXPECT_EQ(uint32_t(word), bit | 1u);
  send(0);  // the same hour again changes nothing (unless the hour just turned)
  if (uint32_t(today_word()) != uint32_t(word)) {
    EXPECT_EQ(utc_time().minute, 0);
  }
  EXPECT_EQ(io.disconnects,
            (std::vector<std::pair<uint32_t, bool>>{{8, true}, {8, true}, {8, true}}));
  EXPECT_EQ(activity_month_kind(1901, 1), 1000000000u);
  EXPECT_EQ(activity_month_kind(2026, 12), 1000000000u + 125 * 12 + 11);
}

TEST_F(KeepAliveTest, SentTimesFarFromNowAreNotCountedWhateverTheirValue) {
  // The sent time is the peer's: the extremes are compared without overflow.
  for (uint64_t sent : {uint64_t(INT64_MIN) + 1, uint64_t(INT64_MIN), uint64_t(INT64_MAX),
                        ~uint64_t(0), uint64_t(0)}) {
    SCOPED_TRACE(sent);
    std::vector<uint8_t> job(12);
    put_u32le(job.data(), REQUEST_TYPE_STATISTICS_KEEP_ALIVE);
    put_u64le(job.data() + 4, sent);
    EXPECT_EQ(handle_server_job(1, 8, job).result, 0);
  }
  EXPECT_EQ(today_word(), -1);
  EXPECT_EQ(io.disconnects.size(), 5u);
}

}  // namespace
}  // namespace tavrin
