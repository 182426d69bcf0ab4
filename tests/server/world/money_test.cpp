// Money: payments between accounts (one table of edge cases), the period
// summaries against an independent computation in Python (hashlib's
// SHA-256), the channel-7 senders, and USER_PAYS.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "foundation/crypto/signature.h"
#include "server/core/server_hooks.h"
#include "server/services/money_history.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/core/tables/layout_signature2.h"
#include "server/core/tables/layout_srv_trans.h"
#include "server/core/tables/layout_srv_tri.h"
#include "server/world/money.h"
#include "server/world/money_summaries.h"
#include "transport/job_types.h"
#include "world_fixture.h"

namespace tavrin::test {
namespace {

using bytes = std::vector<uint8_t>;

// Each value is the fill byte of a whole 16-byte signature, so payer is sixteen bytes of 0x11. The
// all-zero signature means that the side has no party.
constexpr uint8_t nobody = 0;
constexpr uint8_t payer = 0x11, owner = 0x22, gone = 0x33, stranger = 0x44;

struct queued_script_event {
  uint32_t object, event;
  bytes data;
};
// Shared by the hook below and the tests, since a plain function has nowhere else to keep what it
// records. SetUp empties it.
std::vector<queued_script_event> script_events;

// The next four hooks give fixed answers, so that whether an event gets queued depends on the
// payment code and not on script or domain state.
bool takes_every_event(uint32_t, const uint8_t*) { return true; }
uint32_t no_queued_event(const uint8_t*) { return 0; }
void count_nothing(uint8_t*) {}
int8_t any_rank(const uint8_t*, uint16_t) { return 0; }
// Copies the data into a vector, because the test reads it long after the call that owned the
// pointer has returned.
bool record_event(const uint8_t* item, uint32_t event, uint32_t length, const uint8_t* data, bool,
                  bool) {
  script_events.push_back({get_u32le(item + item_object_id), event, bytes(data, data + length)});
  return true;
}

// Lower case, high half of the byte first: 0x2f gives "2f". Python prints signatures back exactly
// as they were written, so both sides of the comparison share this form.
std::string hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += {digits[p[i] >> 4], digits[p[i] & 15]};
  return s;
}

// Runs each test on the world database with the script hooks replaced, and offers builders and
// readers for transaction and summary rows.
class MoneyTest : public WorldDatabaseTest {
 protected:
  void SetUp() override {
    WorldDatabaseTest::SetUp();
    // The copy must be taken before the assignments below, as TearDown puts the whole set of hooks
    // back from it.
    saved_ = core_hooks();
    core_hooks().queue_event_for_item = takes_every_event;
    core_hooks().count_queued_script_events = no_queued_event;
    core_hooks().count_script_event = count_nothing;
    core_hooks().queue_script_event = record_event;
    core_hooks().find_domain_of_area = any_rank;
    script_events.clear();
  }
  void TearDown() override {
    core_hooks() = saved_;
    // Intervals are held per session outside the database, so those a test leaves unfinished are
    // released here for sessions 0 to 63.
    for (uint32_t s = 0; s < 64; ++s) release_money_intervals(s);
    WorldDatabaseTest::TearDown();
  }

