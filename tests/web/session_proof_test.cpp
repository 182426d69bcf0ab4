// A scripted client logs in to a server over the real transport; a page
// request whose "login" parameter holds its session id links the web user
// to the account, but only from the client's own address.
#include <gtest/gtest.h>

#include "platform/file.h"
#include "server/core/login_settings.h"
#include "server/core/server_clock.h"
#include "tcpip/tcp_blocks.h"
#include "tests/server/core/core_db_fixture.h"
#include "tests/server/services/login_fixture.h"
#include "tests/server/services/loopback_login.h"
#include "tests/web/web_fixture.h"
#include "web/handler_state.h"
#include "web/proof_limiter.h"
#include "web/reply_headers.h"

namespace tavrin {
namespace {

// Lets a test see, through an ordinary page reply, what the web side has stored about a visitor.
// The page hook writes the handler state of its own index as text, so the reply body shows whether
// the session and account were linked. The fixture runs the login server beside this web
// configuration, and its page method fetches one path from a chosen loopback source. The test logs
// in first, then requests the same path from two sources.
void fill_visitor_config(http_server_config& config) {
  config.access_hook = [](uint32_t, tcp_handler&, http_path, http_request&) { return true; };
  config.get_page_hook = [](uint32_t index, tcp_handler& handler, http_path, http_request&) {
    const http_handler_state& s = handler_state(index);
    std::u16string name(s.display_name.data());
    CS_write(handler,
             "linked=" + std::to_string(s.session_linked) +
                 " account=" + std::to_string(s.has_account) +
                 " language=" + std::to_string(s.language) + " name=" + utf16_to_utf8(name),
             6);
  };
  config.reply_header_hook = add_reply_headers;
}

class SessionProof : public test::CoreDatabaseTest {
 protected:
  // The base set-up comes first because the later steps use its folder. Proof failures are cleared
  // here and in TearDown, so that refused requests in one test don't count in another.
  void SetUp() override {
    CoreDatabaseTest::SetUp();
    load_server_id();
    set_login_settings_file((folder_ / "none.ini").string());
    ASSERT_EQ(server.start(folder_.string()), 0);
    reset_proof_failures();
    fill_visitor_config(config);
  }
  void TearDown() override {
    // The server stops before its session slots are reset, and the base class is torn down last.
    server.stop();
    for (uint32_t s = 0; s < session_count; ++s) reset_session_state(s);
    reset_proof_failures();
    CoreDatabaseTest::TearDown();
  }
  std::string page(uint16_t port, const std::string& path, uint8_t source) {
    int s = connect_loopback(port, false, source);
    if (s < 0) return "(no connection)";
    send_text(s, "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    // Reading ends when the server closes the connection, so the whole reply is there before its
    // body is taken.
    std::string reply = read_until_close(s);
    ::close(s);
    return reply_body(reply);
  }
  test::loopback_server server;
  http_server_config config;
};

TEST_F(SessionProof, TheSessionIdLinksTheAccountFromTheClientsAddressOnly) {
  const auto& account = test::shared_account(2);
  test::loopback_client client;
  ASSERT_EQ(client.connect(folder_.string(), server.port()), 0);
  test::response_fields fields;
  fields.new_token[0] = 3;
  ASSERT_EQ(client.log_in(account, fields).size(), 604u);
  int32_t slot = -1;
  for (uint32_t s = 0; s < session_count && slot < 0; ++s)
    if (is_session_valid(int32_t(s))) slot = int32_t(s);
  // Without this check a slot of -1 would turn into a huge unsigned index below.
  ASSERT_GE(slot, 0);
  avatar_name_text name{};
  format_avatar_name(session_of(uint32_t(slot)).full_name().current, name);
  std::string expected_name = utf16_to_utf8(std::u16string(name.data()));
  // An empty name would spoil both searches below, since an empty string is found at position 0 of
  // any text.
  ASSERT_FALSE(expected_name.empty());

  web_listener listener(config);
  ASSERT_TRUE(listener.ready());
  std::string path = "/default.html?login=" + std::to_string(session_id(uint32_t(slot)));
  // The foreign source asks first, so no earlier link can explain its result, and the later
  // success shows that a refusal leaves the session id usable.
  std::string elsewhere = page(listener.port(), path, 2);
  // The 19 characters are exactly "linked=0 account=0 ", which leaves out the language and name.
  EXPECT_EQ(elsewhere.substr(0, 19), "linked=0 account=0 ");
  EXPECT_EQ(elsewhere.find(expected_name), std::string::npos);
  std::string home = page(listener.port(), path, 1);
  EXPECT_EQ(home.substr(0, 19), "linked=1 account=1 ");
  EXPECT_NE(home.find(" name=" + expected_name), std::string::npos) << home;
}

}  // namespace
}  // namespace tavrin
