/*
 * Updates the address and relation columns of account rows. record_login_address only edits the
 * record passed in, so the caller has to store it, while link_related_account reads the session's
 * account from the signature table and writes it back itself when a slot changed. Both address
 * ranges grow through widen_range, where an all-zero lowest address marks a range not yet started.
 */
#include "server/services/account_links.h"

#include <cstring>

#include "database/key_encoding.h"
#include "foundation/program_error.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "transport/address.h"

namespace tavrin {

static void widen_range(const uint8_t* value, size_t size, uint8_t* lowest, uint8_t* highest) {
  static const uint8_t zero[16] = {};
  if (std::memcmp(lowest, zero, size) == 0) {
    std::memcpy(lowest, value, size);
    std::memcpy(highest, value, size);
    return;
  }
  if (std::memcmp(value, lowest, size) < 0) std::memcpy(lowest, value, size);
  if (std::memcmp(value, highest, size) > 0) std::memcpy(highest, value, size);
}

void record_login_address(const net_address& address, account_record& account) {
  uint8_t* a = account.data();
  std::memcpy(a + account_last_login_address, address.bytes, 16);
  // The last login address is already stored at this point; loopback and local addresses must not
  // stretch the public ranges.
  if (is_loopback_address(address) || is_local_network_address(address)) return;
  if (is_ipv4_mapped_address(address))
    widen_range(address.bytes + 12, 4, a + account_lowest_ipv4, a + account_highest_ipv4);
  else
    widen_range(address.bytes, 16, a + account_lowest_ipv6, a + account_highest_ipv6);
}

static bool is_zero16(const uint8_t* p) {
  static const uint8_t zero[16] = {};
  return std::memcmp(p, zero, 16) == 0;
}

// The server day of the account's last login, or -1 when it does not exist.
static int64_t last_login_of(const uint8_t signature[16]) {
  account_record row{};
  std::memcpy(row.data(), signature, 16);
  if (!find_row(server_tables[table_signature2], row.data(), row.size(), search_equal,
                "signature"))
    return -1;
  return get_u32le(row.data() + account_server_day_last_login);
}

void link_related_account(const uint8_t other[16], uint32_t session) {
  table_handle table = server_tables[table_signature2];
  account_record account{};
  std::memcpy(account.data(), session_of(session).at(session_signature), 16);
  if (!find_row(table, account.data(), account.size(), search_equal, "signature"))
    program_error("link_related_account: the session's account is missing");
  uint8_t* slots[2] = {account.data() + account_related_accounts,
                       account.data() + account_related_accounts + 16};
  // An empty or cleared slot keeps day 0, so it gives way before one whose account logged in on a
  // later day.
  int64_t days[2] = {0, 0};
  bool cleared = false;
  for (int i = 0; i < 2; ++i) {
    if (is_zero16(slots[i])) continue;
    int64_t day = last_login_of(slots[i]);
    if (day < 0) {
      std::memset(slots[i], 0, 16);
      // Forces the update below even when `other` is already held.
      cleared = true;
    } else {
      days[i] = day;
    }
  }
  bool held = std::memcmp(slots[0], other, 16) == 0 || std::memcmp(slots[1], other, 16) == 0;
  // With days 120 and 95 slot 1 is overwritten. Equal days, as with two empty slots, also choose
  // slot 1.
  if (!held) std::memcpy(days[0] < days[1] ? slots[0] : slots[1], other, 16);
  if (cleared || !held) update_row(table, account.data(), account.size(), "signature");
}

}  // namespace tavrin