  // Builds a row with its stamp left at zero. A test that hands the row in as received must set
  // the stamp itself, while pay_money fills it in.
  static bytes transaction(uint8_t debit, uint8_t credit, int32_t amount, uint8_t fee = 0) {
    bytes t(transaction_row_size, 0);
    std::memset(t.data() + transaction_debit, debit, 16);
    std::memset(t.data() + transaction_credit, credit, 16);
    std::memcpy(t.data() + transaction_reason, "gift", 4);
    put_i32le(t.data() + transaction_amount, amount);
    t[transaction_fee] = fee;
    t[transaction_area_x] = 7;
    t[transaction_area_y] = 9;
    return t;
  }
  // Takes the row by reference because pay_money changes it: it sets the stamp and may zero the
  // credit side. The scope stays open until the payment has returned.
  static int32_t pay(bytes& t) {
    server_transaction scope;
    return pay_money(t.data());
  }
  // Copies every row in the order of the given index. Collecting them first lets callers delete
  // rows afterwards without disturbing the walk, which uses the last row read as its key.
  static std::vector<bytes> rows_of(server_table_slot slot, uint32_t size, const char* index) {
    std::vector<bytes> out;
    bytes row(size, 0);
    uint16_t mode = search_first;
    while (find_row(server_tables[slot], row.data(), size, mode, index)) {
      out.push_back(row);
      mode = search_greater;
    }
    return out;
  }
  static std::vector<bytes> transactions() {
    return rows_of(table_srv_trans, transaction_row_size, "dtf");
  }
  // Every SRV_TRI row as "signature tri count sum_a sum_b".
  static std::set<std::string> summaries() {
    // A set makes the comparison independent of index order, which the Python side does not
    // reproduce.
    std::set<std::string> out;
    for (const bytes& r : rows_of(table_srv_tri, srv_tri_row_size, "PRIMARY"))
      out.insert(hex(r.data() + srv_tri_signature, 16) + " " +
                 std::to_string(get_i32le(r.data() + srv_tri_bucket)) + " " +
                 std::to_string(get_u64le(r.data() + srv_tri_count)) + " " +
                 std::to_string(get_u64le(r.data() + srv_tri_sum_a)) + " " +
                 std::to_string(get_u64le(r.data() + srv_tri_sum_b)));
    return out;
  }
  std::vector<sent_job> sent_of_type(uint32_t type) const {
    std::vector<sent_job> out;
    // Jobs too short to hold a type are passed over, so the four-byte read stays inside the job.
    for (const sent_job& j : io.sent)
      if (j.job.size() >= 4 && get_u32le(j.job.data()) == type) out.push_back(j);
    return out;
  }

