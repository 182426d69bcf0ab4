// tcp_open, tcp_send and tcp_close as scripts call them: the argument
// checks, the owner's membership, a connection to a peer on 127.0.0.1, and
// the notice a refused open leaves for the script.
#include <gtest/gtest.h>

#include <string>

#include "server_builtins_fixture.h"
#include "tcp_peer.h"

namespace tavrin::test {
namespace {

constexpr uint32_t in_domain = 100;  // in domain 9
constexpr uint32_t free_land = 101;
// The object number sits in the low 32 bits and 4 in the high 32, which makes 0x0000000400000065.
// Adding a small k changes the low word alone and gives the key of another script.
constexpr script_key free_land_script = uint64_t{free_land} | uint64_t{4} << 32;

class TcpBuiltinsTest : public ServerBuiltinsTest {
 protected:
  void SetUp() override {
    ServerBuiltinsTest::SetUp();
    set_tcp_slot_clock(&clock_);
    set_tcp_address_policy(loopback_allowed());
    put_area(3, 4, 1, 9);
    put_domain(9, u"Isle");
    put_object(owned_object(in_domain, area_of(3, 4), 1, 0x11));
    put_object(owned_object(free_land, area_of(50, 50), 1, 0x11));
  }
  // Slots are closed and their count awaited before the clock is reset, because the service holds
  // a pointer to clock_, which dies with the fixture. The loop covers keys +0 to +3, the ones the
  // tests open on free land.
  void TearDown() override {
    for (script_key k = 0; k < 4; k++) close_script_tcp_slot(free_land_script + k);
    close_script_tcp_slot(uint64_t{in_domain} | uint64_t{4} << 32);
    EXPECT_TRUE(wait_until([] { return used_tcp_slots() == 0; }));
    set_tcp_address_policy({});
    set_tcp_slot_clock(nullptr);
    ServerBuiltinsTest::TearDown();
  }
  std::string open_script(const std::string& then = "") const {
    return "event start() { tcp_open(\"127.0.0.1\", " + std::to_string(peer_.port()) + "); " + then + "}";
  }

  test_slot_clock clock_;
  tcp_peer peer_;
};

TEST_F(TcpBuiltinsTest, BadArgumentsEndTheRun) {
  // An empty host, ports outside 1 to 65535, and a host with character 256, which does not fit in
  // a byte. The expected line lacks "said after", so the run stops at tcp_open.
  const char* const rows[] = {
      "event start() { tcp_open(\"\", 80); say(\"after\"); }",
      "event start() { tcp_open(\"example.org\", 0); say(\"after\"); }",
      "event start() { tcp_open(\"example.org\", 65536); say(\"after\"); }",
      "event start() { tcp_open(\"example.org\", -1); say(\"after\"); }",
      "event start() { tcp_open(\"exa\" + chr(256) + \"mple.org\", 80); say(\"after\"); }",
  };
  for (const char* source : rows)
    EXPECT_EQ(run(source, free_land), "E_BAD_ARGUMENT | globals | error: bad arguments\n") << source;
  EXPECT_EQ(used_tcp_slots(), 0u);
}

TEST_F(TcpBuiltinsTest, AnOwnerTheDomainRefusesOpensNothing) {
  // Rank -1 for the owner 0x11 makes tcp_open end the run, here without the "bad arguments" text.
  put_member(9, 0x11, -1);
  EXPECT_EQ(run(open_script("say(\"after\"); "), in_domain), "E_BAD_ARGUMENT | globals");
  EXPECT_EQ(used_tcp_slots(), 0u);
  EXPECT_EQ(pending_tcp_inputs(), 0u);
}

TEST_F(TcpBuiltinsTest, AScriptTalksThroughItsConnection) {
  // With no slot open both calls pass quietly and the script reaches say.
  EXPECT_EQ(run("event start() { tcp_send(\"too early\"); tcp_close(); say(\"ok\"); }", free_land),
            "SUCCESS | said ok | globals");
  EXPECT_EQ(used_tcp_slots(), 0u);
  // The script sends before the test accepts, so the text has to survive until the connection
  // stands.
  EXPECT_EQ(run(open_script("tcp_send(\"hello\"); say(\"sent\"); "), free_land), "SUCCESS | said sent | globals");
  const int peer = peer_.accept();
  ASSERT_GE(peer, 0);
  EXPECT_EQ(tcp_peer::read_frame(peer), u"hello");
  ASSERT_TRUE(tcp_peer::send_all(peer, tcp_frame(u"back")));
  script_key from = 0;
  EXPECT_EQ(next_tcp_input(&from), u"back");
  EXPECT_EQ(from, free_land_script);
  // A later run closes what an earlier one opened: the slot goes with the script's key, not with
  // one run.
  EXPECT_EQ(run("event start() { tcp_close(); say(\"closed\"); }", free_land), "SUCCESS | said closed | globals");
  EXPECT_TRUE(tcp_peer::ended(peer));
  EXPECT_TRUE(wait_until([] { return used_tcp_slots() == 0; }));
  EXPECT_EQ(pending_tcp_inputs(), 0u);
}

TEST_F(TcpBuiltinsTest, ARefusedOpenTellsTheScriptNothingIsConnected) {
  // Free land is one domain to the service: three other scripts fill it.
  for (script_key k = 1; k <= 3; k++) {
    ASSERT_EQ(open_tcp_slot(peer_.port(), "127.0.0.1", 0, free_land_script + k), 0);
    ASSERT_GE(peer_.accept(), 0);
  }
  // Unlike a bad argument, a full domain does not end the run; the script learns of it from the
  // notice taken below.
  EXPECT_EQ(run(open_script("say(\"after\"); "), free_land), "SUCCESS | said after | globals");
  script_key from = 0;
  EXPECT_EQ(next_tcp_input(&from), u"<closed>");
  EXPECT_EQ(from, free_land_script);
  EXPECT_EQ(used_tcp_slots(), 3u);
}

}  // namespace
}  // namespace tavrin::test
