/*
 * Books payments between accounts and keeps the per-period summaries. pay_money runs the checks,
 * then stores the transaction row, adds it to the parties' summaries, informs their sessions and
 * finally changes the balances. The refusals all come before the first database write, so a failed
 * payment needs no undoing. Adding to and subtracting from a summary share one routine, and both
 * need a transaction whose stamp is already set, because the period and the hash are derived from
 * it.
 */
#include "server/world/money.h"

#include <cstring>

#include "foundation/bytes.h"
#include "foundation/crypto/signature.h"
#include "foundation/program_error.h"
#include "foundation/time_stamp.h"
#include "foundation/trace.h"
#include "protocol/jobs_money.h"
#include "server/core/dispatch_io.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/sessions.h"
#include "server/core/tables/layout_signature2.h"
#include "server/core/tables/layout_srv_tri.h"
#include "server/world/account_rows.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

constexpr uint32_t pay_money_event_size = event_pay_money::size;
// The row is the event's last field, so the copy in announce_payment fills the buffer exactly to
// its end.
static_assert(pay_money_event_size == event_pay_money::transaction + transaction_row_size);

// Summary offsets (relative to the period number).
constexpr uint32_t summary_count = srv_tri_count - srv_tri_bucket;
constexpr uint32_t summary_sum_a = srv_tri_sum_a - srv_tri_bucket;
constexpr uint32_t summary_sum_b = srv_tri_sum_b - srv_tri_bucket;

bool is_nobody(const uint8_t* signature) {
  static const uint8_t zero[16] = {};
  return std::memcmp(signature, zero, 16) == 0;
}

// Writes the whole account row back, not just the balance, so the caller's copy must be current: a
// stale one would undo changes made since it was read.
void change_balance(account_record& account, int64_t hundredths) {
  uint8_t* balance = account.data() + account_money_balance;
  // Unsigned so that an absurd balance wraps instead of overflowing.
  put_u64le(balance, get_u64le(balance) + uint64_t(hundredths));
  update_row(server_tables[table_signature2], account.data(), account.size(), "signature");
}

// The stamp: the current FILETIME, moved on past every stamp already stored.
void insert_with_unique_stamp(uint8_t* transaction) {
  // The insert decides whether a stamp is free. With T and T + 1 already stored, the row goes in
  // as T + 2, and the caller's buffer keeps that stamp for the steps that follow.
  int64_t dtf = new_time_stamp();
  for (;;) {
    put_i64le(transaction + transaction_due, dtf);
    if (insert_row_unless_present(server_tables[table_srv_trans], transaction,
                                  transaction_row_size))
      return;
    ++dtf;
  }
}

void announce_payment(const uint8_t* transaction) {
  uint8_t event[pay_money_event_size];
  put_u32le(event, EVENT_TYPE_PAY_MONEY);
  std::memcpy(event + event_pay_money::transaction, transaction, transaction_row_size);
  const uint8_t* debit = transaction + transaction_debit;
  const uint8_t* credit = transaction + transaction_credit;
  // Connection numbers double as session numbers here, hence the second bound. Each session of a
  // party gets the event, and a user who is both payer and payee gets it once per session.
  uint32_t used = server_io().used_connection_count();
  for (uint32_t s = 0; s < used && s < session_count; ++s) {
    if (!is_session_valid(int32_t(s))) continue;
    const uint8_t* user = session_of(s).at(session_signature);
    // Without this test a session that has no user would match a payment whose payer or payee is
    // nobody.
    if (is_nobody(user)) continue;
    if (std::memcmp(user, debit, 16) == 0 || std::memcmp(user, credit, 16) == 0)
      server_io().put_job(channel_number{6}, connection_number{s}, event, sizeof event);
  }
}

// The two signature halves of a transaction's stamp bytes.
void stamp_halves(const uint8_t* transaction, uint64_t& a, uint64_t& b) {
  // Only the stamp is hashed; the amount and the parties do not affect the sums.
  signature h;
  compute_signature(transaction + transaction_due, 8, h);
  a = get_u64le(h.bytes);
  b = get_u64le(h.bytes + 8);
}

// `summary` points at the period number, not at the start of a row, so the same code serves a bare
// 28-byte summary and the tail of an SRV_TRI row.
void apply_hash(const uint8_t* transaction, uint8_t* summary, bool add) {
  uint64_t a, b;
  stamp_halves(transaction, a, b);
  // Modulo 2^64, adding uint64_t(-1) subtracts 1 and multiplying by it negates: a count of 5
  // becomes 4. Subtracting a transaction therefore restores the earlier sums exactly, in whatever
  // order others were added.
  const uint64_t sign = add ? 1 : uint64_t(-1);
  put_u64le(summary + summary_count, get_u64le(summary + summary_count) + sign);
  put_u64le(summary + summary_sum_a, get_u64le(summary + summary_sum_a) + sign * a);
  put_u64le(summary + summary_sum_b, get_u64le(summary + summary_sum_b) + sign * b);
}

