// The money built-ins run by scripts: balances, payments checked in the
// SRV_TRANS rows they leave, activity payments, asking to pay, the money
// window and land room.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "server/core/attachment_ids.h"
#include "server/core/tables/layout_area_quotas.h"
#include "server/core/tables/layout_signature2.h"
#include "server/core/tables/layout_srv_trans.h"
#include "server_builtins_fixture.h"
#include "transport/job_types.h"

namespace tavrin::test {
namespace {

using namespace tavrin::script;

// Runs one-line scripts against a test database and compares the reported outcome with the rows
// they leave. The fixture places object 100, owned by 0x11, and two accounts; touch() runs a
// script body on an object with a chosen avatar key, and balance_of(), transfers() and
// account_row() then read back what changed. Scripts pay in whole units while balances are stored
// in hundredths, so a payment of 12 moves 1200. Several tests reuse the rows left by their earlier
// steps, so the order of their calls matters.
constexpr uint32_t account_activity_pending = 1178;

// Holds the parts of a transaction row that the tests compare. Keys in these tests are one byte
// repeated 16 times, so that single byte is enough to tell the accounts apart.
struct transfer {
  uint8_t payer = 0;  // the repeated byte of the key; 0 the server
  uint8_t payee = 0;
  std::string comment;
  int32_t amount = 0;
  uint8_t area_x = 0, area_y = 0;
  bool operator==(const transfer&) const = default;
};

// Lets a failed comparison print the transfer in readable form. The casts to int matter because a
// uint8_t would be streamed as a character.
std::ostream& operator<<(std::ostream& out, const transfer& t) {
  return out << int(t.payer) << "->" << int(t.payee) << " " << t.amount << " '" << t.comment << "' (" << int(t.area_x)
             << "," << int(t.area_y) << ")";
}

class MoneyBuiltinsTest : public ServerBuiltinsTest {
 protected:
  void SetUp() override {
    ServerBuiltinsTest::SetUp();
    std::vector<uint8_t> row = owned_object(100, area_of(3, 4), 1, 0x11);
    // Object 101 is built without this bit and its payment is refused with -6, so a new paying
    // object needs it set.
    put_u16le(row.data() + object_attribute_bits, 8);  // may pay
    put_object(row);
    put_account(0x11, 1000000);
    put_account(0x22, 5);
  }
  // Every SRV_TRANS row in stamp order.
  static std::vector<transfer> transfers() {
    std::vector<transfer> out;
    uint8_t row[transaction_row_size] = {};
    uint16_t mode = search_first;
    // The row is both result and cursor: each search continues from the key left by the previous
    // one. The mode must change to search_greater after the first hit, or the loop would find the
    // first row forever.
    while (find_row(server_tables[table_srv_trans], row, sizeof row, mode, "dtf")) {
      mode = search_greater;
      transfer t;
      t.payer = row[transaction_debit];
      t.payee = row[transaction_credit];
      // A reason can fill all 32 bytes and leave no terminator, so the length is bounded instead
      // of read as a C string.
      t.comment = std::string(reinterpret_cast<const char*>(row + transaction_reason),
                              strnlen(reinterpret_cast<const char*>(row + transaction_reason), 32));
      t.amount = get_i32le(row + transaction_amount);
      t.area_x = row[transaction_area_x];
      t.area_y = row[transaction_area_y];
      out.push_back(t);
    }
    return out;
  }
  // Finds the whole row by its key, lets the caller change some fields and writes it back, so the
  // other fields keep their values. A missing account fails the assertion, which leaves only this
  // helper: the edit is skipped, but the calling test goes on.
  static void set_account_field(uint8_t who, void (*edit)(uint8_t* row)) {
    uint8_t row[account_record_size] = {};
    std::memset(row + account_signature, who, 16);
    ASSERT_TRUE(find_row(server_tables[table_signature2], row, sizeof row, search_equal, "signature"));
    edit(row);
    update_row(server_tables[table_signature2], row, sizeof row, "signature");
  }
  static void account_row(uint8_t who, uint8_t row[account_record_size]) {
    std::memset(row, 0, account_record_size);
    std::memset(row + account_signature, who, 16);
    ASSERT_TRUE(find_row(server_tables[table_signature2], row, account_record_size, search_equal, "signature"));
  }
  // Runs a touch of `avatar` (its key: 16 bytes of `who`).
  static std::string touch(const std::string& body, uint8_t who, uint32_t object_id = 100) {
    uint8_t avatar[16];
    std::memset(avatar, who, 16);
    return run("event touch() { key k = touched_avatar(); " + body + " }", object_id, 2, avatar);
  }
};

TEST_F(MoneyBuiltinsTest, BalancesAreWrittenWithASignAndTwoDecimals) {
  put_account(0x33, -250);
  put_account(0x44, 12345);
  put_account(0x45, 0);
  const std::pair<uint8_t, const char*> rows[] = {
      {0x22, "+0.05"}, {0x33, "-2.50"}, {0x44, "+123.45"}, {0x45, "+0.00"}, {0x11, "+10000.00"}, {0x77, ""}};
  // Zero carries a plus sign, and 0x77, for which no account was put, gives an empty text instead
  // of a zero balance.
  for (const auto& [who, text] : rows)
    EXPECT_EQ(touch("say(\"[\" + money_balance(k) + \"]\");", who), std::string("SUCCESS | said [") + text + "] | globals");
}

TEST_F(MoneyBuiltinsTest, GiveMoneyPaysFromTheOwnerWithTheComment) {
  // The two-byte UTF-8 letter becomes a single '?' in the stored comment, and the text is cut
  // after 32 characters, which is why the expected one ends in a space.
  EXPECT_EQ(touch("say(itos(give_money(k, 12, \"for the \xC4\x80 chair and a long tail of text\")));", 0x22),
            "SUCCESS | said 0 | globals");
  EXPECT_EQ(balance_of(0x11), 1000000 - 1200);
  EXPECT_EQ(balance_of(0x22), 5 + 1200);
  const std::vector<transfer> expected = {{0x11, 0x22, "for the ? chair and a long tail ", 12, 3, 4}};
  EXPECT_EQ(transfers(), expected);
  // pay_money's refusals are the script's values.
  EXPECT_EQ(touch("say(itos(give_money(k, 0, \"\")) + \" \" + itos(give_money(k, 1000000, \"\")) + \" \" + "
                  "itos(give_money(k, 999999, \"\")));",
                  0x22),
            "SUCCESS | said -3 -3 -4 | globals");
  // Paying not allowed by the access flags, and a clone.
  std::vector<uint8_t> closed = owned_object(101, area_of(3, 4), 2, 0x11);
  put_object(closed);
  std::vector<uint8_t> clone = owned_object(102, area_of(3, 4), 3, 0x11);
  put_u16le(clone.data() + object_attribute_bits, 8);
  put_u32le(clone.data() + object_parent_id, 100);
  put_object(clone);
  EXPECT_EQ(touch("say(itos(give_money(k, 1, \"\")));", 0x22, 101), "SUCCESS | said -6 | globals");
  EXPECT_EQ(touch("say(itos(give_money(k, 1, \"\")));", 0x22, 102), "SUCCESS | said -5 | globals");
  // A worn object.
  log_in(6, 0x66);
  EXPECT_EQ(touch("say(itos(give_money(k, 1, \"\")));", 0x22, attachment_id(session_id(6), 1)),
            "SUCCESS | said -5 | globals");
  // Still the one row of the first payment: none of the refusals above may leave a transaction
  // behind.
  EXPECT_EQ(transfers().size(), 1u);
}

TEST_F(MoneyBuiltinsTest, ActivityMoneyIsPaidFromTwelveUnitsOn) {
  // 11.9 lies just under the threshold of 12, so nothing is paid and the stored value must stay
  // exactly as it was.
  set_account_field(0x22, [](uint8_t* row) { put_f32le(row + account_experience, 11.9f); });
  EXPECT_EQ(touch("say(itos(give_activity_money(k)));", 0x22), "SUCCESS | said 0 | globals");
  uint8_t row[account_record_size];
  account_row(0x22, row);
  EXPECT_EQ(get_f32le(row + account_experience), 11.9f);
  EXPECT_TRUE(transfers().empty());

  // 11.5 accumulated and 3 pending: 14 paid, 0.5 kept.
  struct language_case {
    uint32_t language;
    const char* comment;
  };
  const language_case languages[] = {{0, "prime d'activit\xE9 tavrin"},
                                     {1, "tavrin activity bonus"},
                                     {2, "Tavrin Aktivit\xE4tsbonus"},
                                     {7, "tavrin activity bonus"}};
  for (const language_case& l : languages) {
    set_account_field(0x22, [](uint8_t* r) {
      put_f32le(r + account_experience, 11.5f);
      put_i32le(r + account_activity_pending, 3);
    });
    // set_account_field() takes a plain function pointer, so its lambda cannot capture. A static
    // variable can be used without a capture and carries the loop's value into it.
    static uint32_t language = 0;
    language = l.language;
    set_account_field(0x22, [](uint8_t* r) { put_u32le(r + account_profile_value, language); });
    // Read on each pass, since the balance grows by 1400 with every language.
    const int64_t before = balance_of(0x22);
    EXPECT_EQ(touch("say(itos(give_activity_money(k)));", 0x22), "SUCCESS | said 14 | globals");
    account_row(0x22, row);
    EXPECT_EQ(get_f32le(row + account_experience), 0.5f);
    EXPECT_EQ(get_i32le(row + account_activity_pending), 0);
    EXPECT_EQ(balance_of(0x22), before + 1400);
    // Payer 0 is the server. The comment follows the account's language value, and 7 gets the same
    // text as 1.
    EXPECT_EQ(transfers().back(), (transfer{0, 0x22, l.comment, 14, 3, 4}));
  }
  // An unknown account and a worn object pay nothing.
  EXPECT_EQ(touch("say(itos(give_activity_money(k)));", 0x78), "SUCCESS | said 0 | globals");
  log_in(6, 0x66);
  EXPECT_EQ(touch("say(itos(give_activity_money(k)));", 0x22, attachment_id(session_id(6), 1)),
            "SUCCESS | said 0 | globals");
}

TEST_F(MoneyBuiltinsTest, AskingToPayAndTheMoneyWindowGoToTheAvatarsSession) {
  log_in(5, 0x22);
  EXPECT_EQ(touch("ask_money_payment(k, 25, \"entry\"); ask_money_payment(k, 0, \"x\"); "
                  "ask_money_payment(k, 1000000, \"x\"); show_money_dialog(k);",
                  0x22),
            "SUCCESS | globals");
  // Four calls give two jobs: the requests for 0 and for 1000000 are dropped without an error in
  // the script.
  ASSERT_EQ(io.sent.size(), 2u);
  const std::vector<uint8_t>& ask = io.sent[0].job;
  ASSERT_EQ(ask.size(), 64u);
  EXPECT_EQ(get_u32le(ask.data()), EVENT_TYPE_ASK_PAY);
  EXPECT_EQ(std::vector<uint8_t>(ask.begin() + 4, ask.begin() + 20), std::vector<uint8_t>(16, 0x11));
  // The object id sits in the low half of this 64-bit field, with 4 in the high half.
  EXPECT_EQ(get_u64le(ask.data() + 20), uint64_t{100} | uint64_t{4} << 32);
  EXPECT_EQ(get_i32le(ask.data() + 28), 25);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ask.data() + 32)), "entry");
  ASSERT_EQ(io.sent[1].job.size(), 4u);
  EXPECT_EQ(get_u32le(io.sent[1].job.data()), EVENT_TYPE_SHOW_MONEY_DIALOG);
  for (const auto& sent : io.sent) EXPECT_EQ(sent.session, 5u);
  // An offline customer: nothing.
  io.sent.clear();
  EXPECT_EQ(touch("ask_money_payment(k, 25, \"entry\"); show_money_dialog(k);", 0x23), "SUCCESS | globals");
  EXPECT_TRUE(io.sent.empty());
}

