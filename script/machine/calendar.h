// script/machine/calendar.h: the proleptic Gregorian calendar of the date
// built-ins, counted in days from 1 January 1901, for the years 1901..9999.
#pragma once
#include <cstdint>

namespace tavrin::script {

constexpr int32_t first_calendar_year = 1901;
constexpr int32_t last_calendar_year = 9999;

struct calendar_date {
  int32_t year = 0, month = 0, day = 0;
};

bool is_leap_year(int32_t year);
int32_t days_in_month(int32_t year, int32_t month);
// 1901 <= year <= 9999, 1 <= month <= 12, 1 <= day <= the month's length.
bool is_valid_date(const calendar_date& date);
// Days from 1 January 1901 (0) to a valid date.
int32_t days_since_1901(const calendar_date& date);
// The date of a day number; false when it lies outside 1901..9999.
bool date_of_day(int64_t day_number, calendar_date& date);

}  // namespace tavrin::script
