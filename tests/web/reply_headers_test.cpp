// The reply-header hook behind the in-process web listener, on a temporary
// server database: caching lines and the cookie per path, the language,
// time-zone reports, game-session proofs by address with the refusal of
// guessing addresses, and login codes.
#include "web/reply_headers.h"

#include <gtest/gtest.h>


#include "server/core/sessions.h"
#include "server/core/tables/layout_signature2.h"
#include "tcpip/tcp_blocks.h"
#include "tests/server/core/fake_server_io.h"
#include "tests/web/web_db_fixture.h"
#include "tests/web/web_fixture.h"
#include "web/handler_state.h"
#include "web/login_codes.h"

namespace tavrin::test {
namespace {

// Runs a real listener on the loopback interface for each fixture test and talks to it in raw HTTP
// text. The page hooks print the visitor state that add_reply_headers worked out, so a test checks
// headers and state from one reply. Requests can come from different loopback addresses, which
// matters for session proofs and for shutting an address out. A proof needs what open_session
// plants: an account row, a logged-in slot with the same signature, and the client address. The
// last test calls the login-code functions directly, with no listener.
constexpr uint32_t session_slot = 5;
// A session number is the slot's generation times 1024 plus the slot: 3 * 1024 + 5 = 3077. Adding
// 1024 names the same slot in generation 4.
constexpr uint32_t session_number = 3 * 1024 + session_slot;

// GET and POST hooks that show what the reply-header hook learned.
void fill_visitor_config(http_server_config& config) {
  // Lets each request through, so what the body shows depends on the reply-header hook alone.
  config.access_hook = [](uint32_t, tcp_handler&, http_path, http_request&) { return true; };
  auto show = [](uint32_t index, tcp_handler& handler, http_path, http_request&) {
    const http_handler_state& s = handler_state(index);
    // Tests search for "user=1 " with the space behind it, so that user 10 would not match. Keep a
    // field after the number.
    std::string text = "user=" + std::to_string(s.user_number) +
                       " linked=" + std::to_string(s.session_linked) +
                       " account=" + std::to_string(s.has_account) +
                       " lang=" + std::to_string(s.language) +
                       " loaded=" + std::to_string(s.user_loaded);
    CS_write(handler, text, 6);
  };
  config.get_page_hook = show;
  config.post_action_hook = show;
  config.reply_header_hook = add_reply_headers;
}

class ReplyHeaders : public WebDatabaseTest {
 protected:
  void SetUp() override {
    WebDatabaseTest::SetUp();
    fill_visitor_config(config_);
    // Built after config_ has its hooks and held by pointer, so TearDown can stop it at a chosen
    // moment.
    listener_ = std::make_unique<web_listener>(config_);
    ASSERT_TRUE(listener_->ready());
  }
  void TearDown() override {
    // The listener goes first, so no request is still being served when the session and the
    // database are taken away.
    listener_.reset();
    // The session slot is not part of the test object and would stay logged in for the next test.
    session_of(session_slot).clear();
    WebDatabaseTest::TearDown();
  }

