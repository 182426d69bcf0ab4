/*
 * Runs the domain requests of a logged-in user through their handlers and checks the jobs sent
 * back and the rows left in the database. The fixture logs in one session whose signature and
 * serial repeat the byte 0x11, so rows added with that seed belong to this user. Helpers insert
 * what a case needs and read rows back afterwards. The handlers return 0 for the refusals tested
 * here too, so a test has to judge by the reply or by the rows. The last test checks the
 * conversion of clock time to five-minute units by itself.
 */
#include "server/services/domain_requests.h"

#include <gtest/gtest.h>

#include <cstring>

#include "database/database.h"
#include "foundation/bytes.h"
#include "server/core/row_access.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/core/server_hooks.h"
#include "server/core/server_transaction.h"
#include "server/core/sessions.h"
#include "server/services/member_roles.h"
#include "server/core/tables/layout_area_quotas.h"
#include "server/core/tables/layout_container2.h"
#include "server/core/tables/layout_domain5.h"
#include "server/core/tables/layout_members2.h"
#include "server/core/tables/layout_nlq.h"
#include "tests/server/core/core_db_fixture.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

constexpr uint32_t user = 3;

// 2026-06-15 12:02:30 UTC, in the middle of a five-minute period: the tests
// compare times read before and after a request, so the clock stands still.
uint64_t fixed_clock() { return 134259985500000000ull; }

class DomainRequestTest : public test::CoreDatabaseTest {
 protected:
  void SetUp() override {
    CoreDatabaseTest::SetUp();
    set_server_clock_source(fixed_clock);
    login(user, 0x11);
  }
  void TearDown() override {
    // Session states are not database rows and outlive a test. Without the reset, ban flags or an
    // admin byte set in one test would reach the next.
    for (uint32_t s = 0; s < session_count; ++s) reset_session_state(s);
    set_server_clock_source(nullptr);
    CoreDatabaseTest::TearDown();
  }
  // Signature and serial get the same seed, so one byte is enough for add_member, add_account and
  // add_nlq to reach this user.
  void login(uint32_t session, uint8_t seed) {
    session_state& s = session_of(session);
    std::memset(s.at(session_signature), seed, 16);
    std::memset(s.at(session_serial), seed, 16);
    const char16_t* name = u"Alma";
    for (int i = 0; name[i]; ++i) put_u16le(s.at(session_current_name) + 2 * i, name[i]);
    s.set_login_state(login_done);
  }
  // The row begins with the two coordinates. Domain 0 stands for an area that nobody holds.
  void add_quota(uint8_t x, uint8_t y, uint32_t domain, uint8_t rentable = 1) {
    uint8_t row[area_quota_size] = {x, y};
    put_u32le(row + area_quota_domain_id, domain);
    row[area_quota_rentable] = rentable;
    ASSERT_EQ(db_insert(server_tables[table_area_quotas], row, sizeof row), 0);
  }
  // `allowed` is the number of areas the serial may still rent; a successful rent lowers it by
  // one.
  void add_nlq(uint8_t seed, int32_t allowed) {
    uint8_t row[nlq_row_size] = {};
    std::memset(row + nlq_serial, seed, 16);
    put_i32le(row + nlq_areas_allowed, allowed);
    ASSERT_EQ(db_insert(server_tables[table_nlq], row, sizeof row), 0);
  }
  void add_domain(uint32_t id, uint32_t rent) {
    uint8_t row[domain_row_size] = {};
    put_u32le(row + domain_row_id, id);
    put_u32le(row + domain_rent, rent);
    ASSERT_EQ(db_insert(server_tables[table_domain5], row, sizeof row), 0);
  }
  // Rank 6 is the owner and -1 a ban. The rank takes one byte, so -1 is stored as 0xFF and a
  // reader has to cast it back to int8_t.
  void add_member(uint32_t domain, uint8_t seed, int8_t rank, uint32_t order = 0,
                  uint32_t expire = 0) {
    uint8_t row[member_row_size] = {};
    put_u32le(row + member_domain_id, domain);
    std::memset(row + member_signature, seed, 16);
    row[member_rank] = uint8_t(rank);
    put_u32le(row + member_order, order);
    put_u32le(row + member_expire, expire);
    ASSERT_EQ(db_insert(server_tables[table_members2], row, sizeof row), 0);
  }
  void add_account(uint8_t seed) {
    account_record a{};
    std::memset(a.data(), seed, 16);
    ASSERT_EQ(db_insert(server_tables[table_signature2], a.data(), a.size()), 0);
  }
  // Reads in a transaction of its own that ends with the call; the caller keeps the copy in `row`.
  bool domain_row(uint32_t id, uint8_t row[domain_row_size]) {
    server_transaction t;
    return read_domain_row_for_test(id, row);
  }
  // Leaves the transaction to the caller. The id in the first four bytes is the search key, and
  // clearing the buffer first removes what an earlier lookup left. `row` is a pointer despite its
  // array form, hence the constant for the size.
  static bool read_domain_row_for_test(uint32_t id, uint8_t row[domain_row_size]) {
    std::memset(row, 0, domain_row_size);
    put_u32le(row, id);
    return db_retrieve(server_tables[table_domain5], row, domain_row_size, search_equal,
                       "primary") == 0;
  }
  bool member_row(uint32_t domain, uint8_t seed, uint8_t row[member_row_size]) {
    uint8_t signature[16];
    std::memset(signature, seed, 16);
    server_transaction t;
    return read_member_row(domain, signature, row);
  }
  int32_t nlq_allowed(uint8_t seed) {
    uint8_t row[nlq_row_size] = {};
    std::memset(row, seed, 16);
    EXPECT_EQ(db_retrieve(server_tables[table_nlq], row, sizeof row, search_equal, "PRIMARY"), 0);
    return get_i32le(row + nlq_areas_allowed);
  }
  // The result of the last EVENT_TYPE_RENT_AREA sent.
  int32_t last_rent_result() {
    // Searched from the end because other jobs can follow the result: a successful rent sends the
    // area info after it.
    for (auto it = io.sent.rbegin(); it != io.sent.rend(); ++it)
      if (get_u32le(it->job.data()) == EVENT_TYPE_RENT_AREA) return get_i32le(it->job.data() + 4);
    return -100;
  }
  // The request has the coordinates at 4 and 5 and the domain at 6. Domain 0 asks for a new domain
  // to be founded for the area.
  int32_t rent(uint8_t x, uint8_t y, uint32_t domain) {
    uint8_t job[10] = {};
    put_u32le(job, REQUEST_TYPE_RENT_AREA);
    job[4] = x, job[5] = y;
    put_u32le(job + 6, domain);
    EXPECT_EQ(treat_request_rent_area(2, user, job), 0);
    return last_rent_result();
  }
};

