/*
 * Checks rank rules, activity credit, fading traffic, login address ranges and linked accounts
 * against small tables of cases. The rank rules are plain functions and need no database. The
 * other tests use a fixture in which one seed byte names an account: make_account stores it, bind
 * logs a session in as it, and read_account fetches it again. Operations that change rows run
 * between begin_server_transaction and end_server_transaction, and the rows are read back
 * afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "database/database.h"
#include "server/core/activity_credit.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/core/session_rows.h"
#include "server/core/sessions.h"
#include "server/services/account_links.h"
#include "server/services/rank_rules.h"
#include "server/services/traffic_decay.h"
#include "tests/server/core/core_db_fixture.h"

namespace tavrin {
namespace {

class Channel2Test : public test::CoreDatabaseTest {
 protected:
  void TearDown() override {
    for (uint32_t s = 0; s < session_count; ++s) reset_session_state(s);
    CoreDatabaseTest::TearDown();
  }
  // The seed fills both the signature, which is the key, and the last serial. Everything else but
  // the login day starts at zero, so experience and passes can be compared with plain gains.
  // EXPECT is used because ASSERT cannot stand in a function that returns a value.
  account_record make_account(uint8_t seed, uint32_t last_login_day) {
    account_record a{};
    std::memset(a.data(), seed, 16);
    put_u32le(a.data() + account_server_day_last_login, last_login_day);
    std::memset(a.data() + account_last_serial, seed, 16);
    EXPECT_EQ(db_insert(server_tables[table_signature2], a.data(), a.size()), 0);
    return a;
  }
  account_record read_account(uint8_t seed) {
    account_record a{};
    std::memset(a.data(), seed, 16);
    EXPECT_EQ(db_retrieve(server_tables[table_signature2], a.data(), a.size(), search_equal,
                          "signature"),
              0);
    return a;
  }
  // Changes only the session's memory; the account row must be made separately.
  void bind(uint32_t session, uint8_t seed) {
    std::memset(session_of(session).at(session_signature), seed, 16);
    std::memset(session_of(session).at(session_serial), seed, 16);
    session_of(session).set_login_state(login_done);
  }
};

TEST(RankRules, Table) {
  struct row {
    int8_t actor, target;
    uint32_t actor_order, target_order;
    bool allowed;
  };
  // Rank 2 may not change even a target of -1, while rank 3 may. A higher target is refused.
  // Between equal ranks the lower order number wins, so order 1 may change order 2 but not the
  // reverse, and equal orders are refused.
  const row rows[] = {
      {2, -1, 0, 0, false}, {3, -1, 0, 0, true}, {1, 0, 0, 0, false}, {4, 3, 9, 1, true},
      {3, 4, 0, 9, false},  {3, 3, 1, 2, true},  {3, 3, 2, 1, false}, {3, 3, 2, 2, false},
  };
  for (const row& r : rows)
    EXPECT_EQ(rank_allows_change(r.actor, r.actor_order, r.target, r.target_order), r.allowed)
        << int(r.actor) << " " << int(r.target);
  uint8_t me[16] = {1}, other[16] = {2};
  // The third check has the same ranks and orders but another id and fails, so this one passes
  // only because actor and target are the same account.
  EXPECT_TRUE(rank_allows_removal(0, 5, me, 0, 1, me));
  EXPECT_FALSE(rank_allows_removal(6, 5, me, 6, 1, me));  // the owner cannot leave alone
  EXPECT_FALSE(rank_allows_removal(0, 5, me, 0, 1, other));
  // The horizon doubles at 32767 passes and again at 65535; the cases stand on both sides of each
  // step.
  const std::pair<uint32_t, uint32_t> horizons[] = {
      {0, 28800}, {32766, 28800}, {32767, 57600}, {65534, 57600}, {65535, 115200}};
  for (auto [passes, horizon] : horizons) EXPECT_EQ(rent_horizon(passes), horizon) << passes;
  EXPECT_EQ(limit_from_level(3), 210u);
  // Ids take 8 bytes each, and the match is the second, so a count of 1 ends the search before it.
  uint8_t list[24] = {};
  list[8] = 7;
  uint8_t id[8] = {7};
  EXPECT_TRUE(id_in_list(id, 2, list));
  EXPECT_FALSE(id_in_list(id, 1, list));
}

TEST_F(Channel2Test, ActivityCreditTable) {
  struct row {
    uint32_t mask;
    uint32_t credit_before, day_before;
    int32_t areas_before;
    float experience_gain;
    uint32_t credit_after;
    int32_t areas_after;
  };
  const uint32_t day = 100;
  // The gain is the points divided by 12: 6 give 0.5, 3 give 0.25 and 24 give 2.0. All eight low
  // bits together earn no more than the single bit 0x1. On a new day a credit of 8 falls by 6 to 2
  // and buys an area, while 5 is too little. At 128 areas the six are still taken.
  const row rows[] = {
      {0x100, 0, day, 4, 0.5f, 0, 4},        // 6 points
      {0xFF, 0, day, 4, 0.25f, 0, 4},        // 3 points
      {0x10000, 3, day, 4, 1.0f, 4, 4},      // busy: one more credit
      {0x1000000, 41, day, 4, 2.0f, 42, 4},  // 24 points
      {0x1000000, 42, day, 4, 2.0f, 42, 4},  // the credit stops at 42
      {0x1, 5, day - 1, 4, 0.25f, 5, 4},     // a new day with credit 5: nothing
      {0x1, 8, day - 1, 4, 0.25f, 2, 5},     // a new day with credit 8: an area
      {0x1, 8, day - 1, 128, 0.25f, 2, 128},  // no more than 128
  };
  uint8_t seed = 1;
  for (const row& r : rows) {
    // Each case has its own account and quota row, so no result carries over into the next.
    make_account(seed, 0);
    uint8_t quota[nlq_row_size] = {};
    std::memset(quota, seed, 16);
    put_u32le(quota + nlq_last_credited_day, r.day_before);
    put_u32le(quota + nlq_areas_allowed, uint32_t(r.areas_before));
    put_u32le(quota + nlq_credit, r.credit_before);
    ASSERT_EQ(db_insert(server_tables[table_nlq], quota, sizeof quota), 0);
    bind(1, seed);
    begin_server_transaction();
    credit_session_activity(1, day, r.mask);
    end_server_transaction();
    account_record a = read_account(seed);
    EXPECT_FLOAT_EQ(get_f32le(a.data() + account_experience), r.experience_gain) << seed;
    EXPECT_EQ(get_u32le(a.data() + account_activity_passes), 1u);
    // The buffer still holds the signature from the insert, which serves as the search key.
    ASSERT_EQ(db_retrieve(server_tables[table_nlq], quota, sizeof quota, search_equal, "PRIMARY"), 0);
    EXPECT_EQ(get_u32le(quota + nlq_credit), r.credit_after) << int(seed);
    EXPECT_EQ(int32_t(get_u32le(quota + nlq_areas_allowed)), r.areas_after) << int(seed);
    // The day moves on to today even when a new day brought no area.
    EXPECT_EQ(get_u32le(quota + nlq_last_credited_day), day);
    ++seed;
  }
}

TEST_F(Channel2Test, TrafficHalvesEveryDayAndCountsForTheDomain) {
  // A day is 288 time units, so 8 stamped at 100 is 4 at 388. Half a day multiplies by the square
  // root of 0.5, giving about 5.66.
  EXPECT_FLOAT_EQ(decay_traffic(8.0f, 100, 100 + 288), 4.0f);
  EXPECT_FLOAT_EQ(decay_traffic(8.0f, 100, 100 + 144), float(8.0 * std::sqrt(0.5)));
  uint8_t quota[area_quota_size] = {5, 6};
  put_u32le(quota + area_quota_domain_id, 9);
  put_f32le(quota + area_quota_traffic, 2.0f);
  put_u32le(quota + area_quota_traffic_stamp, 1000);
  ASSERT_EQ(db_insert(server_tables[table_area_quotas], quota, sizeof quota), 0);
  uint8_t domain[domain_row_size] = {};
  put_u32le(domain, 9);
  put_f32le(domain + domain_traffic, 6.0f);
  put_u32le(domain + domain_traffic_stamp, 1000 - 288);
  ASSERT_EQ(db_insert(server_tables[table_domain5], domain, sizeof domain), 0);
  begin_server_transaction();
  // The area is packed with its first byte low. Its traffic of 2 is a day old, so it halves to 1,
  // and this visit adds 1, giving 2 again. The domain's 6 is two days old: 1.5 + 1 = 2.5.
  count_area_traffic(1000 + 288, uint16_t(5 | (6 << 8)));
  count_area_traffic(1000, uint16_t(7 | (7 << 8)));  // no quota row: nothing
  end_server_transaction();
  ASSERT_EQ(db_retrieve(server_tables[table_area_quotas], quota, sizeof quota, search_equal, "area"), 0);
  EXPECT_FLOAT_EQ(get_f32le(quota + area_quota_traffic), 2.0f);
  EXPECT_EQ(get_u32le(quota + area_quota_traffic_stamp), 1288u);
  ASSERT_EQ(db_retrieve(server_tables[table_domain5], domain, sizeof domain, search_equal, "primary"), 0);
  EXPECT_FLOAT_EQ(get_f32le(domain + domain_traffic), 2.5f);
}

TEST_F(Channel2Test, LoginAddressesWidenTheirRange) {
  // One record is kept through all cases, so their order matters. It starts with zeros, which
  // count as no range yet: the first address sets both ends to 50 instead of leaving the lowest at
  // 0.
  account_record a{};
  struct row {
    net_address address;
    uint8_t low_last, high_last;
  };
  const row rows[] = {
      {make_ipv4_mapped(80, 1, 1, 50), 50, 50},
      {make_ipv4_mapped(80, 1, 1, 20), 20, 50},
      {make_ipv4_mapped(192, 168, 1, 1), 20, 50},  // local: only the last address
      {make_ipv4_mapped(127, 0, 0, 1), 20, 50},
      {make_ipv4_mapped(80, 1, 1, 90), 20, 90},
  };
  for (const row& r : rows) {
    record_login_address(r.address, a);
    EXPECT_EQ(std::memcmp(a.data() + account_last_login_address, r.address.bytes, 16), 0);
    EXPECT_EQ(a[account_lowest_ipv4 + 3], r.low_last);
    EXPECT_EQ(a[account_highest_ipv4 + 3], r.high_last);
  }
  // IPv6 has a range of its own, and its first address likewise becomes both the lowest and the
  // highest.
  net_address v6{};
  v6.bytes[0] = 0x20;
  v6.bytes[15] = 1;
  record_login_address(v6, a);
  EXPECT_EQ(std::memcmp(a.data() + account_lowest_ipv6, v6.bytes, 16), 0);
  EXPECT_EQ(std::memcmp(a.data() + account_highest_ipv6, v6.bytes, 16), 0);
}

TEST_F(Channel2Test, RelatedAccountsReplaceTheLeastRecent) {
  // The second argument is the last login day, which decides the slot to replace: the one whose
  // account logged in longest ago.
  make_account(1, 50);
  make_account(2, 10);
  make_account(3, 30);
  make_account(4, 40);
  bind(0, 1);
  uint8_t sig[16];
  // Reads the account back from the table, so the link must have been stored there. Each slot is a
  // 16-byte signature, and its first byte is enough to tell the seed; 0 means empty.
  auto link = [&](uint8_t seed) {
    std::memset(sig, seed, 16);
    begin_server_transaction();
    link_related_account(sig, 0);
    end_server_transaction();
    account_record a = read_account(1);
    return std::make_pair(a[account_related_accounts], a[account_related_accounts + 16]);
  };
  using slots = std::pair<uint8_t, uint8_t>;
  EXPECT_EQ(link(2), slots(0, 2));  // both empty (day 0): the second slot
  EXPECT_EQ(link(3), slots(3, 2));  // empty day 0 < day 10
  EXPECT_EQ(link(4), slots(3, 4));  // day 10 < day 30
  EXPECT_EQ(link(3), slots(3, 4));  // already held
  uint8_t gone[2000] = {};
  std::memset(gone, 4, 16);
  ASSERT_EQ(db_delete(server_tables[table_signature2], gone, sizeof gone, "signature"), 0);
  // Account 4 can no longer be looked up, so its slot goes before that of account 3 with day 30.
  EXPECT_EQ(link(2), slots(3, 2));  // the slot of a vanished account is free again
}

}  // namespace
}  // namespace tavrin
