/*
 * Checks the server's day counter and the division of a day into n equal units, with plain numbers
 * and no database.
 */
#include <gtest/gtest.h>

#include "server/core/server_clock.h"

namespace tavrin {
namespace {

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
  // The result is counter * n plus the part of the day gone by, rounded down: 5 * 288 + 43200 *
  // 288 / 86400 = 1440 + 144 = 1584.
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
