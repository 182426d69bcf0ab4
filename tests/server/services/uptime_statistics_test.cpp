/*
 * Checks the monthly record in the parameter table that holds one 32-bit word per day, written
 * both by server starts and by keep-alive hours. In each word the low byte is a signed balance,
 * raised by one for each newly marked hour and lowered by one for each start, and the upper 24
 * bits say which hours were marked. The tests set a fake clock, let the service write, then read
 * the whole record back from the database. Starts take their day from that clock, while keep-alive
 * hours are given their time directly.
 */
#include "server/services/uptime_statistics.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "database/database.h"
#include "foundation/bytes.h"
#include "platform/clock.h"
#include "server/core/activity_hours.h"
#include "server/core/server_clock.h"
#include "server/core/server_transaction.h"
#include "server/core/tables/layout_parameter.h"
#include "tests/server/core/core_db_fixture.h"

namespace tavrin {
namespace {

uint64_t clock_now = 0;
uint64_t test_clock() { return clock_now; }

// FILETIME of a UTC date and time.
uint64_t filetime_of(int y, int m, int d, int hour, int minute) {
  // Counts years from March so that a leap day falls at the end of one. For 2026-03-14, era is 5,
  // yoe 26, doy 13 and doe 9509, so days is 730485 + 9509 - 719468 = 20526.
  y -= m <= 2;
  int era = (y >= 0 ? y : y - 399) / 400;
  int yoe = y - era * 400;
  int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t days = int64_t(era) * 146097 + doe - 719468;  // since 1970-01-01
  int64_t seconds = days * 86400 + hour * 3600 + minute * 60;
  return filetime_unix_epoch + uint64_t(seconds) * 10000000ull;
}

using record = std::vector<uint8_t>;

class UptimeStatisticsTest : public test::CoreDatabaseTest {
 protected:
  void SetUp() override {
    CoreDatabaseTest::SetUp();
    set_server_clock_source(test_clock);
  }
  void TearDown() override {
    // The clock source is global, so the fake one must be taken out again before the next test.
    set_server_clock_source(nullptr);
    CoreDatabaseTest::TearDown();
  }
  void start_at(uint64_t t, int times = 1) {
    clock_now = t;
    for (int i = 0; i < times; ++i) count_server_start();
  }
  // The month's record, or an empty vector.
  record month(uint32_t year, uint32_t m) {
    // Only the leading kind word is filled in as the search key; a successful retrieve overwrites
    // the rest of the buffer with the stored row.
    record row(parameter_record_size, 0);
    put_u32le(row.data(), activity_month_kind(year, m));
    if (db_retrieve(server_tables[table_parameter], row.data(), row.size(), search_equal,
                    "PRIMARY") != 0)
      return {};
    return row;
  }
  uint32_t day_cell(const record& row, uint32_t day) {
    return get_u32le(row.data() + keep_alive_day_words + 4 * (day - 1));
  }
};

TEST_F(UptimeStatisticsTest, FirstStartOfAMonthCreatesItsRecord) {
  start_at(filetime_of(2026, 3, 14, 10, 5));
  record expected(parameter_record_size, 0);
  // Months count from January 1901 with January as 0: March 2026 gives 1000000000 + 125 * 12 + 2 =
  // 1000001502. Day 14 has its word at 32 + 4 * 13 = 84, and 255 there is -1 in the low byte
  // alone.
  put_u32le(expected.data(), 1000000000u + (2026 - 1901) * 12 + 2);
  expected[32 + 4 * 13] = 255;
  EXPECT_EQ(month(2026, 3), expected);
  // A second start that day takes another hour off; the other days stay.
  start_at(filetime_of(2026, 3, 14, 23, 59));
  expected[32 + 4 * 13] = 254;
  EXPECT_EQ(month(2026, 3), expected);
}

TEST_F(UptimeStatisticsTest, StartsCountDownToMinus56) {
  struct count_case {
    const char* what;
    int keep_alive_hours;  // hours 0.. marked before the starts
    int starts;
    uint32_t cell;
  };
  // The cell is the hour bits plus the balance modulo 256. Three marked hours set bits 8 to 10
  // (0x700) and two starts leave 3 - 2 = 1; two hours and five starts give 2 - 5 = -3, stored as
  // 253 without disturbing 0x300. The floor of -56 is stored as 200.
  const count_case cases[] = {
      {"56 starts reach -56", 0, 56, 200},
      {"the 57th and later change nothing", 0, 60, 200},
      {"keep-alive hours stay marked", 3, 2, 0x700 | 1},
      {"a day of keep-alives below zero", 2, 5, 0x300 | 253},
  };
  // Each case gets its own day of May 2027, so the cases share a record but not a word.
  uint32_t day = 1;
  for (const count_case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int h = 0; h < c.keep_alive_hours; ++h) {
      server_transaction transaction;
      record_activity_hour(filetime_of(2027, 5, day, h, 30));
    }
    start_at(filetime_of(2027, 5, day, 12, 0), c.starts);
    EXPECT_EQ(day_cell(month(2027, 5), day), c.cell);
    ++day;
  }
}

TEST_F(UptimeStatisticsTest, LateStartOnAMonthsLastDayCountsInThatMonth) {
  struct late_case {
    int y, m, d;
  };
  for (const late_case& c : {late_case{2026, 12, 31}, late_case{2027, 2, 28},
                             late_case{2028, 2, 29}, late_case{2026, 4, 30}}) {
    SCOPED_TRACE(c.y * 100 + c.m);
    start_at(filetime_of(c.y, c.m, c.d, 23, 30));
    record row = month(c.y, c.m);
    ASSERT_FALSE(row.empty());
    EXPECT_EQ(day_cell(row, c.d), 255u);
    // December rolls over into January of the next year. The next month must still have no record,
    // which shows that a start at 23:30 was not counted a day late.
    int ny = c.m == 12 ? c.y + 1 : c.y, nm = c.m == 12 ? 1 : c.m + 1;
    EXPECT_TRUE(month(ny, nm).empty());
    // The next start, after midnight, begins the next month's record.
    start_at(filetime_of(ny, nm, 1, 0, 10));
    EXPECT_EQ(day_cell(month(ny, nm), 1), 255u);
    EXPECT_EQ(day_cell(month(c.y, c.m), c.d), 255u);
  }
}

}  // namespace
}  // namespace tavrin

