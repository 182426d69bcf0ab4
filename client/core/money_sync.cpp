/*
 * Brings two money histories into agreement: period digests are compared, the stretches of time
 * that differ are sent to the server, and transactions the server sends are stored. A trim event
 * fills the shared queue ranges and sends the first batch; each acknowledgement draws the next
 * from the same queue, until next_batch finds it empty and resets it. Database work runs inside an
 * inventory_transaction, opened before sync_mutex is taken, and replies leave after the commit.
 */
#include "client/core/money_sync.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "client/core/client_login.h"
#include "client/core/dialog_notes.h"
#include "client/core/server_connection.h"
#include "database/database.h"
#include "database/db_errors.h"
#include "database/search_mode.h"
#include "foundation/bytes.h"
#include "inventory/inventory_database.h"
#include "inventory/inventory_rows.h"
#include "inventory/layout_money_records.h"
#include "inventory/money_records.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

constexpr uint8_t transfer_channel = 7;

// Half-open: from is included and to is not, so neighbouring periods share a bound without sending
// a record twice.
struct time_range {
  int64_t from, to;
};

std::mutex sync_mutex;
// No value means no sending is under way, and an acknowledgement then gets no answer.
std::optional<std::vector<time_range>> ranges;  // guarded by sync_mutex; oldest first

using transaction_row = std::array<uint8_t, client_transaction_row::size>;
using digest_row = std::array<uint8_t, transaction_digest_row::size>;

table_handle transactions_table() { return inventory_tables.tables[inventory_money_transactions]; }
table_handle digests_table() { return inventory_tables.tables[inventory_money_items]; }

int32_t retrieve(table_handle table, void* row, size_t size, uint16_t mode, const char* index, const char* caller) {
  int32_t rc = db_retrieve(table, row, size, mode, index);
  if (rc != 0 && rc != db_error_not_found) inventory_database_failure(caller, "db_retrieve", rc);
  return rc;
}

uint64_t server_id() { return login_state().server_identity; }

void send(uint32_t session, const std::vector<uint8_t>& job) {
  client_io().put_job(channel_number{transfer_channel}, connection_number{session}, job.data(), uint32_t(job.size()));
}

bool summary_listed(const uint8_t* summary, const uint8_t* listed, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (std::memcmp(summary, listed + i * money_summary_size, money_summary_size) == 0) return true;
  return false;
}

// Walks this server's digest rows from the newest period backwards, with row as both search key
// and result. When more than money_ranges_limit periods differ, the newest are kept; the final
// reverse suits next_batch, which works from the front.
std::vector<time_range> differing_periods(const uint8_t* listed, uint32_t count) {
  std::vector<time_range> found;
  const uint64_t server = server_id();
  digest_row row{};
  put_u64le(&row[transaction_digest_row::tid], server);
  put_i32le(&row[transaction_digest_row::tri], newest_period);
  uint16_t mode = search_less_or_equal;
  while (found.size() < money_ranges_limit &&
         retrieve(digests_table(), row.data(), row.size(), mode, "PRIMARY", "treat_event_money_trim2") == 0 &&
         get_u64le(&row[transaction_digest_row::tid]) == server) {
    // Must change before the continue below: an inclusive search would find the same row again and
    // the loop would not end.
    mode = search_less;
    if (summary_listed(&row[transaction_digest_row::digest], listed, count)) continue;
    int64_t period = get_i32le(&row[transaction_digest_row::tri]);
    // Multiplying keeps negative periods well defined: period -1 runs from -(2^period_shift) up
    // to, but excluding, 0.
    found.push_back({period * (int64_t(1) << period_shift), (period + 1) * (int64_t(1) << period_shift)});
  }
  std::reverse(found.begin(), found.end());
  return found;
}

// The next batch of the ranges; the caller holds the transaction.
std::vector<uint8_t> next_batch() {
  // This function locks sync_mutex itself, so its callers must have let go of it. The eight header
  // bytes are reserved now and filled at the end, when count is known.
  std::vector<uint8_t> job(8);
  uint32_t count = 0;
  const uint64_t server = server_id();
  std::lock_guard<std::mutex> hold(sync_mutex);
  while (ranges && !ranges->empty() && count < money_batch_limit) {
    time_range& range = ranges->front();
    transaction_row row{};
    put_u64le(&row[client_transaction_row::server_id], server);
    put_i64le(&row[client_transaction_row::record], range.from);
    bool found = retrieve(transactions_table(), row.data(), row.size(), search_greater_or_equal, "tdtf",
                          "send_money_batch") == 0;
    int64_t stamp = get_i64le(&row[client_transaction_row::record]);
    if (!found || get_u64le(&row[client_transaction_row::server_id]) != server || stamp >= range.to) {
      ranges->erase(ranges->begin());
      continue;
    }
    job.insert(job.end(), row.begin() + client_transaction_row::record, row.end());
    ++count;
    // Progress is kept in the range itself, so the next batch resumes just past this stamp.
    range.from = stamp + 1;
  }
  // If the limit is reached on the very last record, its range is still queued; the next
  // acknowledgement then finds no row, drops the range and sends a batch with count 0.
  if (ranges && ranges->empty()) ranges.reset();
  put_u32le(job.data(), REQUEST_TYPE_MONEY_TRANS2);
  put_u32le(job.data() + 4, count);
  return job;
}

