#include "foundation/calendar.h"

namespace tavrin {

utc_fields utc_from_unix_seconds(int64_t seconds) {
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Days to a civil date in the proleptic Gregorian calendar, counted in
  // 400-year eras that begin on 1 March.
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t day_of_era = z - era * 146097;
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

}  // namespace tavrin
