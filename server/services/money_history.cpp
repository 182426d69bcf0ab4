/*
 * Brings a client's money history and the server's into step. A trim request compares the client's
 * bucket digests with the stored ones, keeps the differing time intervals per session and then
 * triggers the sending of transactions and summaries. Two further requests store records the
 * client hands in and note how far it has acknowledged. The interval list is the state shared
 * between calls: a new trim request replaces it, money_intervals_of lends it out and
 * release_money_intervals frees it.
 */
#include "server/services/money_history.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "database/key_encoding.h"
#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "protocol/jobs_money.h"
#include "server/core/dispatch_io.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/server_hooks.h"
#include "server/core/server_transaction.h"
#include "server/core/sessions.h"
#include "server/core/tables/layout_signature2.h"
#include "server/core/tables/layout_srv_tri.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

std::array<std::unique_ptr<money_interval_list>, session_count> interval_lists;  // channel 7

// Buckets are 2^46 units wide and the end equals the next bucket's start: bucket 1 runs from
// 70368744177664 to 140737488355328.
money_interval bucket_interval(int32_t bucket) {
  uint64_t from = uint64_t(int64_t(bucket)) << 46;
  return {from, from + (uint64_t(1) << 46)};
}

// Whether the row's bucket and digest are among the job's n entries.
bool client_holds(const uint8_t* row, const uint8_t* entries, uint32_t n) {
  // Bucket number and digest are compared as one 28-byte block, so a bucket the client holds with
  // another digest counts as missing. With n = 0 nothing is held.
  for (uint32_t i = 0; i < n; ++i)
    if (std::memcmp(entries + 28 * i, row + srv_tri_bucket, 28) == 0) return true;
  return false;
}

void fill_missing_buckets(money_interval_list& list, const uint8_t* signature,
                          const uint8_t* entries, uint32_t n) {
  uint8_t row[srv_tri_row_size] = {};
  std::memcpy(row + srv_tri_signature, signature, 16);
  // Starting from the highest bucket number, each search steps to the next lower row, because the
  // row just found serves as the next key. The walk ends at another signature's row, at the end of
  // the table or when the list is full, in which case the highest missing buckets are the ones
  // kept.
  put_i32le(row + srv_tri_bucket, 2147483647);
  while (list.count < money_intervals_max &&
         find_row(server_tables[table_srv_tri], row, sizeof row, search_less, "PRIMARY") &&
         std::memcmp(row + srv_tri_signature, signature, 16) == 0) {
    if (!client_holds(row, entries, n))
      list.intervals[list.count++] = bucket_interval(get_i32le(row + srv_tri_bucket));
  }
  // The walk collects downwards, so buckets found as 9, 7, 4 are stored as 4, 7, 9.
  std::reverse(list.intervals, list.intervals + list.count);
}

// Payer at offset 8, payee at 24; a zero side is nobody.
constexpr uint32_t record_debit = 8;
constexpr uint32_t record_credit = 24;

bool is_side(const uint8_t* side, const uint8_t* signature) {
  return std::memcmp(side, signature, 16) == 0;
}

bool is_nobody(const uint8_t* side) {
  static constexpr uint8_t zero[16] = {};
  return is_side(side, zero);
}

// A record the client may hand in touches no account but its own: one side
// is the client's account and the other is the client's account or nobody.
// A payment to or from someone else would show in that account's history.
bool is_own_transaction(const uint8_t* record, const uint8_t* signature) {
  const uint8_t* debit = record + record_debit;
  const uint8_t* credit = record + record_credit;
  bool debit_own = is_side(debit, signature), credit_own = is_side(credit, signature);
  if (debit_own) return credit_own || is_nobody(credit);
  return credit_own && is_nobody(debit);
}

}  // namespace

// Null for a session out of range or without a list. The array keeps ownership, so the pointer is
// valid only until the session's next trim request or release.
money_interval_list* money_intervals_of(uint32_t session) {
  return session < session_count ? interval_lists[session].get() : nullptr;
}

int32_t treat_request_money_trim1(uint8_t, uint32_t session, uint32_t size, const uint8_t* job) {
  using trim = request_money_trim1;
  if (size < trim::head_size || size > money_trim1_max_size) return -1;
  // The job may be shorter than its count announces; in the zero-filled copy, entries beyond the
  // received bytes read as zeros.
  uint8_t copy[money_trim1_max_size] = {};
  std::memcpy(copy, job, size);
  uint32_t n = get_u32le(copy + trim::count);
  if (n > money_intervals_max) return -1;
  server_transaction transaction;
  // The list must be in place before the hooks below run, so that money_intervals_of already
  // returns the new one. A rejected job returns earlier and leaves the previous list alone.
  interval_lists[session] = std::make_unique<money_interval_list>();
  fill_missing_buckets(*interval_lists[session], session_of(session).at(session_signature),
                       copy + trim::head_size, n);
  core_hooks().send_money_transactions(session);
  core_hooks().send_money_summaries(session);
  return 0;
}

int32_t treat_request_money_trans2(uint8_t channel, uint32_t session, uint32_t size,
                                   const uint8_t* job) {
  using trans = request_money_trans2;
  if (size < trans::head_size) return -1;
  uint32_t n = get_u32le(job + trans::count);
  // The count is bounded before it is multiplied, and the size must then match exactly. A count of
  // 0 is accepted and still acknowledged.
  if (n > money_trans2_max_records || size != trans::head_size + money_transaction_size * n)
    return -1;
  const uint8_t* signature = session_of(session).at(session_signature);
  {
    // The block ends the transaction before the acknowledgement is queued.
    server_transaction transaction;
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* record = job + trans::head_size + size_t(money_transaction_size) * i;
      // A refused record is skipped without failing the job; the others are stored and the same
      // acknowledgement follows.
      if (is_own_transaction(record, signature))
        core_hooks().store_received_transaction(record);
      else
        write_trace("warning: session %u hands in a transaction of other accounts, skipped\n",
                    session);
    }
  }
  uint8_t ack[event_money_trans_ack2::size];
  put_u32le(ack, EVENT_TYPE_MONEY_TRANS_ACK2);
  server_io().put_job(channel_number{channel}, connection_number{session}, ack, sizeof ack);
  return 0;
}

int32_t treat_request_money_trans_ack1(uint8_t, uint32_t session, const uint8_t* job) {
  server_transaction transaction;
  account_record account{};
  std::memcpy(account.data() + account_signature, session_of(session).at(session_signature), 16);
  // The search replaces the key buffer with the whole account row, which the update below writes
  // back with only the stamp changed.
  if (!find_row(server_tables[table_signature2], account.data(), account.size(), search_equal,
                "signature")) {
    write_trace("error: money acknowledgement of session %u without an account\n", session);
    return -1;
  }
  std::memcpy(account.data() + account_money_ack_stamp, job + request_money_trans_ack1::stamp, 8);
  update_row(server_tables[table_signature2], account.data(), account.size(), "signature");
  // Sending comes after the update and inside the same transaction, so it works from the new
  // stamp.
  core_hooks().send_money_transactions(session);
  return 0;
}

void release_money_intervals(uint32_t session) {
  if (session < session_count) interval_lists[session].reset();
}

}  // namespace tavrin