 private:
  server_hooks saved_;
};

// One payment with its starting balance and expected outcome. Balances count hundredths and
// amounts count whole units, so an amount of 5 takes 500 from a balance.
struct payment_case {
  const char* name;
  int64_t payer_balance;  // -1: the payer has no account
  uint8_t debit, credit;
  int32_t amount;
  uint8_t fee;
  int32_t rc;
  int64_t payer_after, owner_after;  // balances of `payer` and `owner`
  bool credit_zeroed = false;        // stored with a zero credit
};

// With the fee flag the payee gets 95 %: an amount of 100 takes 10000 from the payer and adds
// 9500, so the owner goes from 1000 to 10500. Created money loses the fee too: 3 gives 285, hence
// 1285. Amounts from 1 to 999999 are accepted; the largest takes 99999900 and leaves 100 of
// 100000000.
TEST_F(MoneyTest, PaymentsMoveHundredthsOrChangeNothing) {
  const payment_case cases[] = {
      {"short of money", 500, payer, owner, 6, 0, -4, 500, 1000},
      {"exactly enough", 500, payer, owner, 5, 0, 0, 0, 1500},
      {"owner's fee", 20000, payer, owner, 100, 1, 0, 10000, 10500},
      {"paying oneself, no fee", 20000, payer, payer, 100, 1, 0, 20000, 1000},
      {"payee deleted: destroyed", 20000, payer, gone, 100, 0, 0, 10000, 1000, true},
      {"money created, fee kept", 0, nobody, owner, 3, 1, 0, 0, 1285},
      {"payer unknown", -1, payer, owner, 1, 0, -1, -1, 1000},
      {"nobody at all", 500, nobody, nobody, 1, 0, -2, 500, 1000},
      {"deleted payee and no payer", 500, nobody, gone, 1, 0, -2, 500, 1000},
      {"zero amount", 500, payer, owner, 0, 0, -3, 500, 1000},
      {"negative amount", 500, payer, owner, -5, 0, -3, 500, 1000},
      {"amount too large", 500, payer, owner, 1000000, 0, -3, 500, 1000},
      {"largest amount", 100000000, payer, owner, 999999, 0, 0, 100, 100000900},
  };
  // The stranger is logged in although no case involves him: session 3 has to stay out of the set
  // of sessions told.
  log_in(1, payer);
  log_in(2, owner);
  log_in(3, stranger);
  for (const payment_case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Accounts, transactions and summaries of the previous case go in one scope, which closes
      // before the new accounts are stored.
      server_transaction t;
      for (uint8_t who : {payer, owner}) delete_account(who);
      for (const bytes& r : transactions())
        delete_row(server_tables[table_srv_trans], r.data(), r.size(), "dtf");
      for (const bytes& r : rows_of(table_srv_tri, srv_tri_row_size, "PRIMARY"))
        delete_row(server_tables[table_srv_tri], r.data(), r.size(), "PRIMARY");
    }
    // With -1 no account is stored, and balance_of is then expected to report -1 as well.
    if (c.payer_balance >= 0) put_account(payer, c.payer_balance);
    put_account(owner, 1000);
    io.sent.clear();
    // Without this the stamp would follow the previous case's payment, and the check against the
    // unchanged fake clock would fail from the second successful case on.
    reset_time_stamps();

    bytes t = transaction(c.debit, c.credit, c.amount, c.fee);
    trace_capture trace;
    EXPECT_EQ(pay(t), c.rc);
    // Compares two truths: the failure line must be in the trace when the code is not 0, and must
    // be absent when it is 0.
    EXPECT_EQ(trace.text().find("info: transaction failed rc = " + std::to_string(c.rc) + "\r\n") !=
                  std::string::npos,
              c.rc != 0);
    EXPECT_EQ(balance_of(payer), c.payer_after);
    EXPECT_EQ(balance_of(owner), c.owner_after);
    std::vector<bytes> stored = transactions();
    // A refused payment must leave no row, no summary and no message, so the checks below do not
    // apply to it.
    if (c.rc != 0) {
      EXPECT_TRUE(stored.empty());
      EXPECT_TRUE(summaries().empty());
      EXPECT_TRUE(io.sent.empty());
      continue;
    }
    ASSERT_EQ(stored.size(), 1u);
    // The stored row has to equal the caller's row after the call, which covers the stamp and a
    // zeroed credit side as well.
    EXPECT_EQ(stored[0], t);
    EXPECT_EQ(get_i64le(t.data() + transaction_due), int64_t(fake_filetime));
    // Looking at the first and last byte is enough here, as these signatures are filled with one
    // repeated value.
    EXPECT_EQ(t[transaction_credit] == 0 && t[transaction_credit + 15] == 0, c.credit_zeroed ||
                                                                                  c.credit == nobody);
    // One summary per party; each party's sessions hear of it, nobody else.
    std::set<uint8_t> parties;
    // A set, so paying oneself counts as one party and expects one summary. A deleted payee is
    // left out because its side was zeroed.
    for (uint8_t who : {c.debit, c.credit_zeroed ? nobody : c.credit})
      if (who != nobody) parties.insert(who);
    EXPECT_EQ(summaries().size(), parties.size());
    std::set<uint32_t> told;
    for (const sent_job& j : sent_of_type(EVENT_TYPE_PAY_MONEY)) {
      EXPECT_EQ(j.channel, 6);
      // The job is the four-byte type followed by the complete transaction row.
      EXPECT_EQ(bytes(j.job.begin() + 4, j.job.end()), t);
      told.insert(j.session);
    }
    std::set<uint32_t> expected_told;
    if (parties.count(payer)) expected_told.insert(1);
    if (parties.count(owner)) expected_told.insert(2);
    EXPECT_EQ(told, expected_told);
  }
}

// The fake clock stands still here, so distinct stamps can only come from the payment code moving
// on by one each time.
TEST_F(MoneyTest, PaymentsInTheSameInstantGetConsecutiveStamps) {
  put_account(payer, 100000);
  put_account(owner, 0);
  std::vector<int64_t> stamps;
  for (int i = 0; i < 3; ++i) {
    bytes t = transaction(payer, owner, 10);
    ASSERT_EQ(pay(t), 0);
    stamps.push_back(get_i64le(t.data() + transaction_due));
  }
  EXPECT_EQ(stamps, (std::vector<int64_t>{int64_t(fake_filetime), int64_t(fake_filetime) + 1,
                                          int64_t(fake_filetime) + 2}));
  // A stamp already taken by a transaction handed in is skipped too.
  bytes received = transaction(stranger, owner, 1);
  // This is the next free stamp after the three payments, which took the clock's value and the two
  // after it.
  put_i64le(received.data() + transaction_due, int64_t(fake_filetime) + 3);
  {
    server_transaction scope;
    store_received_transaction(received.data());
  }
  // Forgets the stamps given out so far and then moves the clock onto the received row's stamp.
  // The payment must notice the stored row and take the one after it, four past the starting time.
  reset_time_stamps();
  fake_filetime += 3;
  bytes t = transaction(payer, owner, 10);
  ASSERT_EQ(pay(t), 0);
  EXPECT_EQ(get_i64le(t.data() + transaction_due), int64_t(fake_filetime) + 1);
}