// The search names no server, so the sequence runs on across servers; an empty table gives 0 and
// the first row gets 1.
int64_t highest_sequence() {
  transaction_row row{};
  if (retrieve(transactions_table(), row.data(), row.size(), search_last, "seq", "treat_event_money_trans1") != 0)
    return 0;
  return get_i64le(&row[client_transaction_row::seq]);
}

// Looks up by server and stamp, the record's first 8 bytes, then compares all 80 bytes, so a
// matching stamp alone is not enough.
bool is_stored(uint64_t server, const uint8_t* record) {
  transaction_row row{};
  put_u64le(&row[client_transaction_row::server_id], server);
  std::memcpy(&row[client_transaction_row::record], record, 8);
  if (retrieve(transactions_table(), row.data(), row.size(), search_equal, "tdtf", "treat_event_money_trans1") != 0)
    return false;
  return std::memcmp(&row[client_transaction_row::record], record, money_record_size) == 0;
}

}  // namespace

int32_t treat_event_money_trim2(uint8_t, uint32_t session, const uint8_t* job, uint32_t size) {
  if (size < 8) return -1;
  uint32_t count = get_u32le(job + 4);
  if (count > money_ranges_limit || size != 8 + count * money_summary_size) return -1;
  std::vector<uint8_t> batch;
  {
    inventory_transaction transaction;
    std::vector<time_range> found = differing_periods(job + 8, count);
    {
      // The new list replaces any ranges left from an earlier trim. This inner block must end
      // before next_batch, because one thread cannot lock a std::mutex twice.
      std::lock_guard<std::mutex> hold(sync_mutex);
      ranges = std::move(found);
    }
    batch = next_batch();
    commit_or_fail(transaction, "treat_event_money_trim2");
  }
  send(session, batch);
  return 0;
}

int32_t treat_event_money_trans_ack2(uint8_t, uint32_t session, const uint8_t*, uint32_t) {
  {
    std::lock_guard<std::mutex> hold(sync_mutex);
    if (!ranges) return 0;  // every range went out already
  }
  std::vector<uint8_t> batch;
  {
    inventory_transaction transaction;
    batch = next_batch();
    commit_or_fail(transaction, "treat_event_money_trans_ack2");
  }
  send(session, batch);
  return 0;
}

int32_t treat_event_money_trans1(uint8_t, uint32_t session, const uint8_t* job, uint32_t size) {
  if (size < 8) return -1;
  uint32_t count = get_u32le(job + 4);
  if (count > money_batch_limit || size != 8 + count * money_record_size) return -1;
  const uint64_t server = server_id();
  int64_t sequence = 0;
  {
    inventory_transaction transaction;
    sequence = highest_sequence();
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* record = job + 8 + i * money_record_size;
      if (is_stored(server, record)) continue;
      transaction_row row{};
      put_u64le(&row[client_transaction_row::server_id], server);
      // Skipped records use up no number: with 41 as the highest and the second of three records
      // already stored, the others get 42 and 43, and 43 is acknowledged.
      put_i64le(&row[client_transaction_row::seq], ++sequence);
      std::memcpy(&row[client_transaction_row::record], record, money_record_size);
      int32_t rc = db_insert(transactions_table(), row.data(), row.size());
      if (rc != 0) inventory_database_failure("treat_event_money_trans1", "db_insert", rc);
      store_client_transaction(record);
    }
    commit_or_fail(transaction, "treat_event_money_trans1");
  }
  std::vector<uint8_t> ack(12);
  put_u32le(ack.data(), REQUEST_TYPE_MONEY_TRANS_ACK1);
  put_u64le(ack.data() + 4, uint64_t(sequence));
  send(session, ack);
  return 0;
}

int32_t treat_event_pay_money(uint32_t, const uint8_t* job, uint32_t, bool) {
  constexpr int32_t money_window = 40, money_changed_note = 100;
  {
    inventory_transaction transaction;
    transaction_row row{};
    put_u64le(&row[client_transaction_row::server_id], server_id());
    put_i64le(&row[client_transaction_row::seq], highest_sequence() + 1);
    std::memcpy(&row[client_transaction_row::record], job + 4, money_record_size);
    int32_t rc = db_insert(transactions_table(), row.data(), row.size());
    // A duplicate key means the row is already there, so digest and balance are left alone and do
    // not count it twice; the dialog is still notified.
    if (rc != 0 && rc != db_error_duplicate_key) inventory_database_failure("treat_event_pay_money", "db_insert", rc);
    if (rc == 0) {
      store_client_transaction(job + 4);
      update_money_balance(job + 4);
    }
    commit_or_fail(transaction, "treat_event_pay_money");
  }
  note_dialog(money_window, money_changed_note);
  return 0;
}

void release_money_sync() {
  std::lock_guard<std::mutex> hold(sync_mutex);
  ranges.reset();
}

uint32_t pending_money_ranges() {
  std::lock_guard<std::mutex> hold(sync_mutex);
  return ranges ? uint32_t(ranges->size()) : 0;
}

}  // namespace tavrin