TEST_F(DomainRequestTest, RentAreaResults) {
  add_nlq(0x11, 2);
  add_quota(1, 1, 0);
  add_quota(2, 2, 9);
  add_quota(3, 3, 0, 0);
  // With 9 as the highest id, a newly founded domain gets id 10, the one looked up below.
  add_domain(9, 0);
  // Held and not rentable areas: the domain founded on the way is rolled back.
  EXPECT_EQ(rent(2, 2, 0), rent_area_not_free);
  EXPECT_EQ(rent(3, 3, 0), rent_area_not_free);
  // No quota row exists for this area, which also counts as not free.
  EXPECT_EQ(rent(7, 7, 0), rent_area_not_free);
  uint8_t row[domain_row_size];
  EXPECT_FALSE(domain_row(10, row));
  uint8_t member[member_row_size];
  EXPECT_FALSE(member_row(10, 0x11, member));
  // Not the owner of domain 9.
  EXPECT_EQ(rent(1, 1, 9), rent_area_not_owner);
  // Founded and rented.
  EXPECT_EQ(rent(1, 1, 0), rent_area_done);
  ASSERT_TRUE(domain_row(10, row));
  EXPECT_EQ(get_u16le(row + domain_name), u'A');
  // Character 4 comes right after the four letters of "Alma": the new domain is named after its
  // founder.
  EXPECT_EQ(get_u16le(row + domain_name + 2 * 4), u'\'');
  // The founder starts with one day of rent, as 288 periods of five minutes are 24 hours.
  EXPECT_EQ(get_u32le(row + domain_rent), get_server_time(288) + 288);
  ASSERT_TRUE(member_row(10, 0x11, member));
  EXPECT_EQ(int8_t(member[member_rank]), 6);
  // Down from 2 by the one success; the refused attempts cost nothing.
  EXPECT_EQ(nlq_allowed(0x11), 1);
  EXPECT_EQ(get_u32le(io.sent.back().job.data()), EVENT_TYPE_GET_AREA_INFO);
  EXPECT_EQ(session_of(user).u32(session_activity_mask) & 0x10000, 0x10000u);
}

