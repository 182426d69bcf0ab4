/*
 * Calls the money history handlers with hand-built jobs and checks the trim list, the stored
 * records, the account row and the follow-up sends. The sending and storing hooks are replaced by
 * functions that log into file-level vectors, which SetUp empties, so the tests see which
 * follow-ups ran and in what order. Requests come from one slot, whose session is logged in under
 * the signature own. Most tests call a handler directly; the login check sits in front of the
 * handlers, so that case goes through dispatched_result instead.
 */
#include "server/services/money_history.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/dispatched_job.h"
#include "database/key_encoding.h"
#include "foundation/bytes.h"
#include "server/core/row_access.h"
#include "server/core/server_hooks.h"
#include "server/core/server_transaction.h"
#include "server/core/sessions.h"
#include "server/core/tables/layout_signature2.h"
#include "server/core/tables/layout_srv_tri.h"
#include "tests/server/core/core_db_fixture.h"
#include "transport/job_types.h"

namespace tavrin::test {
namespace {

using bytes = std::vector<uint8_t>;

// Shows up in the logged strings, so the tests expect "transactions 9".
constexpr uint32_t slot = 9;
constexpr uint8_t ch = 7;
const uint8_t own[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t other[16] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};

// Both sending hooks log into this one list, so their relative order can be checked.
std::vector<std::string> calls;
std::vector<bytes> stored;
void record_transactions(uint32_t session) { calls.push_back("transactions " + std::to_string(session)); }
void record_summaries(uint32_t session) { calls.push_back("summaries " + std::to_string(session)); }
void record_store(const uint8_t* record) { stored.emplace_back(record, record + 80); }

// The 28 bytes a bucket's digest is exchanged as: bucket, then 24 data bytes.
bytes digest(int32_t bucket, uint8_t fill) {
  // The bucket overwrites the first four filled bytes, so two digests can share a bucket and
  // differ in their data alone.
  bytes d(28, fill);
  put_i32le(d.data(), bucket);
  return d;
}

class MoneyHistoryTest : public CoreDatabaseTest {
 protected:
  void SetUp() override {
    CoreDatabaseTest::SetUp();
    saved_ = core_hooks();
    core_hooks().send_money_transactions = record_transactions;
    core_hooks().send_money_summaries = record_summaries;
    core_hooks().store_received_transaction = record_store;
    calls.clear();
    stored.clear();
    session_state& s = session_of(slot);
    s.clear();
    s.set_login_state(login_done);
    std::memcpy(s.at(session_signature), own, 16);
  }
  // The interval list and the session belong to the slot and not to the test object, so both are
  // released here before the hooks are put back.
  void TearDown() override {
    release_money_intervals(slot);
    session_of(slot).clear();
    core_hooks() = saved_;
    CoreDatabaseTest::TearDown();
  }
  // Bucket and data lie next to each other in the row just as in the exchanged digest, so one copy
  // of 28 bytes fills both. The transaction ends with the helper, before any handler runs.
  void plant_digest(const uint8_t* sig, const bytes& d) {
    uint8_t row[srv_tri_row_size] = {};
    std::memcpy(row + srv_tri_signature, sig, 16);
    std::memcpy(row + srv_tri_bucket, d.data(), 28);
    server_transaction t;
    insert_row(server_tables[table_srv_tri], row, sizeof row);
  }
  // An 8-byte header with type and count, then 28 bytes for each digest: 100 digests make 2808
  // bytes.
  bytes trim1(const std::vector<bytes>& held) {
    bytes job(8);
    put_u32le(job.data(), REQUEST_TYPE_MONEY_TRIM1);
    put_u32le(job.data() + 4, uint32_t(held.size()));
    for (const bytes& d : held) job.insert(job.end(), d.begin(), d.end());
    return job;
  }
  int32_t send_trim1(const bytes& job) {
    return treat_request_money_trim1(ch, slot, uint32_t(job.size()), job.data());
  }
  // Turns the slot's intervals back into bucket numbers. A slot with no list and one with an empty
  // list both give an empty result, so a test that must tell them apart asks money_intervals_of
  // itself.
  std::vector<int32_t> list_buckets() {
    std::vector<int32_t> out;
    money_interval_list* list = money_intervals_of(slot);
    if (!list) return out;
    for (uint32_t i = 0; i < list->count; ++i) {
      // A bucket covers 2^46 units and starts at its number times 2^46. The shift is done on a
      // signed value so that bucket -2, stored as a huge unsigned start, comes back as -2.
      EXPECT_EQ(list->intervals[i].to - list->intervals[i].from, uint64_t(1) << 46);
      out.push_back(int32_t(int64_t(list->intervals[i].from) >> 46));
    }
    return out;
  }

