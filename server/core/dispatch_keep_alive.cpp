#include "server/core/dispatch_keep_alive.h"

#include <cstring>

#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "platform/clock.h"
#include "server/core/dispatch_io.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"

namespace tavrin {

uint32_t keep_alive_parameter_kind(uint32_t year, uint32_t month) {
  return 1000000000u + (year - 1901) * 12 + (month - 1);
}

int32_t record_keep_alive_hour(uint64_t now) {
  calendar_time t = filetime_to_calendar(now);
  table_handle table = server_tables[table_parameter];
  uint8_t row[parameter_record_size] = {};
  put_u32le(row + parameter_kind, keep_alive_parameter_kind(t.year, t.month));
  int32_t rc = db_retrieve(table, row, sizeof row, search_equal, "PRIMARY");
  bool missing = rc == db_error_not_found;
  if (missing) {
    std::memset(row, 0, sizeof row);
    put_u32le(row + parameter_kind, keep_alive_parameter_kind(t.year, t.month));
  } else if (rc < 0) {
    return rc;
  }
  uint8_t* word = row + keep_alive_day_words + 4 * (t.day - 1);
  uint32_t value = get_u32le(word);
  uint32_t bit = 1u << (t.hour + 8);
  if (value & bit) return 0;  // a row that exists and has the hour already
  value = ((value | bit) & ~0xFFu) | ((value + 1) & 0xFFu);
  put_u32le(word, value);
  return missing ? db_insert(table, row, sizeof row)
                 : db_update(table, row, sizeof row, "PRIMARY");
}

int32_t treat_request_statistics_keep_alive(uint8_t, uint32_t session, const uint8_t* job) {
  uint64_t now = system_filetime();
  int64_t sent = int64_t(get_u64le(job + 4));
  int64_t d = int64_t(now) - sent;
  if (d < 0) d = -d;
  if (d < keep_alive_tolerance) {
    server_transaction transaction;
    if (record_keep_alive_hour(now) < 0) program_error("record_keep_alive_hour failed");
  }
  server_io().disconnect_session(connection_number{session}, true);
  return 0;
}

}  // namespace tavrin
