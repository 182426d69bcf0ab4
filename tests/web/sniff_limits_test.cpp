// The two-byte sniff and the connection limits, with the TCP layer's clock
// moved by hand so that no test waits for real seconds.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/tcp_socket.h"
#include "tests/web/echo_config.h"
#include "tests/web/web_fixture.h"

namespace tavrin {
namespace {

class SniffAndLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    set_tcp_clock(manual_clock);
    fill_echo_config(config_);
  }
  void TearDown() override { set_tcp_clock(nullptr); }

  // True when the server closes the connection with nothing sent while the
  // clock moves on by `seconds` at a time (again until it does, since the
  // handler may read the clock only after a move).
  static bool closes_after(int s, uint32_t seconds) {
    for (wait_deadline d; d.open();) {
      advance_manual_clock(seconds);
      pollfd p{s, POLLIN, 0};
      if (::poll(&p, 1, 300) <= 0) continue;
      char c;
      return ::recv(s, &c, 1, 0) <= 0;
    }
    return false;
  }
  current_test_folder folder_;
  http_server_config config_;
};

TEST_F(SniffAndLimits, SecondByteChoosesHttpOrCabin) {
  web_listener listener(config_);
  ASSERT_TRUE(listener.ready());
  uint32_t cabins = cabin_connections_seen();
  int s = connect_loopback(listener.port());
  send_text(s, "GE");
  send_text(s, "T /s.html HTTP/1.1\r\n\r\n");
  EXPECT_EQ(reply_body(read_until_close(s)), "GET /s.html ");
  ::close(s);

  // A cabin whose first frame (two units announced) never comes: closed
  // with nothing sent once its 10-second frame deadline passes.
  s = connect_loopback(listener.port());
  send_text(s, std::string("\x02\x00", 2));
  EXPECT_TRUE(closes_after(s, 11));
  EXPECT_EQ(cabin_connections_seen(), cabins + 1);
  ::close(s);
}

TEST_F(SniffAndLimits, FewerThanTwoBytesInTenSecondsClose) {
  web_listener listener(config_);
  ASSERT_TRUE(listener.ready());
  int s = connect_loopback(listener.port());
  send_text(s, "G");
  EXPECT_TRUE(closes_after(s, 11));
  ::close(s);
}

TEST_F(SniffAndLimits, PausesBetweenHeaderLines) {
  web_listener listener(config_);
  ASSERT_TRUE(listener.ready());
  // 9 s of silence between lines is allowed.
  int s = connect_loopback(listener.port());
  send_text(s, "GET /slow.html HTTP/1.1\r\n");
  advance_manual_clock(9);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  send_text(s, "Host: x\r\n\r\n");
  EXPECT_EQ(reply_body(read_until_close(s)), "GET /slow.html ");
  ::close(s);
  // 11 s is not.
  s = connect_loopback(listener.port());
  send_text(s, "GET /slow.html HTTP/1.1\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(closes_after(s, 11));
  ::close(s);
}

TEST_F(SniffAndLimits, HeaderTrickledOverThirtySecondsCloses) {
  web_listener listener(config_);
  ASSERT_TRUE(listener.ready());
  int s = connect_loopback(listener.port());
  std::string line = "GET /trickle.html HTTP/1.1\r\nX: ";
  send_text(s, line);
  bool closed = false;
  // One byte every 5 s: never 10 s idle, but past 30 s in all.
  for (int step = 0; step < 8 && !closed; ++step) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    advance_manual_clock(5);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    closed = !send_text(s, "a");
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) {
      char c;
      closed = ::recv(s, &c, 1, MSG_DONTWAIT) <= 0;
    }
  }
  if (!closed) {
    std::string got = read_until_close(s, &closed);
    EXPECT_EQ(got, "");
  }
  EXPECT_TRUE(closed);
  ::close(s);
}

// Opens connections that stay in the sniff; waits until the listener has
// given each a slot.
std::vector<int> open_idle(uint16_t port, int count, uint8_t first_source, int per_source) {
  std::vector<int> sockets;
  for (int i = 0; i < count; ++i)
    sockets.push_back(connect_loopback(port, false, uint8_t(first_source + i / per_source)));
  return sockets;
}

