// Web users on a temporary server database with the web clock set by the
// test: creation, the cookie, guest adoption by address, expiry, account
// links and the purge queue.
#include "web/web_users.h"

#include <gtest/gtest.h>

#include "server/core/tables/layout_ban.h"
#include "server/core/tables/layout_signature2.h"
#include "tests/web/web_db_fixture.h"
#include "web/handler_state.h"

namespace tavrin::test {
namespace {

constexpr uint32_t handler = 7;

class WebUsers : public WebDatabaseTest {
 protected:
  // One page request: the state as the reply-header hook leaves it.
  http_handler_state& visit(const net_address& address,
                            const std::array<uint8_t, 16>& cookie = {}, uint32_t language = 1) {
    clear_handler_state(handler);
    http_handler_state& state = handler_state(handler);
    state.remote_address = address;
    state.cookie = cookie;
    state.language = language;
    load_web_user(handler);
    return state;
  }
  http_handler_state& visit_linked(const net_address& address, const uint8_t signature[16],
                                   const std::array<uint8_t, 16>& cookie = {}) {
    clear_handler_state(handler);
    http_handler_state& state = handler_state(handler);
    state.remote_address = address;
    state.cookie = cookie;
    state.session_linked = 1;
    std::memcpy(state.signature.data(), signature, 16);
    load_web_user(handler);
    return state;
  }
  static void put_account(uint8_t fill, const char16_t* name, uint32_t number) {
    uint8_t account[account_record_size] = {};
    std::memset(account + account_signature, fill, 16);
    for (size_t i = 0; name[i]; ++i) put_u16le(account + account_current_name + 2 * i, name[i]);
    put_u32le(account + account_current_name + 48, number);
    put_u32le(account + account_profile_value, 2);  // German
    account[account_gender] = 1;
    account[account_time_zone] = uint8_t(-3);
    std::memset(account + account_last_serial, fill ^ 0xFF, 16);
    server_transaction transaction;
    insert_row(server_tables[table_signature2], account, sizeof account);
  }
  static std::u16string name_of(const http_handler_state& state) {
    return std::u16string(state.display_name.data());
  }

  const net_address home = make_ipv4_mapped(127, 0, 0, 1);
  const net_address away = make_ipv4_mapped(127, 0, 0, 2);
};

TEST_F(WebUsers, AFirstVisitMakesUserOneAndTheCookieFindsItAgain) {
  http_handler_state& first = visit(home, {}, 0);
  EXPECT_EQ(first.user_number, 1);
  EXPECT_EQ(first.user_loaded, 1);
  EXPECT_EQ(name_of(first), u"Invit\u00e9_00001");
  EXPECT_EQ(first.icon_kind, 2);
  std::array<uint8_t, 16> cookie = first.cookie;
  EXPECT_NE(cookie, (std::array<uint8_t, 16>{}));
  uint8_t row[web_user_row_size];
  ASSERT_TRUE(user_row(1, row));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(row + web_user_expire), 8), "20300414");
  EXPECT_TRUE(queued(1));  // nothing names it yet

  http_handler_state& again = visit(away, cookie);  // the cookie wins over the address
  EXPECT_EQ(again.user_number, 1);
  EXPECT_EQ(again.cookie, cookie);
  EXPECT_EQ(name_of(again), u"Invit\u00e9_00001");  // the name stays, the language follows
  EXPECT_EQ(again.language, 1u);
}

TEST_F(WebUsers, AVisitWithoutCookieAdoptsTheGuestOfItsAddress) {
  std::array<uint8_t, 16> cookie = visit(home).cookie;
  http_handler_state& adopted = visit(home);
  EXPECT_EQ(adopted.user_number, 1);
  EXPECT_EQ(adopted.cookie, cookie);
  http_handler_state& other = visit(away);
  EXPECT_EQ(other.user_number, 2);
  EXPECT_EQ(name_of(other), u"Guest_00002");
}

TEST_F(WebUsers, AForeignOrForgedCookieGivesANewUser) {
  visit(home);
  std::array<uint8_t, 16> forged{};
  forged.fill(0x42);
  http_handler_state& state = visit(away, forged);
  EXPECT_EQ(state.user_number, 2);
  EXPECT_NE(state.cookie, forged);
}