void summary_key(const uint8_t* transaction, const uint8_t* signature,
                 uint8_t row[srv_tri_row_size]) {
  std::memset(row, 0, srv_tri_row_size);
  std::memcpy(row + srv_tri_signature, signature, 16);
  put_i32le(row + srv_tri_bucket, transaction_period(get_i64le(transaction + transaction_due)));
}

// Reads the party's row of the transaction's period; false when it has none
// (the row then holds the key and a zero summary).
bool read_summary_row(const uint8_t* transaction, const uint8_t* signature,
                      uint8_t row[srv_tri_row_size]) {
  summary_key(transaction, signature, row);
  if (find_row(server_tables[table_srv_tri], row, srv_tri_row_size, search_equal, "PRIMARY"))
    return true;
  // Built again so that the result does not depend on what the failed search left in the row.
  summary_key(transaction, signature, row);
  return false;
}

}  // namespace

// A period lasts about 81 days. Stamps from 3 * 2^46 up to 4 * 2^46 - 1 all give period 3.
int32_t transaction_period(int64_t dtf) { return int32_t(uint64_t(dtf >> 46)); }

void add_transaction_hash(const uint8_t* transaction, uint8_t* summary) {
  apply_hash(transaction, summary, true);
}

void subtract_transaction_hash(const uint8_t* transaction, uint8_t* summary) {
  apply_hash(transaction, summary, false);
}

void add_to_summary(const uint8_t* transaction, const uint8_t* signature) {
  if (is_nobody(signature)) return;
  uint8_t row[srv_tri_row_size];
  // A missing row comes back keyed and zeroed, so the first transaction of a period gives count 1
  // and the same addition serves both cases.
  bool stored = read_summary_row(transaction, signature, row);
  add_transaction_hash(transaction, row + srv_tri_bucket);
  if (stored)
    update_row(server_tables[table_srv_tri], row, sizeof row, "PRIMARY");
  else
    insert_row(server_tables[table_srv_tri], row, sizeof row);
}

void remove_from_summary(const uint8_t* transaction, const uint8_t* signature) {
  if (is_nobody(signature)) return;
  uint8_t row[srv_tri_row_size];
  if (!read_summary_row(transaction, signature, row))
    program_error("remove_from_summary: the period summary of the transaction is missing");
  subtract_transaction_hash(transaction, row + srv_tri_bucket);
  if (get_u64le(row + srv_tri_count) == 0)
    delete_row(server_tables[table_srv_tri], row, sizeof row, "PRIMARY");
  else
    update_row(server_tables[table_srv_tri], row, sizeof row, "PRIMARY");
}

namespace {

// The checks and the payment itself; a refusal has written nothing.
int32_t check_and_pay(uint8_t* transaction) {
  uint8_t* debit = transaction + transaction_debit;
  uint8_t* credit = transaction + transaction_credit;
  account_record payer, payee;
  if (!is_nobody(debit) && !read_account(debit, payer)) return -1;
  // When payer and payee are the same account, only `payer` is loaded. A second copy would still
  // hold the old balance and overwrite the deduction when written back.
  const bool debit_is_credit = std::memcmp(debit, credit, 16) == 0;
  if (!is_nobody(credit) && !debit_is_credit && !read_account(credit, payee))
    std::memset(credit, 0, 16);  // the payee is gone: the money is destroyed
  // Tested after the payee lookup, so that a payment from nobody to a vanished account is refused
  // too.
  if (is_nobody(debit) && is_nobody(credit)) return -2;
  const int32_t amount = get_i32le(transaction + transaction_amount);
  if (amount <= 0 || amount > transaction_amount_max) return -3;
  const int64_t hundredths = int64_t(amount) * 100;
  // An exact match is enough: a balance of 500 hundredths pays 5 units and ends at 0.
  if (!is_nobody(debit) && hundredths > get_i64le(payer.data() + account_money_balance))
    return -4;

  // The stamp comes first because the summaries and the event read it from the buffer. A payment
  // to oneself is one row and so enters that party's summary once.
  insert_with_unique_stamp(transaction);
  add_to_summary(transaction, debit);
  if (!debit_is_credit) add_to_summary(transaction, credit);
  announce_payment(transaction);
  if (!is_nobody(debit)) change_balance(payer, -hundredths);
  if (!is_nobody(credit)) {
    // Paying oneself returns the full amount, even with the fee set. Another payee loses 5 percent
    // to the fee: 200 units cost the payer 20000 hundredths and bring the payee 19000.
    if (debit_is_credit)
      change_balance(payer, hundredths);
    else
      change_balance(payee, transaction[transaction_fee] ? int64_t(amount) * 95 : hundredths);
  }
  return 0;
}

}  // namespace

int32_t pay_money(uint8_t* transaction) {
  const int32_t rc = check_and_pay(transaction);
  if (rc != 0) write_trace("info: transaction failed rc = %d\n", rc);
  return rc;
}

}  // namespace tavrin
