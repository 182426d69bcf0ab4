/*
 * Converts between day counts and Gregorian dates in integer arithmetic, keeping no state. Both
 * directions start the year on 1 March, which puts the leap day last, so one formula covers the
 * month lengths.
 */
#include "foundation/calendar.h"

namespace tavrin {

namespace {

// Days from 1 March of year 0 (proleptic Gregorian) to the date.
int64_t days_from_year_zero(int64_t year, uint32_t month, uint32_t day) {
  if (month <= 2) year -= 1;
  int64_t era = year / 400;
  int64_t year_of_era = year - era * 400;
  // (153 * m + 2) / 5 is the number of days before month m counted from March: April is m = 1, so
  // 155 / 5 = 31.
  int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era;
}

}  // namespace

utc_fields utc_from_unix_seconds(int64_t seconds) {
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  // Division truncates toward zero, so second -1 arrives as day 0, rest -1 and becomes day -1,
  // rest 86399.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Days to a civil date in the proleptic Gregorian calendar, counted in
  // 400-year eras that begin on 1 March.
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t day_of_era = z - era * 146097;
  // The corrections take out the leap days so that the year stays in 0..399: the era's last day,
  // 146096, gives 145999 / 365 = 399.
  int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  int64_t shifted_month = (5 * day_of_year + 2) / 153;
  utc_fields out;
  out.day = int32_t(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  out.month = int32_t(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  out.year = int32_t(year_of_era + era * 400 + (out.month <= 2 ? 1 : 0));
  out.hour = int32_t(rest / 3600);
  out.minute = int32_t(rest / 60 % 60);
  out.second = int32_t(rest % 60);
  return out;
}

uint32_t calendar_day_number(uint32_t year, uint32_t month, uint32_t day) {
  return uint32_t(days_from_year_zero(year, month, day) - days_from_year_zero(1901, 1, 1));
}

}  // namespace tavrin
