/*
 * Takes one off today's count in the month's PARAMETER row, unless it is already at its lowest,
 * and creates the row when the month has none yet.
 */
#include "server/services/uptime_statistics.h"

#include <cstring>

#include "database/search_mode.h"
#include "foundation/bytes.h"
#include "platform/clock.h"
#include "server/core/activity_hours.h"
#include "server/core/row_access.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/core/tables/layout_parameter.h"

namespace tavrin {

void count_server_start() {
  server_transaction transaction;
  calendar_time today = filetime_to_calendar(current_utc_filetime());
  uint32_t kind = activity_month_kind(today.year, today.month);
  table_handle table = server_tables[table_parameter];
  uint8_t row[parameter_record_size] = {};
  put_u32le(row + parameter_kind, kind);
  bool stored = find_row(table, row, sizeof row, search_equal, "PRIMARY");
  if (!stored) {
    // Starts again from a zeroed row, so a new month holds nothing but its kind and today's count.
    std::memset(row, 0, sizeof row);
    put_u32le(row + parameter_kind, kind);
  }
  // The low byte of the day's word: day 1 is 0 bytes into the words, day 31 is 120 bytes in.
  uint8_t& count = row[keep_alive_day_words + 4 * (today.day - 1)];
  if (count == lowest_start_count) return;
  // 0 becomes 255, which reads as -1; the stop at 200 keeps the byte from running on into positive
  // counts.
  count = uint8_t(count - 1);
  if (stored)
    update_row(table, row, sizeof row, "PRIMARY");
  else
    insert_row(table, row, sizeof row);
}

}  // namespace tavrin