namespace tavrin {
namespace {

TEST_F(UptimeStatisticsTest, KeepAlivesMarkEachHourOnce) {
  struct mark {
    const char* what;
    int d, hour, minute;
    uint32_t cell;  // the day's word afterwards
  };
  // Hour h sets bit 8 + h: hour 7 gives 0x8000, hour 23 the top bit and hour 0 gives 0x100. The
  // count in the low byte rises only when the bit was still clear.
  const mark marks[] = {
      {"the first of the month creates the row", 3, 7, 5, 0x8000u | 1},
      {"the same hour again changes nothing", 3, 7, 59, 0x8000u | 1},
      {"another hour of the day counts", 3, 23, 0, 0x80008000u | 2},
      {"another day has its own word", 4, 0, 0, 0x100u | 1},
  };
  for (const mark& m : marks) {
    SCOPED_TRACE(m.what);
    {
      server_transaction transaction;
      record_activity_hour(filetime_of(2027, 8, m.d, m.hour, m.minute));
    }
    record row = month(2027, 8);
    ASSERT_FALSE(row.empty());
    EXPECT_EQ(day_cell(row, uint32_t(m.d)), m.cell);
  }
  // Nothing else in the row was written.
  record row = month(2027, 8);
  // Days 3 and 4 are blanked, and the comparison starts after the 4-byte kind, so a stray write
  // anywhere else in the row shows up.
  put_u32le(row.data() + keep_alive_day_words + 4 * 2, 0);
  put_u32le(row.data() + keep_alive_day_words + 4 * 3, 0);
  EXPECT_EQ(record(row.begin() + 4, row.end()), record(parameter_record_size - 4, 0));
  EXPECT_TRUE(month(2027, 9).empty());
}

}  // namespace
}  // namespace tavrin
