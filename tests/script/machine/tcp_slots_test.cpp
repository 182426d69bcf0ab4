// The script TCP slot service against a peer on 127.0.0.1: frames both
// ways, the limits on what waits, the pacing of sends, the ends of a
// connection and the address rule, with the slot threads on the test's
// clock.
#include "script/machine/tcp_slots.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>

#include "tcp_peer.h"

namespace tavrin::test {
namespace {

// Tests add small offsets for further scripts; TearDown closes key to key + 7, so a larger offset
// would leave its slot open.
constexpr script_key key = 0x0000000400000321ull;

class TcpSlots : public ::testing::Test {
 protected:
  // The slot map and the input queue are shared by the whole process, so each test starts by
  // emptying both.
  void SetUp() override {
    set_tcp_slot_clock(&clock_);
    set_tcp_address_policy(loopback_allowed());
    init_tcp_slot_map();
    clear_tcp_input();
  }
  // The order matters: slots still in use may read the clock, so the count must reach zero before
  // the map is reset and clock_ is taken away.
  void TearDown() override {
    for (script_key k = 0; k < 8; k++) close_script_tcp_slot(key + k);
    EXPECT_TRUE(wait_until([] { return used_tcp_slots() == 0; }));
    init_tcp_slot_map();
    clear_tcp_input();
    set_tcp_address_policy({});
    set_tcp_slot_clock(nullptr);
  }
  // Opens the script's slot to the peer and accepts its connection.
  int connect(script_key script = key, uint32_t domain = 1) {
    // EXPECT rather than ASSERT, since ASSERT needs a function returning void. Callers check the
    // returned socket, which is -1 when no connection came.
    EXPECT_EQ(open_tcp_slot(peer_.port(), "127.0.0.1", domain, script), 0);
    return peer_.accept();
  }
  static void send_text(std::u16string_view text, script_key script = key) {
    queue_tcp_text(text.data(), static_cast<uint32_t>(text.size()), script);
  }