  // extra holds whole header lines, each with its own line end, because the blank line that closes
  // the head follows directly. source selects the loopback address the request comes from.
  std::string get(const std::string& path, const std::string& extra = "", uint8_t source = 1) {
    int s = connect_loopback(listener_->port(), false, source);
    if (s < 0) return "(no connection)";
    send_text(s, "GET " + path + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n");
    // The server closes the connection after its reply, so the end of the stream marks the end of
    // the reply.
    std::string reply = read_until_close(s);
    ::close(s);
    return reply;
  }
  std::string post(const std::string& path, const std::string& body, uint8_t source = 1) {
    int s = connect_loopback(listener_->port(), false, source);
    send_text(s, "POST " + path +
                     " HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                     "Content-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n" + body);
    std::string reply = read_until_close(s);
    ::close(s);
    return reply;
  }
  // A logged-in game session of account 0xAB.. from 127.0.0.1.
  void open_session() {
    // The row's signature is the same 16 bytes put into the session below, which is how a proved
    // session leads to this account.
    uint8_t account[account_record_size] = {};
    std::memset(account + account_signature, 0xAB, 16);
    put_u16le(account + account_current_name, u'Z');
    {
      server_transaction transaction;
      insert_row(server_tables[table_signature2], account, sizeof account);
    }
    // The generation is stored already multiplied by 1024, without the slot, so it must stay in
    // step with session_number.
    session_generation(session_slot).store(3 * 1024);
    session_state& session = session_of(session_slot);
    session.set_login_state(login_done);
    std::memset(session.at(session_signature), 0xAB, 16);
    // Addresses are kept in 16-byte form, so the IPv4 address is mapped before it is copied.
    net_address home = make_ipv4_mapped(127, 0, 0, 1);
    std::memcpy(session.at(session_client_address), home.bytes, 16);
    io_.active[session_slot] = true;
  }
  // Returns the cookie's value if it is 32 lower-case hex digits followed by exactly the expected
  // attributes, and otherwise an empty string. Max-Age 2592000 is 30 days. A changed attribute
  // thus shows up as a missing cookie.
  static std::string cookie_of(const std::string& reply) {
    const std::string head = "Set-Cookie: tavrin=";
    const std::string tail = "; path=/; SameSite=Strict; Max-Age=2592000; HttpOnly\r\n";
    size_t at = reply.find(head);
    if (at == std::string::npos || reply.compare(at + head.size() + 32, tail.size(), tail) != 0)
      return std::string();
    std::string value = reply.substr(at + head.size(), 32);
    for (char c : value)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::string();
    return value;
  }
  // Keeps the line end of the last header, so the head can be compared with a list of complete
  // lines.
  static std::string head(const std::string& reply) { return reply.substr(0, reply.find("\r\n\r\n") + 2); }

  http_server_config config_;
  std::unique_ptr<web_listener> listener_;
  fake_server_io io_;
};

TEST_F(ReplyHeaders, CachingLinesAndTheCookiePerPath) {
  const std::string base = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n";
  // The whole head is compared, so this also shows that the page sets no cookie.
  EXPECT_EQ(head(get("/tavrin/index.html")), base + "Cache-Control: max-age=86400\r\n");
  std::string picture = get("/img/12.jpg");
  EXPECT_NE(cookie_of(picture), "");
  EXPECT_NE(picture.find("Cache-Control: max-age=32000000\r\n"), std::string::npos);
  // A numbered icon is cached like a picture but sets no cookie. With a letter in place of the
  // number, the name gets neither line.
  std::string icon = head(get("/icon7.gif"));
  EXPECT_EQ(icon.find("Set-Cookie"), std::string::npos);
  EXPECT_NE(icon.find("Cache-Control: max-age=32000000\r\n"), std::string::npos);
  std::string other = head(get("/iconx.gif"));
  EXPECT_EQ(other.find("Set-Cookie"), std::string::npos);
  EXPECT_EQ(other.find("Cache-Control"), std::string::npos);
  EXPECT_NE(get("/default.html").find("Cache-Control: no-cache, no-store\r\n"), std::string::npos);
  EXPECT_NE(get("/emoticons.html").find("Cache-Control: max-age=86400\r\n"), std::string::npos);
  // For such a path the visitor is not looked up at all.
  EXPECT_NE(reply_body(get("/iconx.gif")).find("loaded=0"), std::string::npos);
}

TEST_F(ReplyHeaders, TheCookieKeepsTheVisitorAndTheLanguageFollowsTheBrowser) {
  std::string first = get("/default.html", "Accept-Language: de-DE,de\r\n");
  EXPECT_NE(reply_body(first).find("user=1 "), std::string::npos);
  EXPECT_NE(reply_body(first).find("lang=2"), std::string::npos);
  std::string cookie = cookie_of(first);
  ASSERT_EQ(cookie.size(), 32u);
  // The request comes from another address, so it is the cookie that brings back user 1. It names
  // no language, and the value falls to 1: the German of the first visit is not carried over.
  std::string again = get("/default.html", "Cookie: a=1; tavrin=" + cookie + "\r\n", 2);
  EXPECT_EQ(cookie_of(again), cookie);
  EXPECT_NE(reply_body(again).find("user=1 "), std::string::npos);
  EXPECT_NE(reply_body(again).find("lang=1"), std::string::npos);
  // A malformed cookie from another address is a new visitor.
  std::string forged = get("/default.html", "Cookie: tavrin=" + cookie.substr(2) + "\r\n", 3);
  // Two characters are missing, which leaves 30 digits, so the cookie is not accepted and the next
  // user number is given out.
  EXPECT_NE(reply_body(forged).find("user=2 "), std::string::npos);
}

TEST_F(ReplyHeaders, TimeZoneReports) {
  std::string cookie = cookie_of(get("/default.html"));
  auto hours = [&] {
    uint8_t row[web_user_row_size];
    EXPECT_TRUE(user_row(1, row));
    return get_i32le(row + web_user_tz_hours);
  };
  get("/tz/-120.html", "Cookie: tavrin=" + cookie + "\r\n");
  // The path carries minutes with the sign turned round: -120 is stored as +2 hours.
  EXPECT_EQ(hours(), 2);
  get("/tz/330.html", "Cookie: tavrin=" + cookie + "\r\n");
  // 330 minutes are 5.5 hours; the half is dropped and -5 is stored.
  EXPECT_EQ(hours(), -5);
  get("/tz/800.html", "Cookie: tavrin=" + cookie + "\r\n");
  // 800 minutes are more than 13 hours. The report is ignored and the earlier value stays.
  EXPECT_EQ(hours(), -5);
  uint8_t row[web_user_row_size];
  ASSERT_TRUE(user_row(1, row));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(row + web_user_tz_date), 8), "20300315");
}

TEST_F(ReplyHeaders, AGameSessionIsProvedOnlyFromItsAddress) {
  open_session();
  std::string path = "/default.html?login=" + std::to_string(session_number);
  EXPECT_NE(reply_body(get(path, "", 2)).find("linked=0 account=0"), std::string::npos);
  EXPECT_NE(reply_body(get(path, "", 1)).find("linked=1 account=1"), std::string::npos);
  EXPECT_NE(reply_body(get("/default.html?login=" + std::to_string(session_number + 1024), "", 1))
                .find("linked=0"),
            std::string::npos);  // another generation of the slot
}

TEST_F(ReplyHeaders, TenFailedProofsShutAnAddressOutForTenMinutes) {
  open_session();
  std::string right = "/default.html?login=" + std::to_string(session_number);
  // The numbers 1000 to 1009 never reach 3077, so these are ten failures from one address.
  for (int i = 0; i < 10; ++i) get("/default.html?login=" + std::to_string(1000 + i), "", 1);
  EXPECT_NE(reply_body(get(right, "", 1)).find("linked=0"), std::string::npos);
  advance_seconds(599);
  // One second before the ten minutes are over. This try and the one before it do not prolong the
  // wait, since the right number works again at exactly 600 seconds.
  EXPECT_NE(reply_body(get(right, "", 1)).find("linked=0"), std::string::npos);
  advance_seconds(1);
  EXPECT_NE(reply_body(get(right, "", 1)).find("linked=1"), std::string::npos);
}

TEST_F(ReplyHeaders, LoginCodesWorkOnceWithinThreeMinutes) {
  open_session();
  // Codes are kept apart from the database, so some could be left over from another test.
  clear_login_codes();
  uint8_t signature[16];
  std::memset(signature, 0xAB, 16);
  ASSERT_TRUE(issue_login_code("AbC123", signature));
  // Issued as "AbC123" and sent as "aBc123": letter case does not count. The signature leads to
  // the account row made by open_session.
  EXPECT_NE(reply_body(post("/login2.html", "code=aBc123")).find("linked=1 account=1"),
            std::string::npos);
  // The same code again, already spent by the request above.
  EXPECT_NE(reply_body(post("/login2.html", "code=ABC123")).find("linked=0"), std::string::npos);
  ASSERT_TRUE(issue_login_code("XYZ789", signature));
  // One second past the three minutes.
  advance_seconds(181);
  EXPECT_NE(reply_body(post("/login2.html", "code=XYZ789")).find("linked=0"), std::string::npos);
}

TEST(LoginCodes, ThreeSlotsEachRedeemedOnce) {
  clear_login_codes();
  // The first byte is 1, so out[0] shows whether a signature was handed over.
  uint8_t signature[16] = {1};
  uint8_t out[16];
  EXPECT_TRUE(issue_login_code("AAAAAA", signature));
  EXPECT_TRUE(issue_login_code("BBBBBB", signature));
  EXPECT_TRUE(issue_login_code("CCCCCC", signature));
  EXPECT_FALSE(issue_login_code("DDDDDD", signature));  // all three live
  EXPECT_FALSE(redeem_login_code("AAAAA", out));         // too short
  // The middle code is redeemed first, so the order of issue does not matter.
  EXPECT_TRUE(redeem_login_code("bbbbbb", out));
  EXPECT_EQ(out[0], 1);
  EXPECT_FALSE(redeem_login_code("bbbbbb", out));
  // A failed try clears out, so the signature from the earlier success does not linger there.
  EXPECT_EQ(out[0], 0);
  // The remaining two codes are untouched by the failed tries and by the use of the other slot.
  EXPECT_TRUE(redeem_login_code("aaaaaa", out));
  EXPECT_TRUE(redeem_login_code("cccccc", out));
}

}  // namespace
}  // namespace tavrin::test
