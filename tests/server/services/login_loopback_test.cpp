#include <gtest/gtest.h>

#include <cstring>

#include "login_fixture.h"
#include "loopback_login.h"
#include "server/core/login_settings.h"
#include "server/core/server_clock.h"
#include "tests/server/core/core_db_fixture.h"

namespace tavrin {
namespace {

class LoopbackLogin : public test::CoreDatabaseTest {
 protected:
  void SetUp() override {
    CoreDatabaseTest::SetUp();
    load_server_id();
    set_login_settings_file((folder_ / "none.ini").string());
    ASSERT_EQ(server.start(folder_.string()), 0);
  }
  void TearDown() override {
    server.stop();
    for (uint32_t s = 0; s < session_count; ++s) reset_session_state(s);
    CoreDatabaseTest::TearDown();
  }
  test::loopback_server server;
};

TEST_F(LoopbackLogin, ClientReachesProceedAndASecondLoginKicksTheFirst) {
  const auto& a = test::shared_account(0);
  test::loopback_client first, second;
  ASSERT_EQ(first.connect(folder_.string(), server.port()), 0);
  test::response_fields f;
  f.new_token[0] = 1;
  auto proceed = first.log_in(a, f);
  ASSERT_EQ(proceed.size(), 604u);
  EXPECT_EQ(get_u16le(proceed.data() + 4), u'A');

  ASSERT_EQ(second.connect(folder_.string(), server.port()), 0);
  f.new_token[0] = 2;
  f.token_number = 0;
  ASSERT_EQ(second.log_in(a, f).size(), 604u);
  auto kicked = first.receive(0, 10000);
  ASSERT_EQ(kicked.size(), 4u);
  EXPECT_EQ(get_u32le(kicked.data()), 1905u);
}

TEST_F(LoopbackLogin, WrongKeysBadTokensAndDisorderNeverProceed) {
  const auto& a = test::shared_account(1);
  // Every client keeps its transport (and so its UDP port) to the end: a
  // port that a closed client leaves may be taken by the next one, which
  // the server would take for the old connection.
  test::loopback_client clients[4];
  // A client that cannot read the secret keys its side wrongly.
  {
    test::loopback_client& c = clients[0];
    ASSERT_EQ(c.connect(folder_.string(), server.port()), 0);
    c.send(2, test::client_login_job(a.sig));
    ASSERT_EQ(c.receive(2, 10000).size(), 4u);  // PUBLIC_KEY_NEEDED
    c.send(2, test::public_key_job(a));
    ASSERT_EQ(c.receive(2, 10000).size(), 318u);
    uint8_t wrong[32] = {1, 2, 3};
    c.set_keys(wrong);
    c.send(2, test::response_job({}));
    EXPECT_TRUE(c.receive(2, 2000).empty());
  }
  // A job out of order: RESPONSE first.
  {
    test::loopback_client& c = clients[1];
    ASSERT_EQ(c.connect(folder_.string(), server.port()), 0);
    uint32_t dropped = server.dropped;
    c.send(2, test::response_job({}));
    for (int i = 0; i < 200 && server.dropped == dropped; ++i) c.receive(2, 50);
    EXPECT_GT(server.dropped.load(), dropped);
  }
  // A bad token number.
  {
    test::loopback_client& c = clients[2];
    ASSERT_EQ(c.connect(folder_.string(), server.port()), 0);
    test::response_fields f;
    ASSERT_EQ(c.log_in(a, f).size(), 604u);  // the account now exists
  }
  {
    test::loopback_client& c = clients[3];
    ASSERT_EQ(c.connect(folder_.string(), server.port()), 0);
    uint32_t dropped = server.dropped;
    test::response_fields f;
    f.new_token[0] = 9;
    f.token_number = 7;
    EXPECT_TRUE(c.log_in(a, f, 3000).empty());
    for (int i = 0; i < 200 && server.dropped == dropped; ++i) c.receive(2, 50);
    EXPECT_GT(server.dropped.load(), dropped);
  }
}

}  // namespace
}  // namespace tavrin
