/*
 * Keeps the user's money totals in the inventory database and prepares the digests reported to the
 * server. store_client_transaction folds a transaction into one row per server and period, and
 * build_transaction_digests_job later reads those rows back into a request. The balance is
 * separate, in a PARAMETERS record that update_money_balance reads, changes and writes back.
 * Neither update calls the other, so a caller that wants both effects must call both.
 */
#include "inventory/money_records.h"

#include <algorithm>
#include <cstring>

#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/crypto/signature.h"
#include "inventory/client_seam.h"
#include "inventory/inventory_database.h"
#include "inventory/inventory_rows.h"
#include "inventory/layout_money_records.h"
#include "inventory/parameters_record.h"
#include "protocol/jobs_money.h"

namespace tavrin {

namespace {

constexpr uint8_t money_channel = 7;

table_handle digest_table() { return inventory_tables.tables[inventory_money_items]; }

using digest_row = std::array<uint8_t, transaction_digest_row::size>;

// Zeroing the whole row matters beyond the key: when the lookup finds nothing, the count and sums
// start from these zeros.
void key_digest_row(digest_row& row, uint64_t server_id, int32_t period) {
  row.fill(0);
  put_u64le(&row[transaction_digest_row::tid], server_id);
  put_i32le(&row[transaction_digest_row::tri], period);
}

// Unsigned addition wraps modulo 2^64 with no carry into the other half, so the sums come out the
// same in whatever order transactions arrive. For example, 2^64 - 1 plus 2 gives 1.
void add_wrapping(digest_row& row, size_t field, uint64_t value) {
  put_u64le(&row[field], get_u64le(&row[field]) + value);
}

bool is_own(const uint8_t* transaction, size_t field, const std::array<uint8_t, 16>& own) {
  return std::memcmp(transaction + field, own.data(), own.size()) == 0;
}

}  // namespace

void store_client_transaction(const uint8_t* transaction) {
  const int64_t stamp = get_i64le(transaction + transaction_record::stamp);
  digest_row row;
  // The shift drops the low bits of the stamp, so stamps that differ only there share one row.
  key_digest_row(row, client_connected_server_id(), int32_t(stamp >> period_shift));
  const int32_t found = db_retrieve(digest_table(), row.data(), row.size(), search_equal, "PRIMARY");
  if (found != 0 && found != db_error_not_found)
    inventory_database_failure("store_client_transaction", "db_retrieve", found);
  signature stamp_signature;
  compute_signature(transaction + transaction_record::stamp, 8, stamp_signature);
  put_u64le(&row[transaction_digest_row::count], get_u64le(&row[transaction_digest_row::count]) + 1);
  add_wrapping(row, transaction_digest_row::sum_low, get_u64le(stamp_signature.bytes));
  add_wrapping(row, transaction_digest_row::sum_high, get_u64le(stamp_signature.bytes + 8));
  const int32_t rc = found == 0 ? db_update(digest_table(), row.data(), row.size(), "PRIMARY")
                                : db_insert(digest_table(), row.data(), row.size());
  if (rc != 0) inventory_database_failure("store_client_transaction", found == 0 ? "db_update" : "db_insert", rc);
}

// Opens no transaction in its own body, as update_money_balance calls it in the middle of its
// caller's.
int64_t load_money_balance() {
  parameters_row_bytes row;
  if (!read_parameters_record(parameters_money_balance, row, "load_money_balance")) return 0;
  return get_i64le(&row[parameters_row::data + money_balance_record::balance]);
}

void update_money_balance(const uint8_t* transaction) {
  int64_t balance = load_money_balance();
  const std::array<uint8_t, 16> own = client_own_signature();
  const int64_t amount = get_i32le(transaction + transaction_record::amount);
  const bool paid = is_own(transaction, transaction_record::payer, own);
  const bool received = is_own(transaction, transaction_record::payee, own);
  if (paid) balance -= amount * 100;
  if (received) {
    // A payment to oneself takes no commission, so the two branches cancel out. For an amount of
    // 10 the payer loses 1000 and the payee gains 950 with commission or 1000 without; paying
    // oneself gives -1000 + 1000 = 0.
    const bool commission = transaction[transaction_record::commission] != 0 && !paid;
    balance += amount * (commission ? 95 : 100);
  }
  parameters_row_bytes row;
  key_parameters_row(row, parameters_money_balance);
  put_u32le(&row[parameters_row::data + money_balance_record::length], money_balance_record::stored_length);
  put_i64le(&row[parameters_row::data + money_balance_record::balance], balance);
  write_parameters_record(row, "update_money_balance");
}

std::vector<uint8_t> build_transaction_digests_job() {
  const uint64_t server_id = client_connected_server_id();
  std::vector<uint8_t> job(request_money_trim1::head_size);
  uint32_t count = 0;
  {
    inventory_transaction transaction;
    digest_row row;
    key_digest_row(row, server_id, newest_period);
    // The first search may land on newest_period itself. After that, search_less steps to the next
    // older row, because row is both the last result and the next search key.
    uint16_t mode = search_less_or_equal;
    while (count < max_sent_digests) {
      const int32_t rc = db_retrieve(digest_table(), row.data(), row.size(), mode, "PRIMARY");
      if (rc == db_error_not_found) break;
      if (rc != 0) inventory_database_failure("send_transaction_digests", "db_retrieve", rc);
      // Past the server's oldest period the search runs on into rows of another server id, which
      // must not be reported.
      if (get_u64le(&row[transaction_digest_row::tid]) != server_id) break;
      job.insert(job.end(), row.begin() + transaction_digest_row::digest, row.end());
      ++count;
      mode = search_less;
    }
    const int32_t rc = transaction.commit();
    if (rc != 0) inventory_database_failure("send_transaction_digests", "commit", rc);
  }
  // The head is filled last because count is known only after the loop; its space was reserved
  // when job was created.
  put_u32le(job.data(), request_money_trim1::code);
  put_u32le(job.data() + request_money_trim1::count, count);
  return job;
}

void send_transaction_digests() {
  const std::vector<uint8_t> job = build_transaction_digests_job();
  client_send_server_job(money_channel, job.data(), uint32_t(job.size()));
}

std::array<uint8_t, 192> load_skin_composition() {
  std::array<uint8_t, skin_composition_record::size> out{};
  inventory_transaction transaction;
  parameters_row_bytes row;
  // The copy starts after the record's 4-byte length field.
  if (read_parameters_record(parameters_skin_composition, row, "load_skin_composition"))
    std::memcpy(out.data(), &row[parameters_row::data + skin_composition_record::bytes], out.size());
  transaction.commit();
  return out;
}

}  // namespace tavrin
