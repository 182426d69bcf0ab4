/*
 * Marks an hour by reading the month's row, changing one u32 in it and writing the row back, as an
 * update when it was found and as an insert when not.
 */
#include "server/core/activity_hours.h"

#include <cstring>

#include "database/search_mode.h"
#include "foundation/bytes.h"
#include "platform/clock.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"

namespace tavrin {

// For example, March 2024 gives 1000000000 + 123 * 12 + 2 = 1000001478.
uint32_t activity_month_kind(uint32_t year, uint32_t month) {
  return 1000000000u + (year - 1901) * 12 + (month - 1);
}

void record_activity_hour(uint64_t t) {
  calendar_time date = filetime_to_calendar(t);
  table_handle table = server_tables[table_parameter];
  uint8_t row[parameter_record_size] = {};
  put_u32le(row + parameter_kind, activity_month_kind(date.year, date.month));
  bool stored = find_row(table, row, sizeof row, search_equal, "PRIMARY");
  if (!stored) {
    std::memset(row, 0, sizeof row);
    put_u32le(row + parameter_kind, activity_month_kind(date.year, date.month));
  }
  uint8_t* word = row + keep_alive_day_words + 4 * (date.day - 1);
  uint32_t value = get_u32le(word);
  uint32_t bit = 1u << (date.hour + 8);
  if (value & bit) return;
  // The count is built apart from the hour bits, so that its wrap from 255 to 0 cannot carry into
  // bit 8. Hour 0 on an empty day gives 0x101; hour 5 after it gives 0x2102.
  value = ((value | bit) & ~0xFFu) | ((value + 1) & 0xFFu);
  put_u32le(word, value);
  if (stored)
    update_row(table, row, sizeof row, "PRIMARY");
  else
    insert_row(table, row, sizeof row);
}

}  // namespace tavrin