TEST_F(MoneyBuiltinsTest, AreaBonusBuysLandRoomInUnitsOfTen) {
  put_area(3, 4, 1, 0, 0, 0);
  uint8_t area[area_quota_size];
  ASSERT_TRUE(area_row(3, 4, area));
  // Without this flag area_bonus() answers -6, as the later step with a fresh area row shows.
  area[area_quota_rentable] = 1;
  update_row(server_tables[table_area_quotas], area, sizeof area, "area");
  // 9 is less than one unit of ten and 1000000 is too much, so both give -3. 25 buys two units:
  // the limit rises by 2, 20 is paid and the remaining 5 is not charged.
  EXPECT_EQ(touch("say(itos(area_bonus(9)) + \" \" + itos(area_bonus(1000000)) + \" \" + itos(area_bonus(25)));", 0x11),
            "SUCCESS | said -3 -3 0 | globals");
  ASSERT_TRUE(area_row(3, 4, area));
  EXPECT_EQ(get_i32le(area + area_quota_weight_limit), 2);
  EXPECT_EQ(transfers(), (std::vector<transfer>{{0x11, 0, "buy land cost 2", 20, 3, 4}}));

  // One below the ceiling of 8000. The first call offers enough for 100 units but gets one and
  // pays 10; the second finds no room and gives -7.
  put_i32le(area + area_quota_weight_limit, 7999);
  update_row(server_tables[table_area_quotas], area, sizeof area, "area");
  EXPECT_EQ(touch("say(itos(area_bonus(1000)) + \" \" + itos(area_bonus(1000)));", 0x11), "SUCCESS | said 0 -7 | globals");
  ASSERT_TRUE(area_row(3, 4, area));
  EXPECT_EQ(get_i32le(area + area_quota_weight_limit), 8000);
  EXPECT_EQ(transfers().back(), (transfer{0x11, 0, "buy land cost 1", 10, 3, 4}));

  // Not the owner, not a touch, land not for sale, and a poor owner.
  EXPECT_EQ(touch("say(itos(area_bonus(100)));", 0x22), "SUCCESS | said -9 | globals");
  EXPECT_EQ(run("event start() { say(itos(area_bonus(100))); }", 100), "SUCCESS | said -8 | globals");
  put_area(3, 4, 1, 0, 0, 0);
  EXPECT_EQ(touch("say(itos(area_bonus(100)));", 0x11), "SUCCESS | said -6 | globals");
  ASSERT_TRUE(area_row(3, 4, area));
  area[area_quota_rentable] = 1;
  update_row(server_tables[table_area_quotas], area, sizeof area, "area");
  // 50 hundredths is half a unit, too little for the 100 asked, so the call gives -4 and the limit
  // stays at 0.
  set_account_field(0x11, [](uint8_t* row) { put_i64le(row + account_money_balance, 50); });
  EXPECT_EQ(touch("say(itos(area_bonus(100)));", 0x11), "SUCCESS | said -4 | globals");
  ASSERT_TRUE(area_row(3, 4, area));
  EXPECT_EQ(get_i32le(area + area_quota_weight_limit), 0);
}

}  // namespace
}  // namespace tavrin::test