TEST_F(DomainRequestTest, RentAreaRefusedWithoutAllowance) {
  add_nlq(0x11, 0);
  add_quota(1, 1, 0);
  EXPECT_EQ(rent(1, 1, 0), rent_area_no_more_allowed);
  uint8_t row[domain_row_size];
  // The domain table is empty in this test, so a founded domain would have had id 1.
  EXPECT_FALSE(domain_row(1, row));
  EXPECT_EQ(nlq_allowed(0x11), 0);
  session_of(user).set_u32(session_ban_flags, 0x20);
  EXPECT_EQ(rent(1, 1, 0), rent_area_no_more_allowed);
}

TEST_F(DomainRequestTest, PayRentStopsBelowTheLimit) {
  add_account(0x11);
  uint32_t now = get_server_time(288);
  // The rent is paid up to this very moment, so the days bought below count from now.
  add_domain(4, now);
  add_member(4, 0x11, 6);
  uint8_t job[12] = {};
  put_u32le(job, REQUEST_TYPE_PAY_RENT);
  put_u32le(job + 4, 4);
  put_u32le(job + 8, 100);  // exactly the 100-day horizon: refused
  EXPECT_EQ(treat_request_pay_rent(2, user, job), 0);
  uint8_t row[domain_row_size];
  ASSERT_TRUE(domain_row(4, row));
  // Refused as a whole; the payment is not cut down to the days that would still fit.
  EXPECT_EQ(get_u32le(row + domain_rent), now);
  put_u32le(job + 8, 99);
  EXPECT_EQ(treat_request_pay_rent(2, user, job), 0);
  ASSERT_TRUE(domain_row(4, row));
  // 99 days are 28512 periods, which stays below the horizon.
  EXPECT_EQ(get_u32le(row + domain_rent), now + 99 * 288);
}

TEST_F(DomainRequestTest, BanRankSetsExpiryOnlyWhenPast) {
  uint32_t now = get_server_time(288);
  add_domain(4, now);
  // The user owns the domain and may change ranks. The two targets differ in their expiry: 0 lies
  // in the past, now + 1000 is still ahead.
  add_member(4, 0x11, 6, 1);
  add_member(4, 0x22, 0, 5, 0);
  add_member(4, 0x33, 0, 6, now + 1000);
  for (uint8_t seed : {0x22, 0x33}) {
    uint8_t job[25] = {};
    put_u32le(job, REQUEST_TYPE_CHANGE_MEMBER_RANK);
    put_u32le(job + 4, 4);
    std::memset(job + 8, seed, 16);
    // Rank -1 in one byte, which bans the member.
    job[24] = 0xFF;
    EXPECT_EQ(treat_request_change_member_rank(2, user, job), 0);
  }
  uint8_t member[member_row_size];
  ASSERT_TRUE(member_row(4, 0x22, member));
  EXPECT_EQ(int8_t(member[member_rank]), -1);
  // 144 periods are twelve hours.
  EXPECT_EQ(get_u32le(member + member_expire), now + 144);
  ASSERT_TRUE(member_row(4, 0x33, member));
  // A time that is still ahead is kept; overwriting it would shorten this one from 1000 periods to
  // 144.
  EXPECT_EQ(get_u32le(member + member_expire), now + 1000);
  // expire_member_bans lifts the first ban once it is due, and stops at the
  // first row that is not.
  add_member(5, 0x44, -1, 0, now - 1);
  {
    // The block ends this transaction before member_row opens its own.
    server_transaction t;
    expire_member_bans();
  }
  // Lifting a ban removes the whole member row, not just the rank. The other two are due at now +
  // 144 and now + 1000 and therefore stay.
  EXPECT_FALSE(member_row(5, 0x44, member));
  EXPECT_TRUE(member_row(4, 0x22, member));
  EXPECT_TRUE(member_row(4, 0x33, member));
}