  server_hooks saved_;
};

TEST_F(MoneyHistoryTest, IntervalsOfTheBucketsTheClientLacks) {
  // Plants 110 buckets, more than the 100 that one list takes, with negative numbers among them to
  // check that they sort as the oldest.
  for (int32_t b = -2; b < 108; ++b) plant_digest(own, digest(b, uint8_t(b)));
  // Newer than every bucket of own, so it would show up in the lists if rows of another signature
  // were read.
  plant_digest(other, digest(200, 1));
  std::vector<bytes> all;
  for (int32_t b = -2; b < 108; ++b) all.push_back(digest(b, uint8_t(b)));
  std::vector<int32_t> oldest_10;
  for (int32_t b = -2; b < 8; ++b) oldest_10.push_back(b);
  std::vector<int32_t> newest_100;
  for (int32_t b = 8; b < 108; ++b) newest_100.push_back(b);
  // Bucket 105 was planted with fill 105 and is claimed with fill 0. A differing digest counts as
  // lacking, so 105 stays in the expected list.
  std::vector<bytes> some = {digest(107, 107), digest(100, 100), digest(105, 0)};  // last differs
  std::vector<int32_t> without_some;
  // Without 107 and 100, 108 buckets are lacking, and the newest 100 of them reach down to 6: 6 to
  // 107 is 102 buckets, less the two held.
  for (int32_t b = 6; b < 108; ++b)
    if (b != 107 && b != 100) without_some.push_back(b);
  struct trim_case {
    const char* name;
    std::vector<bytes> held;
    std::vector<int32_t> buckets;
  };
  const trim_case cases[] = {
      {"holds the newest 100", std::vector<bytes>(all.end() - 100, all.end()), oldest_10},
      {"holds none", {}, newest_100},
      {"holds some", some, without_some},
  };
  // The list is not released between cases, so each request also has to replace the one before it.
  for (const trim_case& c : cases) {
    calls.clear();
    EXPECT_EQ(send_trim1(trim1(c.held)), 0) << c.name;
    EXPECT_EQ(list_buckets(), c.buckets) << c.name;
    EXPECT_EQ(calls, (std::vector<std::string>{"transactions 9", "summaries 9"})) << c.name;
  }
  // A user whose every digest the client holds gets an empty list.
  std::memcpy(session_of(slot).at(session_signature), other, 16);
  // Nothing is lacking here, yet a list must exist with count 0, which differs from the null seen
  // after the release.
  EXPECT_EQ(send_trim1(trim1({digest(200, 1)})), 0);
  ASSERT_NE(money_intervals_of(slot), nullptr);
  EXPECT_EQ(money_intervals_of(slot)->count, 0u);
  release_money_intervals(slot);
  EXPECT_EQ(money_intervals_of(slot), nullptr);
}

TEST_F(MoneyHistoryTest, BadRequestsDisconnect) {
  bytes too_many = trim1({});
  put_u32le(too_many.data() + 4, 101);
  bytes short_job(7, 0);
  // One byte more than a request with 100 digests, 8 + 28 * 100 = 2808.
  bytes long_job(2809, 0);
  for (const bytes& job : {too_many, short_job, long_job})
    EXPECT_EQ(send_trim1(job), -1) << job.size();
  // Not logged in: dropped before any handler.
  session_of(slot).set_login_state(login_challenged);
  EXPECT_EQ(test::dispatched_result(slot, trim1({})), -1);
  bytes trans(8, 0);
  put_u32le(trans.data(), REQUEST_TYPE_MONEY_TRANS2);
  EXPECT_EQ(test::dispatched_result(slot, trans), -1);
  bytes ack(12, 0);
  put_u32le(ack.data(), REQUEST_TYPE_MONEY_TRANS_ACK1);
  EXPECT_EQ(test::dispatched_result(slot, ack), -1);
  // Neither the malformed requests nor those before login may trigger a follow-up or an answer.
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(io.sent.empty());
}

// A record is stored when own is on at least one side and the other side is own or all zero. Any
// other signature on either side keeps it out.
TEST_F(MoneyHistoryTest, HandedInTransactionsOfTheOwnAccountOnly) {
  auto record = [](const uint8_t* debit, const uint8_t* credit, uint8_t mark) {
    bytes r(80, 0);
    r[0] = mark;
    std::memcpy(r.data() + 8, debit, 16);
    std::memcpy(r.data() + 24, credit, 16);
    return r;
  };
  const uint8_t nobody[16] = {};
  struct record_case {
    const uint8_t* debit;
    const uint8_t* credit;
    bool stored;
  };
  const record_case cases[] = {
      {own, other, false},    // would show in the payee's history
      {other, own, false},    // would show in the payer's history
      {other, other, false},
      {other, nobody, false},
      {nobody, nobody, false},
      {own, own, true},
      {own, nobody, true},
      {nobody, own, true},
  };
  const uint32_t n = uint32_t(std::size(cases));
  bytes job(8);
  put_u32le(job.data(), REQUEST_TYPE_MONEY_TRANS2);
  put_u32le(job.data() + 4, n);
  std::vector<uint8_t> expected;
  // The marks run from 1 to 8 in table order, so the stored records can be told apart by their
  // first byte; 6, 7 and 8 are expected.
  for (uint32_t i = 0; i < n; ++i) {
    bytes r = record(cases[i].debit, cases[i].credit, uint8_t(i + 1));
    job.insert(job.end(), r.begin(), r.end());
    if (cases[i].stored) expected.push_back(uint8_t(i + 1));
  }
  // One byte short of what the count asks for. The marks checked below also prove that this call
  // stored nothing, since its records would appear in front.
  EXPECT_EQ(treat_request_money_trans2(ch, slot, uint32_t(job.size() - 1), job.data()), -1);
  // Records that may not be stored are skipped without failing the request: the result is 0 and a
  // single acknowledgement of four bytes answers all eight.
  EXPECT_EQ(treat_request_money_trans2(ch, slot, uint32_t(job.size()), job.data()), 0);
  std::vector<uint8_t> marks;
  for (const bytes& r : stored) marks.push_back(r[0]);
  EXPECT_EQ(marks, expected);
  ASSERT_EQ(io.sent.size(), 1u);
  EXPECT_EQ(get_u32le(io.sent[0].job.data()), uint32_t(EVENT_TYPE_MONEY_TRANS_ACK2));
  EXPECT_EQ(io.sent[0].job.size(), 4u);
  put_u32le(job.data() + 4, 10001);
  EXPECT_EQ(treat_request_money_trans2(ch, slot, 8 + 80 * 10001, bytes(8 + 80 * 10001).data()), -1);
}

TEST_F(MoneyHistoryTest, AcknowledgementKeepsTheBalance) {
  account_record account{};
  std::memcpy(account.data() + account_signature, own, 16);
  put_i64le(account.data() + account_money_balance, 123456);
  {
    // The block ends the transaction before the handler is called.
    server_transaction t;
    insert_row(server_tables[table_signature2], account.data(), account.size());
  }
  bytes ack(12);
  put_u32le(ack.data(), REQUEST_TYPE_MONEY_TRANS_ACK1);
  put_u64le(ack.data() + 4, 0x01DB000011112222ull);
  EXPECT_EQ(treat_request_money_trans_ack1(ch, slot, ack.data()), 0);
  // An acknowledgement sets off the next transactions but, unlike a trim request, no summaries.
  EXPECT_EQ(calls, (std::vector<std::string>{"transactions 9"}));
  account_record read{};
  // Only the key is filled in; find_row supplies the other fields, so the balance below comes from
  // the database.
  std::memcpy(read.data(), own, 16);
  {
    server_transaction t;
    ASSERT_TRUE(find_row(server_tables[table_signature2], read.data(), read.size(), search_equal,
                         "signature"));
  }
  EXPECT_EQ(get_i64le(read.data() + account_money_balance), 123456);
  EXPECT_EQ(get_u64le(read.data() + account_money_ack_stamp), 0x01DB000011112222ull);
}

}  // namespace
}  // namespace tavrin::test