  test_slot_clock clock_;
  tcp_peer peer_;
};

TEST_F(TcpSlots, FramesTravelBothWays) {
  const int peer = connect();
  ASSERT_GE(peer, 0);
  send_text(u"h\u00e9llo \u20ac");
  EXPECT_EQ(tcp_peer::read_frame(peer), u"h\u00e9llo \u20ac");
  // An empty text is still a frame: two zero count bytes and no body.
  send_text(u"");
  EXPECT_EQ(tcp_peer::read_frame(peer), u"");

  const std::u16string longest(tcp_frame_max_units, u'z');
  // Two frames in one segment, an empty text, the longest frame.
  ASSERT_TRUE(tcp_peer::send_all(peer, tcp_frame(u"one") + tcp_frame(u"two")));
  // This goes out while earlier frames may still be unread; the inputs must come out one per
  // frame, however the bytes were grouped on the way.
  ASSERT_TRUE(tcp_peer::send_all(peer, tcp_frame(u"") + tcp_frame(longest) + tcp_frame(u"end")));
  script_key from = 0;
  EXPECT_EQ(next_tcp_input(&from), u"one");
  EXPECT_EQ(from, key);
  EXPECT_EQ(next_tcp_input(), u"two");
  EXPECT_EQ(next_tcp_input(), u"");
  EXPECT_EQ(next_tcp_input(), longest);
  EXPECT_EQ(next_tcp_input(), u"end");
  EXPECT_EQ(find_tcp_slot(key), 0);
}

TEST_F(TcpSlots, AThousandFramesArriveInOrderWithAtMost64Waiting) {
  const int peer = connect();
  ASSERT_GE(peer, 0);
  std::string burst;
  for (int i = 0; i < 1000; i++) {
    const std::string n = std::to_string(i);
    burst += tcp_frame(std::u16string(n.begin(), n.end()));
  }
  // The burst is 7780 bytes: 1000 counts of 2 bytes, and 2890 digits of 2 bytes each. It is sent
  // whole before any input is taken, so the bound has to hold back the rest.
  ASSERT_TRUE(tcp_peer::send_all(peer, burst));
  // The thread fills the script's inputs up to the bound and stops there.
  ASSERT_TRUE(wait_until([] { return pending_tcp_inputs_of(key) == tcp_waiting_frames_max; }));
  for (int i = 0; i < 1000; i++) {
    // Checked before every take, because the slot thread refills the queue as the test empties it.
    ASSERT_LE(pending_tcp_inputs_of(key), size_t{tcp_waiting_frames_max}) << i;
    const std::string n = std::to_string(i);
    ASSERT_EQ(next_tcp_input(), std::u16string(n.begin(), n.end()));
  }
}

TEST_F(TcpSlots, TenSendsGoOutOnePerSecondInOrder) {
  const int peer = connect();
  ASSERT_GE(peer, 0);
  // The test clock moves on by pauses and idle waits, not by real time. Idle waits can add to the
  // nine seconds, hence a lower bound at the end.
  const uint32_t start = clock_.now_ms();
  for (int i = 0; i < 10; i++) send_text(std::u16string(1, char16_t(u'a' + i)));
  for (int i = 0; i < 10; i++) EXPECT_EQ(tcp_peer::read_frame(peer), std::u16string(1, char16_t(u'a' + i)));
  // The tenth went out after nine pauses of a second.
  EXPECT_GE(clock_.now_ms() - start, 9000u);
}

TEST_F(TcpSlots, QueuedTextsBeyond64AreDropped) {
  {
    // Holding the lock across the open and all 70 sends keeps the thread from draining the queue,
    // so exactly 64 stay and 6 are dropped. The block ends before accept, which needs the thread
    // to run.
    section_guard hold(tcp_lock());  // the thread takes nothing meanwhile
    ASSERT_EQ(open_tcp_slot(peer_.port(), "127.0.0.1", 1, key), 0);
    for (int i = 0; i < 70; i++) send_text(u"x");
  }
  const int peer = peer_.accept();
  ASSERT_GE(peer, 0);
  for (int i = 0; i < 64; i++) ASSERT_EQ(tcp_peer::read_frame(peer), u"x") << i;
  // Had the six surplus texts been kept, an "x" would arrive here instead. It also shows that a
  // drained queue takes texts again.
  send_text(u"last");
  EXPECT_EQ(tcp_peer::read_frame(peer), u"last");
}

TEST_F(TcpSlots, APeerThatBreaksTheRulesIsDisconnected) {
  struct row {
    const char* what;
    std::string bytes;
    bool close_after;
  };
  std::string too_long(2, '\0');
  // The count alone, bytes 01 04, with no body behind it: the slot must refuse it without waiting
  // for 1025 units.
  put_u16le(reinterpret_cast<uint8_t*>(too_long.data()), 1025);
  // The whole frame is 14 bytes. The first 5 are the count 6, the letter a and half of the letter
  // b, so 9 bytes never come.
  const std::string stalled = tcp_frame(u"abcdef").substr(0, 5);
  const row rows[] = {
      {"a count of 1025", too_long, false},
      {"a frame that stalls", stalled, false},
      {"a count that stalls", std::string(1, '\x05'), false},
      {"the peer closing", tcp_frame(u"bye"), true},
  };
  for (const row& r : rows) {
    const int peer = connect();
    ASSERT_GE(peer, 0) << r.what;
    ASSERT_TRUE(tcp_peer::send_all(peer, r.bytes)) << r.what;
    // Taking "bye" first shows that data sent before the end still reaches the script. Only the
    // write side is shut, so the peer can still read and see the slot close its own end.
    if (r.close_after) {
      EXPECT_EQ(next_tcp_input(), u"bye") << r.what;
      ::shutdown(peer, SHUT_WR);
    }
    EXPECT_EQ(next_tcp_input(), u"<closed>") << r.what;
    EXPECT_TRUE(tcp_peer::ended(peer)) << r.what;
    EXPECT_EQ(find_tcp_slot(key), -1) << r.what;
    // Every row opens the same key, so the old slot must be gone before the next one starts.
    EXPECT_TRUE(wait_until([] { return used_tcp_slots() == 0; })) << r.what;
  }
}

TEST_F(TcpSlots, ADomainHoldsThreeSlots) {
  for (script_key k = 0; k < 3; k++) ASSERT_GE(connect(key + k, 7), 0);
  // The fourth open in domain 7 is refused at once with -1, and the three slots already there
  // stay.
  EXPECT_EQ(open_tcp_slot(peer_.port(), "127.0.0.1", 7, key + 3), -1);
  EXPECT_EQ(find_tcp_slot(key + 3), -1);
  EXPECT_EQ(used_tcp_slots(), 3u);
  EXPECT_GE(connect(key + 4, 8), 0);  // another domain
  EXPECT_EQ(used_tcp_slots(), 4u);
}

TEST_F(TcpSlots, ASecondOpenClosesTheFirstWithoutANotice) {
  const int first = connect();
  ASSERT_GE(first, 0);
  // The same key opens again while its first slot is live; the new slot replaces the old one
  // instead of being refused.
  const int second = connect();
  ASSERT_GE(second, 0);
  EXPECT_TRUE(tcp_peer::ended(first));
  // The first slot may count as used for a moment after its connection ended, so the count is
  // awaited, not read once.
  EXPECT_TRUE(wait_until([] { return used_tcp_slots() == 1; }));
  EXPECT_EQ(pending_tcp_inputs(), 0u);
  send_text(u"on the second");
  EXPECT_EQ(tcp_peer::read_frame(second), u"on the second");
}

TEST_F(TcpSlots, ClosingEndsTheConnectionWithoutANotice) {
  const int peer = connect();
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(tcp_peer::send_all(peer, tcp_frame(u"unread")));
  // The frame must be waiting before the close, or the next check would pass without showing that
  // closing discards unread input.
  ASSERT_TRUE(wait_until([] { return pending_tcp_inputs_of(key) == 1; }));
  close_script_tcp_slot(key);
  EXPECT_EQ(pending_tcp_inputs(), 0u);
  EXPECT_TRUE(tcp_peer::ended(peer));
  EXPECT_TRUE(wait_until([] { return used_tcp_slots() == 0; }));
  // Checked again once the slot is gone, since its thread could still have left a notice while
  // ending.
  EXPECT_EQ(pending_tcp_inputs(), 0u);
}

TEST_F(TcpSlots, SendingWithoutASlotDoesNothing) {
  send_text(u"nowhere");
  EXPECT_EQ(used_tcp_slots(), 0u);
  EXPECT_EQ(pending_tcp_inputs(), 0u);
  EXPECT_FALSE(peer_.connection_waiting());
}

TEST_F(TcpSlots, UnreachableOrRefusedAddressesGiveANotice) {
  struct row {
    const char* host;
    const char* allow;
  };
  // The open itself returns 0 in each row; the failure shows later as a notice. The name under
  // .invalid is reserved not to resolve, and "localhost" shows that the rule also holds for a name
  // that leads to loopback.
  const row rows[] = {
      {"no-such-host.invalid", "127.0.0.1"},
      {"127.0.0.1", ""},           // loopback needs the allow list
      {"127.0.0.1", "127.0.0.2"},  // another loopback address is listed
      {"localhost", ""},
  };
  for (const row& r : rows) {
    tcp_address_policy policy;
    ASSERT_TRUE(parse_tcp_allow_list(r.allow, policy.allowed));
    set_tcp_address_policy(policy);
    ASSERT_EQ(open_tcp_slot(peer_.port(), r.host, 1, key), 0) << r.host;
    EXPECT_EQ(next_tcp_input(), u"<closed>") << r.host;
    EXPECT_TRUE(wait_until([] { return used_tcp_slots() == 0; })) << r.host;
  }
  // The peer was listening all along, so an empty backlog shows that the address rule stopped the
  // attempts before they connected.
  EXPECT_FALSE(peer_.connection_waiting());
}

TEST_F(TcpSlots, HostTextsNarrowToBytes) {
  // Room for seven characters and the closing zero. U+00FF fits in a byte and becomes 0xFF, U+0100
  // does not and fails the call, while a text that is merely too long is cut and still succeeds.
  char out[8];
  EXPECT_TRUE(narrow_host_text(out, sizeof out, u"h\u00ffst", 4));
  EXPECT_EQ(std::string(out), "h\xffst");
  EXPECT_FALSE(narrow_host_text(out, sizeof out, u"h\u0100st", 4));
  EXPECT_TRUE(narrow_host_text(out, sizeof out, u"abcdefghij", 10));
  EXPECT_EQ(std::string(out), "abcdefg");  // cut to the room, zero-ended
}

}  // namespace
}  // namespace tavrin::test
