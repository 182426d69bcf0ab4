// server/world/money.h: moving money between accounts. Every movement is one
// SRV_TRANS row (server/core/tables/layout_srv_trans.h) written by pay_money; each
// party keeps, per period of 2^46 FILETIME units, an order-independent
// summary of its transactions in SRV_TRI (server/core/tables/layout_srv_tri.h).
//
// Balances are i64 hundredths in the account row; transaction amounts are
// whole units. Runs inside the caller's transaction (world thread, script
// machine or channel-7 thread).
#pragma once

#include <cstdint>

#include "server/core/tables/layout_srv_trans.h"

namespace tavrin {

// A period summary as exchanged: tri i32, count u64, sum_a u64, sum_b u64.
constexpr uint32_t period_summary_size = 28;
constexpr int32_t transaction_amount_max = 999999;

// Pays the transaction that the caller filled (debit, credit, reason,
// amount, fee, area); sets its stamp (and zeroes credit when the payee's
// account is gone). 0, or -1 payer unknown, -2 neither payer nor payee, -3
// amount outside 1..999999, -4 payer cannot pay; a failure writes nothing
// to the database and is traced.
int32_t pay_money(uint8_t transaction[transaction_row_size]);

// The period of a transaction stamp: dtf >> 46.
int32_t transaction_period(int64_t dtf);

// Adds one transaction to a period summary in memory (count + 1, the halves
// of the signature of its 8 stamp bytes to the sums, all modulo 2^64); the
// period number is left as it is. subtract_transaction_hash is the reverse.
void add_transaction_hash(const uint8_t transaction[transaction_row_size],
                          uint8_t summary[period_summary_size]);
void subtract_transaction_hash(const uint8_t transaction[transaction_row_size],
                               uint8_t summary[period_summary_size]);

// The SRV_TRI row of one party (an all-zero signature is nobody: ignored).
// add_to_summary creates the row when needed; remove_from_summary needs it
// (a program error otherwise) and deletes it when its count falls to 0.
void add_to_summary(const uint8_t transaction[transaction_row_size], const uint8_t signature[16]);
void remove_from_summary(const uint8_t transaction[transaction_row_size],
                         const uint8_t signature[16]);

}  // namespace tavrin