void wait_for_handlers(uint32_t count) {
  for (wait_deadline d; d.open() && tcp_handlers_in_use() < count;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

bool closed_at_once(int s) {
  bool closed = false;
  std::string got = read_until_close(s, &closed);
  return closed && got.empty();
}

TEST_F(SniffAndLimits, TheSixtyFifthConnectionFromOneAddressIsClosed) {
  web_listener listener(config_);
  ASSERT_TRUE(listener.ready());
  uint32_t before = tcp_handlers_in_use();
  std::vector<int> sockets = open_idle(listener.port(), 64, 1, 64);
  wait_for_handlers(before + 64);
  EXPECT_EQ(tcp_handlers_in_use(), before + 64);
  int extra = connect_loopback(listener.port(), false, 1);
  EXPECT_TRUE(closed_at_once(extra));
  ::close(extra);
  // Another address still gets a slot.
  int other = connect_loopback(listener.port(), false, 2);
  send_text(other, "GET /o.html HTTP/1.1\r\n\r\n");
  EXPECT_EQ(reply_body(read_until_close(other)), "GET /o.html ");
  ::close(other);
  for (int s : sockets) ::close(s);
}

TEST_F(SniffAndLimits, TheConnectionAfterAFullTableIsClosed) {
  web_listener listener(config_);
  ASSERT_TRUE(listener.ready());
  uint32_t before = tcp_handlers_in_use();
  std::vector<int> sockets = open_idle(listener.port(), 512, 10, 60);
  wait_for_handlers(before + 512);
  EXPECT_EQ(tcp_handlers_in_use(), before + 512);
  int extra = connect_loopback(listener.port(), false, 50);
  EXPECT_TRUE(closed_at_once(extra));
  ::close(extra);
  // A slot freed by one connection's end serves the next.
  ::close(sockets.back());
  sockets.pop_back();
  for (wait_deadline d; d.open() && tcp_handlers_in_use() >= before + 512;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  int next = connect_loopback(listener.port(), false, 50);
  send_text(next, "GET /n.html HTTP/1.1\r\n\r\n");
  EXPECT_EQ(reply_body(read_until_close(next)), "GET /n.html ");
  ::close(next);
  for (int s : sockets) ::close(s);
}

size_t threads_of_process() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

// Slots keep their thread between connections; the stop ends every one.
TEST_F(SniffAndLimits, SlotThreadsServeConnectionsInTurnAndEndWithTheListener) {
  size_t threads_before = threads_of_process();
  {
    web_listener listener(config_);
    ASSERT_TRUE(listener.ready());
    uint32_t before = tcp_handlers_in_use();
    std::vector<int> sockets = open_idle(listener.port(), 8, 60, 8);
    wait_for_handlers(before + 8);
    for (int s : sockets) ::close(s);
    for (wait_deadline d; d.open() && tcp_handlers_in_use() > before;)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (int i = 0; i < 20; ++i) {
      int s = connect_loopback(listener.port(), false, 60);
      std::string path = "/t" + std::to_string(i) + ".html";
      send_text(s, "GET " + path + " HTTP/1.1\r\n\r\n");
      EXPECT_EQ(reply_body(read_until_close(s)), "GET " + path + " ");
      ::close(s);
    }
    EXPECT_LE(threads_of_process(), threads_before + 1 + 8 + 1);
  }
  EXPECT_EQ(threads_of_process(), threads_before);
}

// Every handler thread accepts calls itself: calls arriving at once on both
// families each get their own slot and reply, and every slot is free again
// afterwards.
TEST_F(SniffAndLimits, CallsAtOnceOnBothFamiliesEachGetTheirOwnReply) {
  size_t threads_before = threads_of_process();
  {
    web_listener listener(config_);
    ASSERT_TRUE(listener.ready());
    uint32_t before = tcp_handlers_in_use();
    constexpr int clients = 16, calls = 25;
    std::atomic<int> right{0};
    std::vector<std::thread> running;
    for (int c = 0; c < clients; ++c)
      running.emplace_back([&, c] {
        for (int i = 0; i < calls; ++i) {
          int s = connect_loopback(listener.port(), c % 2 == 1, uint8_t(70 + c));
          if (s < 0) continue;
          std::string path = "/c" + std::to_string(c) + "_" + std::to_string(i) + ".html";
          send_text(s, "GET " + path + " HTTP/1.1\r\n\r\n");
          if (reply_body(read_until_close(s)) == "GET " + path + " ") ++right;
          ::close(s);
        }
      });
    for (std::thread& t : running) t.join();
    EXPECT_EQ(right.load(), clients * calls);
    for (wait_deadline d; d.open() && tcp_handlers_in_use() > before;)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(tcp_handlers_in_use(), before);
    // A client's next call may come before the thread that served its last
    // one has let its slot go: at most two slots a client, one waiting
    // thread more, and the loop's own.
    EXPECT_LE(threads_of_process(), threads_before + 1 + 2 * clients + 1);
  }
  EXPECT_EQ(threads_of_process(), threads_before);
}

#ifdef TAVRIN_TEST_HOOKS
TEST_F(SniffAndLimits, WithoutIpv6TheListenerStillServesIpv4) {
  set_tcp_ipv6_fault(true);
  web_listener listener(config_);
  set_tcp_ipv6_fault(false);
  ASSERT_TRUE(listener.ready());
  EXPECT_LT(connect_loopback(listener.port(), true), 0);
  int s = connect_loopback(listener.port());
  send_text(s, "GET /four.html HTTP/1.1\r\n\r\n");
  EXPECT_EQ(reply_body(read_until_close(s)), "GET /four.html ");
  ::close(s);
}
#endif

}  // namespace
}  // namespace tavrin
