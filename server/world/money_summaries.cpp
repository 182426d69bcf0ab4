/*
 * Sends a session its period summaries and transactions, stores transactions handed in by a client
 * and carries out user payments. Both senders walk table rows in index order, append them behind a
 * reserved job head and fill in the type and count last, when the count is known. Sending
 * transactions advances the session's stored intervals, so the next call resumes where the
 * previous one stopped. A payment is assembled from the job and the session, then left to
 * pay_money for the checks and the booking.
 */
#include "server/world/money_summaries.h"

#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "protocol/jobs_money.h"
#include "server/core/dispatch_io.h"
#include "server/core/object_events.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/core/session_places.h"
#include "server/core/sessions.h"
#include "server/services/money_history.h"
#include "server/core/tables/layout_object4.h"
#include "server/core/tables/layout_srv_trans.h"
#include "server/core/tables/layout_srv_tri.h"
#include "server/world/money.h"
#include "server/world/object_request_frame.h"
#include "server/world/object_requests.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

constexpr channel_number money_channel{7};

// USER_PAYS fields.
constexpr uint32_t pays_object_id = request_user_pays::object_id;
constexpr uint32_t pays_amount = request_user_pays::amount;
constexpr uint32_t pays_reason = request_user_pays::reason;
// Payer signature, amount and reason, placed at offsets 0, 16 and 20 by queue_paid_event.
constexpr uint32_t paid_event_size = 16 + 4 + 32;

// The first transaction at or after `from` of the user on one side (index
// "debit" or "credit"); its stamp, or `to` when there is none.
int64_t first_of_side(const uint8_t* user, uint32_t side, const char* index, int64_t from,
                      int64_t to, uint8_t row[transaction_row_size]) {
  // The row doubles as search key and result. When the user has no later transaction on this side,
  // the search may land on another user's row, so the signature is compared before the stamp is
  // believed. On a return of `to` the row's contents mean nothing.
  std::memset(row, 0, transaction_row_size);
  std::memcpy(row + side, user, 16);
  put_i64le(row + transaction_due, from);
  if (!find_row(server_tables[table_srv_trans], row, transaction_row_size,
                search_greater_or_equal, index) ||
      std::memcmp(row + side, user, 16) != 0)
    return to;
  return get_i64le(row + transaction_due);
}

// Appends the next transaction of the interval and moves its start past it;
// false when the interval is done.
bool take_next(const uint8_t* user, money_interval& interval, std::vector<uint8_t>& job) {
  const int64_t from = int64_t(interval.from), to = int64_t(interval.to);
  if (from >= to) return false;
  uint8_t paid[transaction_row_size], received[transaction_row_size];
  // Merges the payments made and received by stamp. In the interval 10 to 50, with a receipt at 20
  // and a payment at 30, the first call appends the receipt and moves the start to 21, the second
  // appends the payment and moves it to 31. A payment to oneself is found on both sides with equal
  // stamps and appended once.
  int64_t a = first_of_side(user, transaction_debit, "debit", from, to, paid);
  int64_t b = first_of_side(user, transaction_credit, "credit", from, to, received);
  const uint8_t* first = a <= b ? paid : received;
  int64_t dtf = a <= b ? a : b;
  // Reached when neither side has a row before `to`. Closing the interval lets later calls return
  // at the first test without searching.
  if (dtf >= to) {
    interval.from = interval.to;
    return false;
  }
  // Stored stamps are unique, so stepping past this one skips no other transaction.
  interval.from = uint64_t(dtf + 1);
  job.insert(job.end(), first, first + transaction_row_size);
  return true;
}

}  // namespace

void send_money_summaries(uint32_t session) {
  const uint8_t* user = session_of(session).at(session_signature);
  std::vector<uint8_t> job(event_money_trim2::head_size);
  uint8_t row[srv_tri_row_size] = {};
  std::memcpy(row + srv_tri_signature, user, 16);
  // The largest period number makes the first search land on the user's newest row. Each later
  // search starts from the row just found and asks for a strictly smaller period, so periods 7, 5
  // and 4 come out in that order.
  put_i32le(row + srv_tri_bucket, 2147483647);
  uint32_t n = 0;
  uint16_t mode = search_less_or_equal;
  while (n < money_summaries_max &&
         find_row(server_tables[table_srv_tri], row, sizeof row, mode, "PRIMARY") &&
         std::memcmp(row + srv_tri_signature, user, 16) == 0) {
    // Copied from the period number onward, the form in which summaries are exchanged.
    job.insert(job.end(), row + srv_tri_bucket, row + srv_tri_row_size);
    ++n;
    mode = search_less;
  }
  put_u32le(job.data(), EVENT_TYPE_MONEY_TRIM2);
  put_u32le(job.data() + event_money_trim2::count, n);
  server_io().put_job(money_channel, connection_number{session}, job.data(),
                      uint32_t(job.size()));
}

