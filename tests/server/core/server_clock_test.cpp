#include <gtest/gtest.h>

#include "server/core/server_clock.h"

namespace tavrin {
namespace {

TEST(ServerClock, CalendarDayNumbers) {
  struct day_case {
    uint32_t year, month, day, number;
  };
  const day_case cases[] = {
      {1901, 1, 1, 0},      {1901, 1, 2, 1},        {1901, 12, 31, 364},  {1902, 1, 1, 365},
      {1904, 2, 29, 1154},  {1904, 3, 1, 1155},     {1905, 1, 1, 1461},   {2000, 2, 29, 36218},
      {2000, 3, 1, 36219},  {2001, 1, 1, 36525},    {2100, 3, 1, 72743},  {2026, 12, 12, 46001},
  };
  for (const day_case& c : cases)
    EXPECT_EQ(calendar_day_number(c.year, c.month, c.day), c.number)
        << c.year << "-" << c.month << "-" << c.day;
  // Consecutive days differ by one across month, leap and century ends.
  EXPECT_EQ(calendar_day_number(2000, 3, 1) - calendar_day_number(2000, 2, 28), 2u);
  EXPECT_EQ(calendar_day_number(2100, 3, 1) - calendar_day_number(2100, 2, 28), 1u);
}

TEST(ServerClock, UnitsOfTheDay) {
  struct unit_case {
    uint32_t counter, seconds, n, result;
  };
  const unit_case cases[] = {
      {5, 43200, 1, 5},         {5, 43200, 288, 1584},   {5, 43200, 24, 132},
      {5, 86399, 288, 5 * 288 + 287},                    {6, 0, 288, 6 * 288},
      {1, 86399, 86400, 86400 + 86399},                  {0, 299, 288, 0},
      {0, 300, 288, 1},
  };
  for (const unit_case& c : cases)
    EXPECT_EQ(server_time_units(c.counter, c.seconds, c.n), c.result)
        << c.counter << " " << c.seconds << " " << c.n;
}

TEST(ServerClock, CounterAdvancesOncePerNewDayWhateverTheGap) {
  server_day_state state;
  EXPECT_TRUE(advance_server_day(state, 45000));  // new database: day 1 at once
  EXPECT_EQ(state.counter, 1u);
  EXPECT_FALSE(advance_server_day(state, 45000));
  EXPECT_TRUE(advance_server_day(state, 45010));  // ten days off
  EXPECT_EQ(state.counter, 2u);
  EXPECT_EQ(state.last_day, 45010u);
  EXPECT_TRUE(advance_server_day(state, 45009));  // a clock set back is another day too
  EXPECT_EQ(state.counter, 3u);
}

}  // namespace
}  // namespace tavrin
