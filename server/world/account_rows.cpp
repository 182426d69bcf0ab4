/*
 * Fetches an account row by its signature, and lays an account's current and previous name records
 * side by side in one 104-byte block.
 */
#include "server/world/account_rows.h"

#include <cstring>

#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/tables/layout_signature2.h"

namespace tavrin {

bool read_account(const uint8_t signature[16], account_record& account) {
  account.fill(0);
  // The row buffer also carries the key into find_row, so it is zeroed first and the signature set
  // after.
  std::memcpy(account.data() + account_signature, signature, 16);
  return find_row(server_tables[table_signature2], account.data(), account.size(), search_equal,
                  "signature");
}

void copy_account_names(const account_record& account, uint8_t out[104]) {
  std::memcpy(out, account.data() + account_current_name, avatar_name_record_size);
  std::memcpy(out + avatar_name_record_size, account.data() + account_previous_name,
              avatar_name_record_size);
}

void unknown_account_names(uint8_t out[104]) {
  static const char16_t unknown[] = u"(unknown)";
  avatar_name_record record;
  // Stops before the terminator; the rest of the name stays as avatar_name_record initialises it.
  for (size_t i = 0; unknown[i] != 0; ++i) record.name[i] = unknown[i];
  record.write(out);
  record.write(out + avatar_name_record_size);
}

}  // namespace tavrin