// The reference: Python's hashlib over the 8 stamp bytes of each
// transaction, summed per party and period; same line format as summaries().
std::set<std::string> python_summaries(const std::vector<bytes>& all, bool& available) {
  // Per process: ctest runs other tests of this binary at the same time.
  const std::string own = std::to_string(process_id());
  // The process number in both names keeps tests that run side by side from overwriting each
  // other's input or script.
  const std::string input = testing::TempDir() + "/tavrin_money_input_" + own + ".txt";
  const std::string script = testing::TempDir() + "/tavrin_money_summaries_" + own + ".py";
  {
    // The inner block closes this stream, so the input is completely written before Python opens
    // it.
    std::ofstream in(input);
    for (const bytes& t : all)
      in << hex(t.data() + transaction_debit, 16) << ' ' << hex(t.data() + transaction_credit, 16)
         << ' ' << get_i64le(t.data() + transaction_due) << '\n';
    // The unnamed stream is closed at the end of the statement, so the script is on disk in time.
    // It finds the period by shifting the stamp right by 46 bits, adds the first two 8-byte parts
    // of the digest modulo 2^64, and counts a payment to oneself once by putting both signatures
    // in a set.
    std::ofstream(script)
        << "import hashlib, sys\n"
           "M = 1 << 64\n"
           "rows = {}\n"
           "for line in open(sys.argv[1]):\n"
           "  debit, credit, dtf = line.split()\n"
           "  dtf = int(dtf)\n"
           "  h = hashlib.sha256(dtf.to_bytes(8, 'little', signed=True)).digest()\n"
           "  a = int.from_bytes(h[0:8], 'little')\n"
           "  b = int.from_bytes(h[8:16], 'little')\n"
           "  for sig in sorted({debit, credit}):\n"
           "    if sig == '0' * 32: continue\n"
           "    r = rows.setdefault((sig, dtf >> 46), [0, 0, 0])\n"
           "    r[0] += 1; r[1] = (r[1] + a) % M; r[2] = (r[2] + b) % M\n"
           "for (sig, tri), (n, a, b) in rows.items():\n"
           "  print(sig, tri, n, a, b)\n";
  }
  std::set<std::string> out;
  FILE* pipe = ::popen(("python3 " + script + " " + input).c_str(), "r");
  if (!pipe) return available = false, out;
  std::string text;
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
  // A shell that cannot find python3 still opens a pipe, so the exit status and not the opening
  // decides whether the result can be used.
  available = ::pclose(pipe) == 0;
  // Takes only text that ends in a newline, one set entry per line without it. Empty output gives
  // an empty set.
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out.insert(text.substr(start, end - start));
  return out;
}

