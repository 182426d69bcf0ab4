/*
 * Checks bans, area allowances, the expulsion log and the delivery of an account's blockings. A
 * ban request names an account, but the ban and the allowance are kept under the serial of the
 * installation it last logged in from, so the tests first store an account row that links the two.
 * Handlers are mostly called directly with a hand-built job, and the outcome is read from the
 * tables and from the recorded sends and closes.
 */
#include "server/world/bans.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/dispatched_job.h"
#include "server/core/tables/layout_ban.h"
#include "server/core/tables/layout_blocking.h"
#include "server/core/tables/layout_cheatout.h"
#include "server/core/tables/layout_nlq.h"
#include "transport/job_types.h"
#include "world_fixture.h"

namespace tavrin {
namespace {

// Helpers that write and read the rows involved, and an administrator session that sends the
// requests.
class BanTest : public test::WorldDatabaseTest {
 protected:
  // An account `who` that last logged in from installation `serial`, named
  // `name` (and `previous` before a rename).
  static void put_named_account(uint8_t who, uint8_t serial, const std::u16string& name,
                                const std::u16string& previous = u"") {
    // The signature finds the account and the last serial leads on to its installation. Names are
    // stored as little-endian UTF-16 units, the rest of the field staying zero.
    uint8_t row[account_record_size] = {};
    std::memset(row + account_signature, who, 16);
    std::memset(row + account_last_serial, serial, 16);
    for (size_t i = 0; i < name.size(); ++i) put_u16le(row + account_current_name + 2 * i, name[i]);
    for (size_t i = 0; i < previous.size(); ++i)
      put_u16le(row + account_previous_name + 2 * i, previous[i]);
    server_transaction t;
    insert_row(server_tables[table_signature2], row, sizeof row);
  }
  static void put_quota(uint8_t serial, uint32_t allowed) {
    uint8_t row[nlq_row_size] = {};
    std::memset(row + nlq_serial, serial, 16);
    put_u32le(row + nlq_areas_allowed, allowed);
    server_transaction t;
    insert_row(server_tables[table_nlq], row, sizeof row);
  }
  // No value means that there is no row, which differs from an allowance of 0.
  static std::optional<uint32_t> quota_of(uint8_t serial) {
    uint8_t row[nlq_row_size] = {};
    std::memset(row + nlq_serial, serial, 16);
    server_transaction t;
    if (!find_row(server_tables[table_nlq], row, sizeof row, search_equal, "PRIMARY"))
      return std::nullopt;
    return get_u32le(row + nlq_areas_allowed);
  }
  // A ban row without its serial. In the expected results of the table below, start and end are
  // offsets from the time of the request.
  struct ban {
    int64_t start, end;
    uint32_t kind;
  };
  static void put_ban(uint8_t serial, int64_t start, int64_t end, uint32_t kind) {
    uint8_t row[ban_row_size] = {};
    std::memset(row + ban_serial, serial, 16);
    put_i64le(row + ban_stamp, start);
    put_i64le(row + ban_expiry, end);
    put_u32le(row + ban_flags, kind);
    server_transaction t;
    insert_row(server_tables[table_ban], row, sizeof row);
  }
  static std::optional<ban> ban_of(uint8_t serial) {
    uint8_t row[ban_row_size] = {};
    std::memset(row + ban_serial, serial, 16);
    server_transaction t;
    if (!find_row(server_tables[table_ban], row, sizeof row, search_equal, "PRIMARY"))
      return std::nullopt;
    return ban{get_i64le(row + ban_stamp), get_i64le(row + ban_expiry), get_u32le(row + ban_flags)};
  }
  // A logged-in session of account `who` on installation `serial`.
  static void log_in_from(uint32_t session, uint8_t who, uint8_t serial) {
    // The login comes first and the serial is written over it, so several accounts can share one
    // installation.
    log_in(session, who);
    std::memset(session_of(session).at(session_serial), serial, 16);
  }
  // Two independent parts behind the account signature at 4: the allowance with its switch at 20
  // and value at 21, and the ban with its switch at 25, kind at 26 and days at 30. The values are
  // not aligned, hence the byte-wise writes.
  static std::vector<uint8_t> ban_request(uint8_t who, bool set_allowance, uint32_t allowed,
                                          bool set_ban, uint32_t kind, int32_t days) {
    std::vector<uint8_t> job(34, 0);
    put_u32le(job.data(), REQUEST_TYPE_SET_BAN_AND_NB_AREAS_ALLOWED);
    std::memset(job.data() + 4, who, 16);
    job[20] = set_allowance;
    put_u32le(job.data() + 21, allowed);
    job[25] = set_ban;
    put_u32le(job.data() + 26, kind);
    put_i32le(job.data() + 30, days);
    return job;
  }
  // Calls the handler without going through the dispatch; the first argument is the channel.
  int32_t send_as_admin(const std::vector<uint8_t>& job) {
    return treat_request_set_ban_and_nb_areas_allowed(4, admin, job.data());
  }
  void SetUp() override {
    WorldDatabaseTest::SetUp();
    log_in(admin, 0xAD);
    // Without this flag the handler refuses the request with -1, as session 3 shows further down.
    session_of(admin).set_u8(session_admin_flags + admin_flag_server_admin, 1);
  }
  static constexpr uint32_t admin = 9;
  static constexpr uint8_t target = 0x51, serial = 0x71;
};

TEST_F(BanTest, BansAndAllowancesFollowTheRequest) {
  const int64_t now = int64_t(test::fake_filetime);
  struct row_case {
    const char* what;
    std::optional<ban> before;
    uint32_t kind;
    int32_t days;
    std::optional<ban> after;  // end relative to now, start = now
  };
  // Ending a ban keeps its row and kind and sets the end to the time of the request. A new ban
  // replaces the old one entirely: kind 0x21 becomes 0x04 rather than a mix of both, and 9
  // remaining days become 1.
  const row_case cases[] = {
      {"0 days ends a running ban at once", ban{now - 10, now + 5 * test::one_day, 1}, 1, 0,
       ban{0, 0, 1}},
      {"0 days without a ban writes nothing", std::nullopt, 1, 0, std::nullopt},
      {"kind 0 without a ban writes nothing", std::nullopt, 0, 3, std::nullopt},
      {"a new ban of 2 days", std::nullopt, 0x20, 2, ban{0, 2 * test::one_day, 0x20}},
      {"a running ban replaced", ban{now - 10, now + 9 * test::one_day, 0x21}, 0x04, 1,
       ban{0, test::one_day, 0x04}},
  };
  put_named_account(target, serial, u"Target");
  for (const row_case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // Removes the row the previous case left, so a case without a ban before it really starts
      // without one.
      server_transaction t;
      uint8_t row[ban_row_size] = {};
      std::memset(row + ban_serial, serial, 16);
      if (find_row(server_tables[table_ban], row, sizeof row, search_equal, "PRIMARY"))
        delete_row(server_tables[table_ban], row, sizeof row, "PRIMARY");
    }
    if (c.before) put_ban(serial, c.before->start, c.before->end, c.before->kind);
    // The clock moves on for each case, so a start that equals `at` must have been written by this
    // request.
    test::fake_filetime += 1000;
    int64_t at = int64_t(test::fake_filetime);
    EXPECT_EQ(send_as_admin(ban_request(target, false, 0, true, c.kind, c.days)), 0);
    std::optional<ban> got = ban_of(serial);
    // Stops here on a mismatch, because reading an empty value below would be undefined.
    ASSERT_EQ(got.has_value(), c.after.has_value());
    if (!got) continue;
    EXPECT_EQ(got->start, at);
    // For the new ban of 2 days this is `at` plus two days; for 0 days it is `at` itself.
    EXPECT_EQ(got->end, at + c.after->end);
    EXPECT_EQ(got->kind, c.after->kind);
  }

