/*
 * Checks calendar_day_number against a table of dates counted from 1 January 1901 as day 0, then
 * by differences across the end of February.
 */
#include <gtest/gtest.h>

#include "foundation/calendar.h"

namespace tavrin {
namespace {

TEST(Calendar, DayNumbersSince1901) {
  struct day_case {
    uint32_t year, month, day, number;
  };
  // 29 February 1904, for example, is 3 * 365 + 31 + 28 = 1154.
  const day_case cases[] = {
      {1901, 1, 1, 0},      {1901, 1, 2, 1},        {1901, 12, 31, 364},  {1902, 1, 1, 365},
      {1904, 2, 29, 1154},  {1904, 3, 1, 1155},     {1905, 1, 1, 1461},   {2000, 2, 29, 36218},
      {2000, 3, 1, 36219},  {2001, 1, 1, 36525},    {1970, 1, 1, 25202},  {2014, 1, 1, 41273},
      {2100, 3, 1, 72743},  {2026, 12, 12, 46001},
  };
  for (const day_case& c : cases)
    EXPECT_EQ(calendar_day_number(c.year, c.month, c.day), c.number)
        << c.year << "-" << c.month << "-" << c.day;
  // Consecutive days differ by one across month, leap and century ends.
  EXPECT_EQ(calendar_day_number(2000, 3, 1) - calendar_day_number(2000, 2, 28), 2u);
  // 2100 divides by 100 but not by 400, so it has no 29 February.
  EXPECT_EQ(calendar_day_number(2100, 3, 1) - calendar_day_number(2100, 2, 28), 1u);
}

}  // namespace
}  // namespace tavrin