TEST_F(MoneyTest, SummariesInAnyOrderEqualAnIndependentComputation) {
  // A fixed seed gives the same sequence of draws on each run, so a failure can be repeated.
  std::mt19937 random(20261213);
  const uint8_t users[] = {nobody, payer, owner, stranger};
  // Clears the low 46 bits, which gives the first stamp of the period the fake clock is in.
  const int64_t base = int64_t(fake_filetime) & ~((int64_t(1) << 46) - 1);
  std::vector<bytes> all;
  std::set<int64_t> stamps;
  // Counts accepted rows, as some draws are rejected. Six periods with 50 stamps at each border
  // give 600 possible stamps, so 300 different ones can be found.
  while (all.size() < 300) {
    uint8_t debit = users[random() % 4], credit = users[random() % 4];
    // A transaction needs at least one party; payments with none are refused with -2 in the table
    // above.
    if (debit == nobody && credit == nobody) continue;
    bytes t = transaction(debit, credit, int32_t(1 + random() % 999999));
    // Six periods, and stamps close to the period borders too.
    int64_t dtf = base + int64_t(random() % 6) * (int64_t(1) << 46) +
                  (random() % 2 ? int64_t(random() % 50)
                                 : (int64_t(1) << 46) - 1 - int64_t(random() % 50));
    // Stamps must be unique, because a second row with the same stamp would count as the same
    // transaction handed in again.
    if (!stamps.insert(dtf).second) continue;
    put_i64le(t.data() + transaction_due, dtf);
    all.push_back(t);
  }
  bool available = false;
  const std::set<std::string> expected = python_summaries(all, available);
  if (!available) GTEST_SKIP() << "python3 is not available";
  ASSERT_FALSE(expected.empty());

  // Handed in in a random order, a third of them twice: each counted once.
  std::vector<bytes> order = all;
  // Adds indexes 0, 3, 6 and so on, 100 repeats, so 400 rows are handed in and 300 must remain.
  for (size_t i = 0; i < all.size(); i += 3) order.push_back(all[i]);
  std::shuffle(order.begin(), order.end(), random);
  {
    server_transaction scope;
    for (const bytes& t : order) store_received_transaction(t.data());
  }
  EXPECT_EQ(transactions().size(), all.size());
  EXPECT_EQ(summaries(), expected);

  // Removing half of them changes the summaries; adding them back in
  // another order restores them exactly. Removing every transaction of a
  // party's period removes its row.
  std::vector<bytes> removed(all.begin(), all.begin() + all.size() / 2);
  {
    // Changes the summaries alone; the transaction rows stay stored. That is why the expected
    // value is computed from the kept rows and not read from the table.
    server_transaction scope;
    for (const bytes& t : removed)
      for (uint32_t side : {transaction_debit, transaction_credit}) {
        // A payment to oneself was counted once in that party's summary, so taking it out for both
        // sides would subtract it twice.
        if (side == transaction_credit &&
            std::memcmp(t.data() + transaction_debit, t.data() + transaction_credit, 16) == 0)
          continue;
        // A zero signature is passed in here too; the comparison below holds only if the call
        // makes no summary for it.
        remove_from_summary(t.data(), t.data() + side);
      }
  }
  std::vector<bytes> kept(all.begin() + all.size() / 2, all.end());
  bool again = false;
  EXPECT_EQ(summaries(), python_summaries(kept, again));
  // A new order shows that the sums do not depend on the sequence in which transactions arrive.
  std::shuffle(removed.begin(), removed.end(), random);
  {
    server_transaction scope;
    for (const bytes& t : removed) {
      add_to_summary(t.data(), t.data() + transaction_debit);
      if (std::memcmp(t.data() + transaction_debit, t.data() + transaction_credit, 16) != 0)
        add_to_summary(t.data(), t.data() + transaction_credit);
    }
  }
  EXPECT_EQ(summaries(), expected);
}

// Summary layout as checked here: a 4-byte field, the count at offset 4, then two 8-byte sums at
// 12 and 20. Adding one hash to zero sums leaves the first 16 signature bytes there unchanged.
TEST_F(MoneyTest, FirstTransactionOfAPeriodHoldsTheHalvesOfItsSignature) {
  bytes t = transaction(payer, nobody, 1);
  put_i64le(t.data() + transaction_due, int64_t(fake_filetime));
  uint8_t summary[period_summary_size] = {};
  add_transaction_hash(t.data(), summary);
  signature h;
  compute_signature(t.data() + transaction_due, 8, h);
  EXPECT_EQ(get_u64le(summary + 4), 1u);
  EXPECT_EQ(std::memcmp(summary + 12, h.bytes, 16), 0);
  subtract_transaction_hash(t.data(), summary);
  // The whole summary is compared, so subtracting the only transaction must leave neither a count
  // nor a remainder in the sums.
  const uint8_t zero[period_summary_size] = {};
  EXPECT_EQ(std::memcmp(summary, zero, sizeof zero), 0);
}