  // The allowance: set where the installation has a row, never created.
  put_quota(serial, 5);
  EXPECT_EQ(send_as_admin(ban_request(target, true, 17, false, 0, 0)), 0);
  EXPECT_EQ(quota_of(serial), 17u);
  // Installation 0x72 has an account but no allowance row: the request returns 0 and no row
  // appears.
  put_named_account(0x52, 0x72, u"Other");
  EXPECT_EQ(send_as_admin(ban_request(0x52, true, 17, false, 0, 0)), 0);
  EXPECT_FALSE(quota_of(0x72).has_value());
  // An unknown account, and a requester without administrator flag 4.
  EXPECT_EQ(send_as_admin(ban_request(0x99, true, 3, true, 1, 2)), 0);
  log_in(3, 0x33);
  // Session 3 is logged in but has no administrator flag. After the clear below it is not logged
  // in at all; both give -1, and the allowance stays at 17.
  EXPECT_EQ(treat_request_set_ban_and_nb_areas_allowed(4, 3, ban_request(target, true, 1, false, 0, 0).data()), -1);
  EXPECT_EQ(quota_of(serial), 17u);
  session_of(3).clear();
  EXPECT_EQ(treat_request_set_ban_and_nb_areas_allowed(4, 3, ban_request(target, true, 1, false, 0, 0).data()), -1);
  // None of the requests, accepted or refused, is answered with a job.
  EXPECT_TRUE(io.sent.empty());
}

TEST_F(BanTest, RefusingBanDisconnectsEverySessionOfTheInstallation) {
  put_named_account(target, serial, u"Target");
  log_in_from(2, target, serial);
  log_in_from(3, 0x52, serial);  // another account on the same installation
  log_in_from(4, 0x53, 0x72);    // another installation
  log_in_from(5, 0x54, serial);  // an observer is left alone
  session_of(5).set_u8(session_admin_flags + admin_flag_hidden, 1);
  // Kind 0x01 keeps the installation out, so its open sessions are closed at once: 2 and 3 go
  // although 3 belongs to another account, while 4 (other serial) and 5 (hidden) stay.
  EXPECT_EQ(send_as_admin(ban_request(target, false, 0, true, 0x01, 2)), 0);
  std::vector<uint32_t> closed;
  for (auto [session, delay] : io.closes) closed.push_back(session);
  EXPECT_EQ(closed, (std::vector<uint32_t>{2, 3}));
}

TEST_F(BanTest, ExpulsionLogGivesTheThousandNewestOfTheDomain) {
  // "current (previous)" would be "Alexandra Longname (Bartholomew)", longer than the 23 units an
  // entry has room for.
  put_named_account(0x61, serial, u"Alexandra Longname", u"Bartholomew");
  const int64_t base = 130000000000000000;
  {
    server_transaction t;
    auto log = [](uint32_t domain, int64_t dtf, uint32_t object, uint8_t who) {
      uint8_t row[cheatout_row_size] = {};
      put_u32le(row + cheatout_domain_id, domain);
      put_i64le(row + cheatout_stamp, dtf);
      put_u32le(row + cheatout_object, object);
      std::memset(row + cheatout_signature, who, 16);
      insert_row(server_tables[table_cheatout], row, sizeof row);
    };
    // Odd rows belong to 0x61, which has an account, and even rows to 0x62, which has none. Object
    // i is 1000 + i, so an entry can be traced back to its row.
    for (uint32_t i = 0; i < 1500; ++i) log(7, base + i, 1000 + i, i % 2 ? 0x61 : 0x62);
    // The neighbouring domains hold a newer and an older stamp than all of domain 7; a walk that
    // runs past the domain's end on either side would pick one of them up.
    log(6, base + 5000, 1, 0x61);
    log(8, base - 5000, 1, 0x61);
  }
  log_in(3, 0x33);
  uint8_t job[12] = {};
  put_u32le(job, REQUEST_TYPE_GET_BLOCKINGS);
  put_u32le(job + 4, 7);
  // A value of the requester's own, which comes back unchanged in the page at offset 8.
  put_u32le(job + 8, 0xC0FFEE);
  ASSERT_EQ(treat_request_get_blockings(4, 3, job), 0);
  ASSERT_EQ(io.sent.size(), 1u);
  const std::vector<uint8_t>& page = io.sent[0].job;
  EXPECT_EQ(io.sent[0].channel, 4);
  // A header of 16 bytes and 1000 entries of 58: the stamp (8), the object (4) and the name (23
  // units, 46 bytes).
  ASSERT_EQ(page.size(), 16u + 58u * 1000u);
  EXPECT_EQ(get_u32le(page.data()), uint32_t(EVENT_TYPE_BLOCKINGS_PAGE));
  EXPECT_EQ(get_u32le(page.data() + 4), 7u);
  EXPECT_EQ(get_u32le(page.data() + 8), 0xC0FFEEu);
  EXPECT_EQ(get_u32le(page.data() + 12), 1000u);
  auto name_at = [&](uint32_t i) {
    std::u16string name;
    for (uint32_t u = 0; u < 23; ++u) name += char16_t(get_u16le(page.data() + 16 + 58 * i + 12 + 2 * u));
    return name;
  };
  const uint8_t* first = page.data() + 16;
  // Newest first: entry 0 is row 1499 with object 1000 + 1499 = 2499, entry 1 is row 1498 of the
  // missing account, and entry 999 is row 500. The 500 oldest rows are left out.
  EXPECT_EQ(get_i64le(first), base + 1499);
  EXPECT_EQ(get_u32le(first + 8), 2499u);
  // The first 23 units of "current (previous)"; a missing account.
  EXPECT_EQ(name_at(0), u"Alexandra Longname (Bar");
  // The nine units of "<unknown>" are padded with 14 zeros to the full 23.
  EXPECT_EQ(name_at(1), std::u16string(u"<unknown>") + std::u16string(14, u'\0'));
  EXPECT_EQ(get_i64le(page.data() + 16 + 58 * 999), base + 500);

  // Not logged in: disconnected.
  EXPECT_EQ(test::dispatched_result(12, job, sizeof job), -1);
}

TEST_F(BanTest, BlockingsGoToTheLoggedInSessionOfTheAccount) {
  {
    // The row goes in under its own transaction, which ends with this block before the one for the
    // calls begins.
    server_transaction t;
    uint8_t row[blocking_row_size] = {};
    std::memset(row + blocking_avatar, 0x44, 16);
    put_u32le(row + blocking_object, 77);
    insert_row(server_tables[table_blocking], row, sizeof row);
  }
  server_transaction t;
  send_blockings_to_user(std::vector<uint8_t>(16, 0x44).data());
  // With nobody logged in under that account nothing is sent, and the lookup gives -1.
  EXPECT_TRUE(io.sent.empty());
  EXPECT_EQ(find_session_by_signature(std::vector<uint8_t>(16, 0x44).data()), -1);
  log_in(6, 0x44);
  io.active[6] = true;
  EXPECT_EQ(find_session_by_signature(std::vector<uint8_t>(16, 0x44).data()), 6);
  send_blockings_to_user(std::vector<uint8_t>(16, 0x44).data());
  ASSERT_EQ(io.sent.size(), 1u);
  EXPECT_EQ(io.sent[0].channel, 2);
  EXPECT_EQ(io.sent[0].session, 6u);
  EXPECT_EQ(get_u32le(io.sent[0].job.data()), uint32_t(EVENT_TYPE_BLOCKINGS));
  // The event carries the number of objects and then their ids, here the single object 77.
  EXPECT_EQ(get_u32le(io.sent[0].job.data() + 4), 1u);
  EXPECT_EQ(get_u32le(io.sent[0].job.data() + 8), 77u);
}

}  // namespace
}  // namespace tavrin
