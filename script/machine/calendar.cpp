/*
 * Turns dates into day numbers and back by counting whole years, then whole months from a table,
 * then days. Both directions rest on days_before_year, so they agree with each other.
 */
#include "script/machine/calendar.h"

namespace tavrin::script {

namespace {

constexpr int32_t days_before_month[2][13] = {
    {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
};

int32_t days_before_year(int32_t year) {
  // The constant is the same sum for 1901: 1900 * 365 + 475 - 19 + 4 = 693960, so 1901 gives 0 and
  // 1902 gives 365.
  const int32_t y = year - 1;
  return y * 365 + y / 4 - y / 100 + y / 400 - 693960;
}

}  // namespace

bool is_leap_year(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int32_t days_in_month(int32_t year, int32_t month) {
  static constexpr int32_t lengths[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : lengths[month];
}

bool is_valid_date(const calendar_date& date) {
  // The month is tested before days_in_month, which uses it as an index unchecked.
  return date.year >= first_calendar_year && date.year <= last_calendar_year && date.month >= 1 && date.month <= 12 &&
         date.day >= 1 && date.day <= days_in_month(date.year, date.month);
}

int32_t days_since_1901(const calendar_date& date) {
  return days_before_year(date.year) + days_before_month[is_leap_year(date.year)][date.month] + date.day - 1;
}

bool date_of_day(int64_t day_number, calendar_date& date) {
  if (day_number < 0 || day_number >= days_before_year(last_calendar_year + 1)) return false;
  // 400 years have 146097 days, so this estimate is close and the two loops correct it.
  int32_t year = first_calendar_year + static_cast<int32_t>(day_number * 400 / 146097);
  while (year > first_calendar_year && days_before_year(year) > day_number) year--;
  while (days_before_year(year + 1) <= day_number) year++;
  int32_t rest = static_cast<int32_t>(day_number - days_before_year(year));
  const int leap = is_leap_year(year);
  // Day 59 of 1901 stops at March (59), leaving 0: 1 March.
  int32_t month = 12;
  while (days_before_month[leap][month] > rest) month--;
  rest -= days_before_month[leap][month];
  date = {year, month, rest + 1};
  return true;
}

}  // namespace tavrin::script