// Two periods, newest first; the client holds the newer one, so the older
// one's transactions come back on request, oldest first, both sides merged.
TEST_F(MoneyTest, ChannelSevenSendsSummariesAndTheMissingTransactions) {
  log_in(5, payer);
  const int64_t period = int64_t(1) << 46;
  // Dividing and multiplying back rounds down to the start of the period, as the stamps below are
  // offsets from it.
  const int64_t base = (int64_t(fake_filetime) / period) * period;
  // The flag tells whether session 5's user paid or received. The older period holds four rows, of
  // which base + 3 belongs to others, so three are his; the newer period holds two.
  const std::vector<std::pair<int64_t, bool>> plan = {
      {base + 5, true}, {base + 1, false}, {base + period - 1, true},  // paid, received
      {base + 3, false},                                               // of others
      {base + period + 2, false}, {base + period + 9, true}};
  std::vector<bytes> mine;
  {
    server_transaction scope;
    for (auto [dtf, paid] : plan) {
      bool others = dtf == base + 3;
      bytes t = others ? transaction(owner, stranger, 1)
                       : paid ? transaction(payer, owner, 1) : transaction(stranger, payer, 1);
      put_i64le(t.data() + transaction_due, dtf);
      store_received_transaction(t.data());
      if (!others) mine.push_back(t);
    }
  }
  // The plan is not in stamp order. Sorted, the first three rows are base + 1, base + 5 and base +
  // period - 1, which is the order the reply must have.
  std::sort(mine.begin(), mine.end(), [](const bytes& a, const bytes& b) {
    return get_i64le(a.data()) < get_i64le(b.data());
  });
  io.sent.clear();
  // The client holds the summary of the newer period.
  send_money_summaries(5);
  std::vector<sent_job> trim2 = sent_of_type(EVENT_TYPE_MONEY_TRIM2);
  ASSERT_EQ(trim2.size(), 1u);
  const bytes& summary_job = trim2[0].job;
  EXPECT_EQ(trim2[0].channel, 7);
  // Eight bytes of type and count, then 28 bytes per summary: the newer period starts at offset 8
  // and the older at 36.
  ASSERT_EQ(summary_job.size(), 8u + 2 * 28);
  EXPECT_EQ(get_u32le(summary_job.data() + 4), 2u);
  EXPECT_EQ(get_i32le(summary_job.data() + 8), transaction_period(base + period));
  EXPECT_EQ(get_i32le(summary_job.data() + 36), transaction_period(base));
  EXPECT_EQ(get_u64le(summary_job.data() + 8 + 4), 2u);
  EXPECT_EQ(get_u64le(summary_job.data() + 36 + 4), 3u);

  // The request has the same form as the summary job. It returns one summary, bytes 8 to 35,
  // unchanged, which tells the server that the newer period is complete.
  bytes trim1(8);
  put_u32le(trim1.data(), REQUEST_TYPE_MONEY_TRIM1);
  put_u32le(trim1.data() + 4, 1);
  trim1.insert(trim1.end(), summary_job.begin() + 8, summary_job.begin() + 36);
  io.sent.clear();
  ASSERT_EQ(treat_request_money_trim1(7, 5, uint32_t(trim1.size()), trim1.data()), 0);
  std::vector<sent_job> trans1 = sent_of_type(EVENT_TYPE_MONEY_TRANS1);
  ASSERT_EQ(trans1.size(), 1u);
  const bytes& job = trans1[0].job;
  // The older period's three transactions.
  ASSERT_EQ(get_u32le(job.data() + 4), 3u);
  // Each transaction takes 80 bytes after the 8-byte head, and all three arrive in this one job.
  ASSERT_EQ(job.size(), 8u + 3 * 80);
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(bytes(job.begin() + 8 + 80 * i, job.begin() + 88 + 80 * i), mine[i]) << i;
  EXPECT_EQ(money_intervals_of(5), nullptr);  // every interval done
  // Without intervals nothing is sent.
  io.sent.clear();
  // A further call with no intervals left must be harmless and silent.
  send_money_transactions(5);
  EXPECT_TRUE(io.sent.empty());
}

struct user_pays_case {
  const char* name;
  uint8_t who;           // the paying session's user
  uint32_t object_id;    // 0: pay nobody
  int32_t amount;
  bool hidden;           // an observer
  int64_t payer_after, owner_after;
  bool script_event, trace;
};

