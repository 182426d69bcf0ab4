/*
 * Deletes the account whose last login lies furthest back, once it is old enough, together with
 * the rows that depend on it. Each call of delete_next_unused_account handles at most one account,
 * so the caller repeats it until it returns false. delete_account removes the account row first,
 * because the later transaction step asks has_account which parties still exist. Removing
 * memberships can in turn expire whole domains through expire_domain.
 */
#include "server/world/maintenance_accounts.h"

#include <cstring>
#include <limits>

#include "foundation/bytes.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/services/blockings.h"
#include "server/core/tables/layout_members2.h"
#include "server/core/tables/layout_nlq.h"
#include "server/core/tables/layout_signature2.h"
#include "server/core/tables/layout_sn.h"
#include "server/core/tables/layout_srv_trans.h"
#include "server/world/container_references.h"
#include "server/world/maintenance.h"
#include "server/world/money.h"

namespace tavrin {

namespace {

constexpr uint8_t photo_kind = 11;
constexpr int8_t owner_rank = 6;

// A null signature counts as having no account, so a transaction whose other party is null can be
// pruned.
bool has_account(const uint8_t signature[16]) {
  if (is_null_signature(signature)) return false;
  uint8_t row[account_record_size] = {};
  std::memcpy(row + account_signature, signature, 16);
  return find_row(server_tables[table_signature2], row, sizeof row, search_equal, "signature");
}

// The installation row goes when no other account uses the installation.
void forget_installation(const uint8_t serial[16], const uint8_t signature[16]) {
  const table_handle sn = server_tables[table_sn];
  uint8_t row[sn_row_size] = {};
  std::memcpy(row + sn_serial, serial, 16);
  std::memcpy(row + sn_signature, signature, 16);
  if (find_row(sn, row, sizeof row, search_equal, "sn")) delete_row(sn, row, sizeof row, "sn");
  // With the signature zeroed, the search starts at the lowest key of this serial. If the row
  // found has the same serial, another account still uses the installation and its quota row
  // stays.
  std::memset(row + sn_signature, 0, 16);
  if (find_row(sn, row, sizeof row, search_greater_or_equal, "sn") &&
      std::memcmp(row + sn_serial, serial, 16) == 0)
    return;
  uint8_t nlq[nlq_row_size] = {};
  std::memcpy(nlq + nlq_serial, serial, 16);
  if (find_row(server_tables[table_nlq], nlq, sizeof nlq, search_equal, "PRIMARY"))
    delete_row(server_tables[table_nlq], nlq, sizeof nlq, "PRIMARY");
}

bool has_owner(uint32_t domain_id) {
  uint8_t row[member_row_size] = {};
  put_u32le(row + member_domain_id, domain_id);
  row[member_rank] = uint8_t(owner_rank);
  // The search may land on a later rank or another domain, so both fields are compared again
  // before the row counts as an owner.
  return find_row(server_tables[table_members2], row, sizeof row, search_greater_or_equal,
                  "owners") &&
         get_u32le(row + member_domain_id) == domain_id && int8_t(row[member_rank]) == owner_rank;
}

// The account's first membership by index "groups" (signature, rank,
// domain), whatever its rank.
bool first_membership(const uint8_t signature[16], uint8_t row[member_row_size]) {
  std::memset(row, 0, member_row_size);
  std::memcpy(row + member_signature, signature, 16);
  // Ranks are signed, so the search starts at -128; starting at 0 would pass over memberships with
  // a negative rank and leave them behind.
  row[member_rank] = uint8_t(std::numeric_limits<int8_t>::min());
  return find_row(server_tables[table_members2], row, member_row_size, search_greater_or_equal,
                  "groups") &&
         std::memcmp(row + member_signature, signature, 16) == 0;
}

// Each membership goes; a domain left without an owner loses its land.
void delete_memberships(const uint8_t signature[16]) {
  uint8_t row[member_row_size];
  while (first_membership(signature, row)) {
    // The row goes before has_owner looks, or the departing owner would still be found and the
    // domain would keep its land. Each round searches from the start again, and the loop ends
    // because every round removes one membership.
    delete_row(server_tables[table_members2], row, sizeof row, "groups");
    const uint32_t domain_id = get_u32le(row + member_domain_id);
    if (!has_owner(domain_id)) expire_domain(domain_id);
  }
}

void delete_transaction(const uint8_t row[transaction_row_size]) {
  remove_from_summary(row, row + transaction_debit);
  // When payer and payee are the same, the transaction is taken out of that party's summary only
  // once.
  if (std::memcmp(row + transaction_debit, row + transaction_credit, 16) != 0)
    remove_from_summary(row, row + transaction_credit);
  delete_row(server_tables[table_srv_trans], row, transaction_row_size, "dtf");
}

// The transactions where the account is the party at `own` (index
// (party, dtf)), the other party at `other`.
void prune_side(const uint8_t signature[16], uint32_t own, uint32_t other, str_desc index) {
  uint8_t row[transaction_row_size] = {};
  std::memcpy(row + own, signature, 16);
  put_i64le(row + transaction_due, std::numeric_limits<int64_t>::min());
  uint16_t mode = search_greater_or_equal;
  while (find_row(server_tables[table_srv_trans], row, sizeof row, mode, index) &&
         std::memcmp(row + own, signature, 16) == 0) {
    // The row buffer doubles as the cursor. The first search includes the start key; later ones go
    // strictly past the last row read, so a transaction that is kept is not found again and again.
    mode = search_greater;
    if (!has_account(row + other)) delete_transaction(row);
  }
}

void delete_account(const uint8_t account[account_record_size]) {
  uint8_t signature[16];
  std::memcpy(signature, account + account_signature, 16);
  update_server_container_references(photo_kind, account + account_photo, false);
  // Must come before prune_account_transactions: while this row exists, has_account would be true
  // for a transaction the account made with itself, and that row would be kept.
  delete_row(server_tables[table_signature2], account, account_record_size, "signature");
  forget_installation(account + account_last_serial, signature);
  delete_avatar_blockings(signature, false);
  delete_memberships(signature);
  prune_account_transactions(signature);
}

}  // namespace

bool delete_next_unused_account(uint32_t today) {
  uint8_t account[account_record_size];
  if (!find_row(server_tables[table_signature2], account, sizeof account, search_first,
                "day_number_last_login"))
    return false;
  // The sum is made in 64 bits so that a large day number cannot wrap. A last login on day 100
  // gives 466: the account stays on day 465 and goes on day 466. If the first account by last
  // login is not due, no later one is.
  if (uint64_t(get_u32le(account + account_server_day_last_login)) + account_unused_days > today)
    return false;
  delete_account(account);
  return true;
}

void prune_account_transactions(const uint8_t signature[16]) {
  // The first pass already removes transactions in which the account is both payer and payee, so
  // the second does not meet them.
  prune_side(signature, transaction_debit, transaction_credit, "debit");
  prune_side(signature, transaction_credit, transaction_debit, "credit");
}

}  // namespace tavrin