TEST_F(DomainRequestTest, MyDomainsWithoutAnyIsStillFullSize) {
  uint8_t job[12] = {};
  put_u32le(job, REQUEST_TYPE_GET_MY_DOMAINS);
  // These two values have to come back unchanged at the same offsets of the reply.
  put_u32le(job + 4, 77);
  put_u32le(job + 8, 88);
  EXPECT_EQ(treat_request_get_my_domains(2, user, job), 0);
  ASSERT_EQ(io.sent.size(), 1u);
  const auto& reply = io.sent[0].job;
  // The size does not shrink with an empty list, so a reader has to go by the count at 12 to know
  // how many ids from 16 on are valid.
  ASSERT_EQ(reply.size(), my_domains_reply_size);
  EXPECT_EQ(get_u32le(reply.data() + 4), 77u);
  EXPECT_EQ(get_u32le(reply.data() + 8), 88u);
  EXPECT_EQ(get_u32le(reply.data() + 12), 0u);
  // Owned domains are listed, other ranks are not.
  add_domain(4, 0);
  add_domain(5, 0);
  add_member(4, 0x11, 6);
  add_member(5, 0x11, 3);
  EXPECT_EQ(treat_request_get_my_domains(2, user, job), 0);
  EXPECT_EQ(get_u32le(io.sent.back().job.data() + 12), 1u);
  EXPECT_EQ(get_u32le(io.sent.back().job.data() + 16), 4u);
}

TEST_F(DomainRequestTest, AdministratorBlocksWithoutMembership) {
  add_domain(4, 0);
  // No member row exists for domain 4 yet, so whatever changes is due to the admin byte alone.
  session_of(user).set_u8(session_admin_byte, 1);
  uint8_t job[376] = {};
  put_u32le(job, REQUEST_TYPE_PUT_DOMAIN_INFO);
  put_u32le(job + 4, 4);
  // The mask includes the name bit as well, yet only the block may take effect for someone who is
  // not the owner.
  put_u32le(job + 8, 0x7F);
  put_u16le(job + 12, u'X');
  job[374] = 1;
  EXPECT_EQ(treat_request_put_domain_info(2, user, job), 0);
  uint8_t row[domain_row_size];
  ASSERT_TRUE(domain_row(4, row));
  EXPECT_EQ(row[domain_blocked], 1);
  // The signature of the administrator is recorded together with the block.
  EXPECT_EQ(row[domain_blocker], 0x11);
  EXPECT_EQ(get_u16le(row + domain_name), 0);  // the name is the owner's
  // An owner's mask 0x20 keeps the blocked byte.
  add_member(4, 0x11, 6);
  session_of(user).set_u8(session_admin_byte, 0);
  // Combines 0x01 for the name with 0x20 for the owner settings.
  put_u32le(job + 8, 0x21);
  std::memset(job + 365, 7, 11);
  // Has to follow the fill, since byte 374 lies within the filled range 365 to 375. A 0 here would
  // lift the block if the owner's request reached that byte, and the check for 1 below would fail.
  job[374] = 0;
  EXPECT_EQ(treat_request_put_domain_info(2, user, job), 0);
  ASSERT_TRUE(domain_row(4, row));
  EXPECT_EQ(get_u16le(row + domain_name), u'X');
  EXPECT_EQ(row[domain_blocked], 1);
  EXPECT_EQ(row[domain_owner_settings], 7);
  EXPECT_EQ(row[domain_owner_byte_402], 7);
}