TEST_F(MoneyTest, UserPaysTheOwnerOfAnObject) {
  const uint32_t thing = 70, tombstone = 71;
  // Accounts start at 20000. An amount of 100 takes 10000 and passes on 9500; 20 to nobody leaves
  // 18000; 201 would need 20100 and fails with the -4 trace. The owner paying himself changes no
  // balance, yet still raises the script event.
  const user_pays_case cases[] = {
      {"pays the owner 95 %", payer, thing, 100, false, 10000, 9500, true, false},
      {"the owner pays himself", owner, thing, 10, false, 20000, 20000, true, false},
      {"pays nobody", payer, 0, 20, false, 18000, 0, false, false},
      {"short of money", payer, thing, 201, false, 20000, 0, false, true},
      {"object gone", payer, tombstone, 10, false, 20000, 0, false, false},
      {"object unknown", payer, 99, 10, false, 20000, 0, false, false},
      {"observer ignored", payer, thing, 10, true, 20000, 0, false, false},
  };
  // The coordinates come back below in the stored transaction, which shows that they are taken
  // from the object's area.
  const uint16_t area = make_area(12, 34);
  auto thing_row = object_record(area, 1, thing);
  std::memset(thing_row.data() + object_owner, owner, 16);
  put_object(thing_row);
  put_object(object_record(area, 2, tombstone, false));
  // The object needs a script item in the running state to receive the paid event.
  uint8_t item[item_row_size] = {};
  put_u32le(item + item_object_id, thing);
  item[item_type] = item_type_script;
  item[item_state] = item_state_running;
  ASSERT_EQ(db_insert(server_tables[table_object_item2], item, sizeof item), 0);
  for (const user_pays_case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      server_transaction t;
      for (uint8_t who : {payer, owner}) delete_account(who);
    }
    put_account(payer, 20000);
    // The comparison gives 0 or 1, so the owner starts with 20000 when he is the one paying and
    // with 0 otherwise.
    put_account(owner, 20000 * (c.who == owner));
    log_in(4, c.who);
    session_of(4).set_u8(session_admin_flags + admin_flag_hidden, c.hidden);
    // Cleared for each case, so the later equality check sees only what this request added.
    session_of(4).set_u32(session_activity_mask, 0);
    script_events.clear();
    io.sent.clear();
    trace_capture trace;
    // Object at offset 4, amount at 12 and text from 16 to the end; what is not set stays zero and
    // so ends the text.
    bytes job(48, 0);
    put_u32le(job.data(), REQUEST_TYPE_USER_PAYS);
    put_u32le(job.data() + 4, c.object_id);
    put_i32le(job.data() + 12, c.amount);
    std::memcpy(job.data() + 16, "thanks", 6);
    // Refused payments are expected to return 0 too, so the outcome has to be read from balances,
    // trace and jobs.
    EXPECT_EQ(treat_request_user_pays(6, 4, job.data()), 0);
    EXPECT_EQ(balance_of(payer), c.payer_after);
    EXPECT_EQ(balance_of(owner), c.owner_after);
    // A changed payer balance shows a payment, except when the owner pays himself: his balance
    // stays put, so the expected script event tells it instead.
    const bool paid = c.payer_after != 20000 || (c.who == owner && c.script_event);
    EXPECT_EQ(session_of(4).u32(session_activity_mask), paid ? activity_paid_money : 0u);
    EXPECT_EQ(trace.text().find("info: transaction failed rc = -4\r\n") != std::string::npos,
              c.trace);
    // Must stop the test on a mismatch, because the first event is read right below.
    ASSERT_EQ(script_events.size(), c.script_event ? 1u : 0u);
    if (c.script_event) {
      const bytes& data = script_events[0].data;
      EXPECT_EQ(script_events[0].event, script_event_paid);
      // Sixteen bytes of the payer's signature, four of amount, then 32 of text.
      ASSERT_EQ(data.size(), 52u);
      EXPECT_EQ(data[0], c.who);
      EXPECT_EQ(get_u32le(data.data() + 16), uint32_t(c.amount));
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data()) + 20), "thanks");
    }
    if (paid) {
      std::vector<bytes> stored = transactions();
      ASSERT_FALSE(stored.empty());
      // Transactions pile up over the cases, as only the accounts are deleted; the last row in
      // "dtf" order is this case's payment.
      const bytes& t = stored.back();
      // The fee flag is stored even when nobody is paid.
      EXPECT_EQ(t[transaction_fee], 1);
      if (c.object_id) {
        EXPECT_EQ(t[transaction_area_x], 12);
        EXPECT_EQ(t[transaction_area_y], 34);
        EXPECT_EQ(t[transaction_credit], owner);
      } else {
        EXPECT_EQ(t[transaction_credit], 0);
      }
      // One event is enough for each case, since session 4 is the only one logged in here.
      EXPECT_EQ(sent_of_type(EVENT_TYPE_PAY_MONEY).size(), 1u);
    } else {
      EXPECT_TRUE(sent_of_type(EVENT_TYPE_PAY_MONEY).empty());
    }
  }
}

}  // namespace
}  // namespace tavrin::test