TEST_F(WebUsers, ARowExpiringTodayIsReplaced) {
  std::array<uint8_t, 16> cookie = visit(home).cookie;
  advance_days(29);
  EXPECT_EQ(visit(home, cookie).user_number, 1);  // renewed for 30 more days
  advance_days(30);
  http_handler_state& state = visit(home, cookie);
  EXPECT_EQ(state.user_number, 2);
  EXPECT_NE(state.cookie, cookie);
}

TEST_F(WebUsers, ThePurgeDeletesExpiredUnreferencedRowsOnly) {
  visit(home);  // user 1
  visit(away);  // user 2
  uint8_t row[web_user_row_size];
  {
    server_transaction transaction;
    ASSERT_TRUE(user_row(2, row));
    add_web_user_references(1, row);  // a forum field names user 2
    update_row(server_tables[table_groupuser2], row, sizeof row, "user");
  }
  advance_days(31);
  // Each visit looks at one queued row: user 1 (expired, unreferenced) goes;
  // user 2 leaves the queue and stays.
  for (int i = 0; i < 4; ++i) visit(make_ipv4_mapped(10, 0, 0, uint8_t(i + 1)));
  EXPECT_FALSE(user_row(1, row));
  EXPECT_FALSE(queued(1));
  EXPECT_TRUE(user_row(2, row));
  EXPECT_FALSE(queued(2));
}

TEST_F(WebUsers, AnUnexpiredQueuedRowWaitsForItsDate) {
  std::array<uint8_t, 16> cookie = visit(home).cookie;
  advance_days(10);
  visit(home, cookie);  // expiry moves to day 40; the queue row still says day 30
  advance_days(21);     // day 31
  visit(away);
  uint8_t row[web_user_row_size];
  EXPECT_TRUE(user_row(1, row));
  EXPECT_TRUE(queued(1));
}

TEST_F(WebUsers, AProvedSessionMakesAnAccountRow) {
  put_account(0xAB, u"Alice", 7);
  uint8_t signature[16];
  std::memset(signature, 0xAB, 16);
  std::array<uint8_t, 16> guest_cookie = visit(home).cookie;
  http_handler_state& linked = visit_linked(home, signature, guest_cookie);
  EXPECT_EQ(linked.user_number, 2);  // the guest row is not the account's
  EXPECT_EQ(linked.has_account, 1);
  EXPECT_EQ(linked.session_linked, 1);
  EXPECT_EQ(name_of(linked), u"Alice7");
  EXPECT_EQ(linked.language, 2u);
  EXPECT_EQ(linked.icon_kind, 1);
  EXPECT_EQ(linked.tz_hours, -3);
  std::array<uint8_t, 16> account_cookie = linked.cookie;
  http_handler_state& later = visit(home, account_cookie);  // the cookie alone
  EXPECT_EQ(later.user_number, 2);
  EXPECT_EQ(later.has_account, 1);
  EXPECT_EQ(visit_linked(home, signature, account_cookie).user_number, 2);
  // The same account proved from another address gets a row of its own.
  EXPECT_EQ(visit_linked(away, signature, account_cookie).user_number, 3);
  // A proof of an account without a row leaves a guest.
  uint8_t unknown[16];
  std::memset(unknown, 0xCD, 16);
  http_handler_state& guest = visit_linked(home, unknown);
  EXPECT_EQ(guest.has_account, 0);
  EXPECT_EQ(guest.session_linked, 0);
}

TEST_F(WebUsers, ABanOfTheSerialIsListed) {
  put_account(0xAB, u"Bob", 0);
  uint8_t signature[16];
  std::memset(signature, 0xAB, 16);
  EXPECT_EQ(visit_linked(home, signature).ban_listed, 0);
  uint8_t ban[ban_row_size] = {};
  std::memset(ban + ban_serial, 0xAB ^ 0xFF, 16);
  put_u64le(ban + ban_expiry, test_filetime() + filetime_day);
  put_u32le(ban + ban_flags, 0x80);
  {
    server_transaction transaction;
    insert_row(server_tables[table_ban], ban, sizeof ban);
  }
  EXPECT_EQ(visit_linked(home, signature).ban_listed, 1);
  advance_days(2);  // the bar has ended
  EXPECT_EQ(visit_linked(home, signature).ban_listed, 0);
}

}  // namespace
}  // namespace tavrin::test