// A domain names only pictures that are stored: each named one holds a
// reference, and a signature of nothing stored leaves both pictures as
// they were.
TEST_F(DomainRequestTest, PicturesMustBeStored) {
  add_domain(4, 0);
  add_member(4, 0x11, 6);
  const uint8_t stored[16] = {0x77, 1}, missing[16] = {0x78, 1};
  {
    server_transaction t;
    const uint8_t content[3] = {1, 2, 3};
    // Storing a picture does not yet count as a reference; the count stays 0 until a domain names
    // it.
    core_hooks().store_container(11, stored, 0, 3, content);
  }
  // Reads the row anew on each call, in its own transaction, so it sees what the handler changed
  // in between. The buffer first holds the search key and then the row found.
  auto count_of_stored = [&] {
    std::vector<uint8_t> row(container_row_size, 0);
    row[container_kind] = 11;
    std::memcpy(row.data() + container_signature, stored, 16);
    server_transaction t;
    EXPECT_TRUE(find_row(server_tables[table_container2], row.data(), row.size(), search_equal,
                         "PRIMARY"));
    return get_u32le(row.data() + container_reference_count);
  };
  uint8_t job[376] = {};
  put_u32le(job, REQUEST_TYPE_PUT_DOMAIN_INFO);
  put_u32le(job + 4, 4);
  // Bit 0x4 covers both pictures at once: the domain picture at 332 and the wallpaper at 348.
  put_u32le(job + 8, 0x4);
  std::memcpy(job + 332, stored, 16);
  std::memcpy(job + 348, missing, 16);
  EXPECT_EQ(treat_request_put_domain_info(2, user, job), 0);
  uint8_t row[domain_row_size];
  ASSERT_TRUE(domain_row(4, row));
  EXPECT_EQ(row[domain_picture], 0);
  EXPECT_EQ(row[domain_wallpaper], 0);
  // The stored picture would have been acceptable by itself, but the missing wallpaper refuses
  // both, so no reference may be left over.
  EXPECT_EQ(count_of_stored(), 0u);

  // Zeros name no picture, so nothing missing is left in the request.
  std::memset(job + 348, 0, 16);
  EXPECT_EQ(treat_request_put_domain_info(2, user, job), 0);
  ASSERT_TRUE(domain_row(4, row));
  EXPECT_EQ(std::memcmp(row + domain_picture, stored, 16), 0);
  EXPECT_EQ(count_of_stored(), 1u);
  // Named again: still one reference.
  EXPECT_EQ(treat_request_put_domain_info(2, user, job), 0);
  EXPECT_EQ(count_of_stored(), 1u);
  // Taking the picture away releases its reference. The container row itself remains, or
  // count_of_stored would report a failure.
  std::memset(job + 332, 0, 16);
  EXPECT_EQ(treat_request_put_domain_info(2, user, job), 0);
  EXPECT_EQ(count_of_stored(), 0u);
}

TEST_F(DomainRequestTest, RoleEntryNeedsAnArea) {
  add_domain(4, 0);
  add_member(4, 0x11, 6);
  {
    server_transaction t;
    // The entry carries a place inside an area of the domain. Without an area there is no place to
    // give, and the result is 1.
    EXPECT_EQ(send_my_role_entry(user, 4), 1);
  }
  add_quota(2, 3, 4);
  {
    server_transaction t;
    EXPECT_EQ(send_my_role_entry(user, 4), 0);
  }
  const auto& job = io.sent.back().job;
  ASSERT_EQ(job.size(), my_roles_header_size + my_roles_entry_size);
  // The middle of the area: an area is 2^24 units wide and 8388608 is half of that. For coordinate
  // 2 this gives 33554432 + 8388608 = 41943040.
  EXPECT_EQ(get_u32le(job.data() + 20 + 352), (2u << 24) + 8388608u);
  EXPECT_EQ(get_u32le(job.data() + 20 + 356), (3u << 24) + 8388608u);
  EXPECT_EQ(get_u32le(job.data() + 20 + 360), 16614400u);
}

TEST(UtcFiveMinuteUnits, FirstDayOf1901) {
  // 1901-01-01 00:00 UTC, then 1901-01-02 01:07.
  uint64_t day0 = 109572ull * 86400 * 10000000;
  EXPECT_EQ(utc_five_minute_units(day0), 0u);
  // One day is 288 units and one hour 12; seven minutes give 1, with the two left over dropped, so
  // the sum is 301.
  EXPECT_EQ(utc_five_minute_units(day0 + (86400ull + 3600 + 7 * 60) * 10000000), 288u + 12 + 1);
}

}  // namespace
}  // namespace tavrin
