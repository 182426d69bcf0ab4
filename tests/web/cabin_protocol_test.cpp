// The cabin protocol over loopback with the TCP clock moved by hand: the
// first frame's domain number, one cabin per domain, keep-alives, frame
// limits, and lines both ways once the domain's mini-chat is active.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "server/services/cabins.h"
#include "server/core/server_journal.h"
#include "server/core/server_transaction.h"
#include "tests/web/cabin_tables.h"
#include "tests/web/web_db_fixture.h"
#include "tests/web/web_fixture.h"
#include "web/cabin_connection.h"

namespace tavrin {
namespace {

std::string frame_bytes(std::u16string_view units) {
  std::string out;
  out += char(units.size() & 0xFF);
  out += char(units.size() >> 8);
  for (char16_t u : units) {
    out += char(u & 0xFF);
    out += char(u >> 8);
  }
  return out;
}

// Exactly n bytes, or fewer when the peer closes or the ceiling passes.
// The server's clock moves on a second whenever nothing came for a while,
// so its loop goes round to send what waits.
std::string read_bytes(int s, size_t n) {
  std::string out;
  for (wait_deadline d; d.open() && out.size() < n;) {
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) {
      advance_manual_clock(1);
      continue;
    }
    char buffer[4096];
    ssize_t got = ::recv(s, buffer, std::min(sizeof buffer, n - out.size()), 0);
    if (got <= 0) break;
    out.append(buffer, size_t(got));
  }
  return out;
}

// One frame from the server as UTF-8-free units ("" when none came).
std::u16string read_frame(int s) {
  std::string head = read_bytes(s, 2);
  if (head.size() < 2) return u"(closed)";
  size_t n = uint8_t(head[0]) | size_t(uint8_t(head[1])) << 8;
  std::string body = read_bytes(s, 2 * n);
  std::u16string out;
  for (size_t i = 0; i + 1 < body.size(); i += 2)
    out += char16_t(uint8_t(body[i]) | uint8_t(body[i + 1]) << 8);
  return out;
}

class CabinProtocol : public test::WebDatabaseTest {
 protected:
  void SetUp() override {
    WebDatabaseTest::SetUp();
    set_tcp_clock(manual_clock);
    test::clear_cabin_tables();
    listener_ = std::make_unique<web_listener>(config_);
    ASSERT_TRUE(listener_->ready());
  }
  void TearDown() override {
    for (int s : sockets_) ::close(s);
    listener_.reset();
    set_tcp_clock(nullptr);
    test::end_cabin_test();
    WebDatabaseTest::TearDown();
  }
  int open_cabin(std::u16string_view first) {
    int s = connect_loopback(listener_->port());
    sockets_.push_back(s);
    send_text(s, frame_bytes(first));
    return s;
  }
  static bool has_cabin(uint32_t domain) {
    section_guard guard(cabin_lock());
    for (const cabin_record& c : cabin_table())
      if (c.domain_id == domain) return true;
    return false;
  }
  static bool wait_for_cabin(uint32_t domain) {
    for (wait_deadline d; d.open();) {
      if (has_cabin(domain)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Sends one frame and waits until the cabin loop has handled it.
  static void send_handled(int s, std::u16string_view units) {
    uint32_t before = cabin_frames_handled();
    send_text(s, frame_bytes(units));
    for (wait_deadline d; d.open() && cabin_frames_handled() == before;)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  static bool closed_by_server(int s) {
    bool closed = false;
    read_until_close(s, &closed);
    return closed;
  }
  // Moves the clock on by `seconds` at a time until the server closes.
  static bool closed_as_time_passes(int s, uint32_t seconds) {
    for (wait_deadline d; d.open();) {
      advance_manual_clock(seconds);
      pollfd p{s, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char c;
      if (::recv(s, &c, 1, 0) <= 0) return true;
    }
    return false;
  }
  static void add_caller(uint32_t domain, uint32_t session) {
    section_guard guard(cabin_lock());
    participant_record p;
    p.number = session;
    p.domain_id = domain;
    p.name[0] = u'W';
    p.deadline = 1000000000u;  // far ahead of the passes at tick 0
    participant_table().push_back(p);
  }
  static line_list caller_lines() {
    section_guard guard(cabin_lock());
    return participant_table().empty() ? line_list() : participant_table()[0].pending;
  }

  http_server_config config_;
  std::unique_ptr<web_listener> listener_;
  std::vector<int> sockets_;
};

TEST_F(CabinProtocol, FirstFramesDecideWhetherTheCabinStays) {
  int first = open_cabin(u"12");
  ASSERT_TRUE(wait_for_cabin(12));
  int second = open_cabin(u"12");
  EXPECT_TRUE(closed_by_server(second)) << "a second cabin for the domain is closed";
  EXPECT_TRUE(has_cabin(12));

  struct bad_start {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"not a number", frame_bytes(u"twelve")},
      {"a count of 1025", std::string("\x01\x04", 2) + std::string(64, 'a')},
  };
  for (const bad_start& c : cases) {
    int s = connect_loopback(listener_->port());
    sockets_.push_back(s);
    send_text(s, c.bytes);
    EXPECT_TRUE(closed_by_server(s)) << c.what;
  }
  send_handled(first, u"K");
  EXPECT_TRUE(has_cabin(12));
}

TEST_F(CabinProtocol, AnUnfinishedFrameClosesAtItsTenSecondDeadline) {
  // The start of a TLS client hello: its second byte is 3, a cabin's
  // count of 790 units that never arrive.
  std::string hello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
  hello += std::string(200, '\x42');
  int s = connect_loopback(listener_->port());
  sockets_.push_back(s);
  send_text(s, hello);
  EXPECT_TRUE(closed_as_time_passes(s, cabin_frame_seconds + 1));
}

TEST_F(CabinProtocol, KeepAlivesHoldTheCabinAndSilenceEndsIt) {
  int s = open_cabin(u"12");
  ASSERT_TRUE(wait_for_cabin(12));
  for (int i = 0; i < 4; ++i) {
    send_handled(s, u"K");
    advance_manual_clock(60);
  }
  send_handled(s, u"K");
  EXPECT_TRUE(has_cabin(12));
  EXPECT_TRUE(closed_as_time_passes(s, cabin_keep_alive_seconds + 1));
  for (wait_deadline d; d.open() && has_cabin(12);)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(has_cabin(12));
}

TEST_F(CabinProtocol, LinesFlowOnlyWhileTheMiniChatIsActive) {
  int s = open_cabin(u"12");
  ASSERT_TRUE(wait_for_cabin(12));
  add_caller(12, 1);
  send_handled(s, u"Lbefore");
  EXPECT_TRUE(caller_lines().empty()) << "dropped while inactive";

  for (int i = 0; i < 5; ++i) run_cabin_pass(0);
  EXPECT_EQ(read_frame(s), u"A");
  send_handled(s, u"Lhello <world>");
  line_list lines = caller_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "hello &lt;world&gt;");

  {
    section_guard guard(cabin_lock());
    line_list_append(cabin_table()[0].pending, "W : hi \xC3\xA9");
  }
  EXPECT_EQ(read_frame(s), u"LW : hi \u00e9");

  {
    section_guard guard(cabin_lock());
    participant_table().clear();
  }
  for (int i = 0; i < 5; ++i) run_cabin_pass(0);
  EXPECT_EQ(read_frame(s), u"I");
}

}  // namespace
}  // namespace tavrin
