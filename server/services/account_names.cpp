/*
 * Gives an account the requested name text with the lowest number still free in the signature
 * table. assign_avatar_name tries the numbers upwards and asks is_avatar_name_taken about each,
 * which searches both name indexes. The result goes into the caller's record only, so the caller
 * has to store it.
 */
#include "server/services/account_names.h"

#include <cstring>

#include "database/key_encoding.h"
#include "platform/clock.h"
#include "server/core/row_access.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"

namespace tavrin {

uint32_t name_change_month(uint64_t filetime) {
  calendar_time t = filetime_to_calendar(filetime);
  return uint32_t(t.year) * 12u + t.month;
}

// Whether the index (name column then signature) holds the record.
static bool index_holds_name(const uint8_t record[52], uint32_t name_offset, str_desc index) {
  account_record row{};
  // The signature stays zero, the lowest key for this name, so the search lands on the name's
  // first holder or on a later name, which the comparison rejects.
  std::memcpy(row.data() + name_offset, record, avatar_name_record_size);
  if (!find_row(server_tables[table_signature2], row.data(), row.size(), search_greater_or_equal,
                index))
    return false;
  return std::memcmp(row.data() + name_offset, record, avatar_name_record_size) == 0;
}

bool is_avatar_name_taken(const uint8_t record[52]) {
  uint8_t clean[avatar_name_record_size];
  copy_avatar_name_record(clean, record);
  return index_holds_name(clean, account_current_name, "current") ||
         index_holds_name(clean, account_previous_name, "previous");
}

uint32_t assign_avatar_name(const uint8_t requested[48], account_record& account) {
  // Has to come before the current name is overwritten below.
  std::memcpy(account.data() + account_previous_name, account.data() + account_current_name,
              avatar_name_record_size);
  uint8_t record[avatar_name_record_size] = {};
  std::memcpy(record, requested, 48);
  uint8_t clean[avatar_name_record_size];
  copy_avatar_name_record(clean, record);
  uint32_t number = 0;
  // If 0 and 2 are held, 1 is given. The account's own stored row counts as a holder too.
  for (;; ++number) {
    put_u32le(clean + 48, number);
    if (!is_avatar_name_taken(clean)) break;
  }
  std::memcpy(account.data() + account_current_name, clean, avatar_name_record_size);
  put_u16le(account.data() + account_name_change_month,
            uint16_t(name_change_month(current_utc_filetime())));
  return number;
}

}  // namespace tavrin