void send_money_transactions(uint32_t session) {
  money_interval_list* list = money_intervals_of(session);
  if (!list) return;
  const uint8_t* user = session_of(session).at(session_signature);
  std::vector<uint8_t> job(event_money_trans1::head_size);
  uint32_t n = 0, current = 0;
  // `current` advances only when take_next finds an interval exhausted. If the job fills up with
  // the very last transaction, the list is therefore kept, and the next call sends a job with
  // count 0 and releases it.
  while (n < money_transactions_per_job && current < list->count) {
    if (take_next(user, list->intervals[current], job))
      ++n;
    else
      ++current;
  }
  // The list must not be touched after this.
  if (current == list->count) release_money_intervals(session);
  put_u32le(job.data(), EVENT_TYPE_MONEY_TRANS1);
  put_u32le(job.data() + event_money_trans1::count, n);
  server_io().put_job(money_channel, connection_number{session}, job.data(),
                      uint32_t(job.size()));
}

// The insert alone decides whether the transaction is new; a duplicate returns before the
// summaries, or its hash would be counted twice. Balances are not changed here.
void store_received_transaction(const uint8_t* record) {
  if (!insert_row_unless_present(server_tables[table_srv_trans], record, transaction_row_size))
    return;
  const uint8_t* debit = record + transaction_debit;
  const uint8_t* credit = record + transaction_credit;
  add_to_summary(record, debit);
  // The payer's summary already has the transaction when both parties are the same.
  if (std::memcmp(debit, credit, 16) != 0) add_to_summary(record, credit);
}

namespace {

// Fills the payee and area of a payment (the avatar's area when it pays
// nobody); false when the object is not live.
bool fill_payee(const uint8_t place[place_size], uint32_t object_id, uint8_t* transaction) {
  // The credit field stays as the caller zeroed it, which pay_money takes as nobody. The area's
  // low byte is x and its high byte y: 0x0302 gives x = 2, y = 3.
  if (object_id == 0) {
    const uint16_t area = area_of_place(place);
    transaction[transaction_area_x] = uint8_t(area);
    transaction[transaction_area_y] = uint8_t(area >> 8);
    return true;
  }
  uint8_t record[object_row_size];
  if (look_up_object(object_id, record) != object_lookup::live) return false;
  std::memcpy(transaction + transaction_credit, record + object_owner, 16);
  transaction[transaction_area_x] = record[object_x];
  transaction[transaction_area_y] = record[object_y];
  return true;
}

void queue_paid_event(const uint8_t* transaction, uint32_t object_id) {
  uint8_t data[paid_event_size];
  std::memcpy(data, transaction + transaction_debit, 16);
  std::memcpy(data + 16, transaction + transaction_amount, 4);
  std::memcpy(data + 20, transaction + transaction_reason, 32);
  script_event e;
  e.event = script_event_paid;
  e.length = sizeof data;
  e.data = data;
  queue_object_event(transaction + transaction_debit, object_id, e);
}

// One payment in one transaction: whether it was paid.
bool pay(uint32_t session, const uint8_t* job) {
  const uint32_t object_id = get_u32le(job + pays_object_id);
  uint8_t transaction[transaction_row_size] = {};
  std::memcpy(transaction + transaction_debit, session_of(session).at(session_signature), 16);
  std::memcpy(transaction + transaction_reason, job + pays_reason, 32);
  // Copied unread; pay_money tests the range and the balance.
  std::memcpy(transaction + transaction_amount, job + pays_amount, 4);
  // With the fee set, an owner other than the payer receives 95 percent of the amount.
  transaction[transaction_fee] = 1;
  uint8_t place[place_size] = {};
  // Comes before the transaction opens, so that the session lock is not taken inside it. For an
  // object the place stays zero and is not used.
  if (object_id == 0) get_session_position(session, place);  // takes the session lock
  server_transaction scope;
  if (!fill_payee(place, object_id, transaction)) return false;
  if (pay_money(transaction) != 0) return false;  // traced
  // pay_money has set the final stamp and parties by now, and a refused payment never gets here,
  // so scripts hear only of money really paid.
  if (object_id != 0) queue_paid_event(transaction, object_id);
  return true;
}

}  // namespace

int32_t treat_request_user_pays(uint8_t channel, uint32_t session, const uint8_t* job) {
  // A session with this flag pays nothing and gets no reply.
  if (session_of(session).admin_flag(admin_flag_hidden)) return 0;
  // The batch encloses the payment events that pay_money puts out. A refusal comes back as false,
  // so the batch is ended in that case as well.
  server_io().begin_job_batch(channel_number{channel});
  const bool paid = pay(session, job);
  server_io().end_job_batch(channel_number{channel});
  if (paid) note_object_activity(session, activity_paid_money);
  return 0;
}

}  // namespace tavrin
