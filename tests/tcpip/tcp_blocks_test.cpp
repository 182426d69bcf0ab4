// The stream calls and whole-block sends and receives over a loopback
// connection, with the layer's clock moved by hand.
#include "tcpip/tcp_blocks.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/tcp_socket.h"
#include "tcpip/tcp_deadline.h"
#include "tests/support/wait_ceiling.h"

namespace tavrin {
namespace {

std::atomic<uint32_t> fake_now{5000};
uint32_t fake_clock() { return fake_now.load(); }

// A connected pair: the accepted side in a handler, the client as a plain socket.
class TcpPair : public ::testing::Test {
 protected:
  void SetUp() override {
    set_tcp_clock(fake_clock);
    uint16_t port = 0;
    for (uint16_t p = 20000 + uint16_t(::getpid() % 20000); port == 0; ++p)
      if (open_tcp_listener(listener_, p, tcp_families::ipv4_only) == 0) port = p;
    client_ = connect_tcp(make_ipv4_mapped(127, 0, 0, 1), port);
    ASSERT_GE(client_, 0);
    int socket = -1;
    bool ipv6 = true;
    for (wait_deadline d; d.open() && socket < 0;) {
      wait_tcp_listener(listener_, 100);
      accept_tcp_connection(listener_, socket, ipv6);
    }
    ASSERT_GE(socket, 0);
    EXPECT_FALSE(ipv6);
    handler_.connection = make_tcp_connection(socket, ipv6);
    handler_.trace = 1;
  }
  void TearDown() override {
    if (handler_.connection.socket >= 0) TCP_close_connection(handler_.connection);
    if (client_ >= 0) ::close(client_);
    close_tcp_listener(listener_);
    set_tcp_clock(nullptr);
  }
  tcp_listener listener_;
  int client_ = -1;
  tcp_handler handler_;
};

TEST(TcpDeadline, SurvivesTheCounterWrap) {
  EXPECT_TRUE(tcp_deadline_passed(1000, 1000));
  EXPECT_FALSE(tcp_deadline_passed(999, 1000));
  EXPECT_TRUE(tcp_deadline_passed(5, 0xFFFFFFF0u));   // wrapped past the deadline
  EXPECT_FALSE(tcp_deadline_passed(0xFFFFFFF0u, 5));  // deadline after the wrap
  EXPECT_FALSE(tcp_deadline_passed(1000 + tcp_deadline_window_ms, 1000));
  EXPECT_TRUE(tcp_wait_unlimited(4294968u));
  EXPECT_FALSE(tcp_wait_unlimited(4294967u));
}

TEST_F(TcpPair, ReceiveAndSendCountPositions) {
  ASSERT_EQ(::send(client_, "hello", 5, 0), 5);
  uint8_t buffer[16];
  uint32_t received = 0;
  for (wait_deadline d; d.open() && received < 5;) {
    ASSERT_EQ(TCP_receive(handler_, 5, buffer, received), 0);
    if (received < 5) TCP_wait_event(handler_, 1);
  }
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "hello");
  EXPECT_EQ(handler_.connection.bytes_received, tcp_received_start + 5);
  EXPECT_EQ(TCP_receive(handler_, 5, buffer, received), tcp_buffer_complete);
  uint32_t sent = 0;
  const uint8_t reply[] = {'o', 'k'};
  EXPECT_EQ(TCP_send(handler_, 2, reply, sent), 0);
  EXPECT_EQ(sent, 2u);
  EXPECT_EQ(handler_.connection.bytes_sent, 2u);
  // A send that made progress signals the event: the next wait returns at once.
  EXPECT_EQ(TCP_wait_event(handler_, 1000), 0);
}

TEST_F(TcpPair, PeerCloseBreaksAReceive) {
  ::close(client_);
  client_ = -1;
  uint8_t buffer[4];
  uint32_t received = 0;
  int rc = 0;
  for (wait_deadline d; d.open() && rc == 0;) {
    rc = TCP_receive(handler_, 4, buffer, received);
    if (rc == 0) TCP_wait_event(handler_, 1);
  }
  EXPECT_EQ(rc, socket_connection_broken);
  EXPECT_EQ(read_tcpip_block(handler_, 4, buffer, 10), -1);
}

TEST_F(TcpPair, WritesToAPeerThatDoesNotReadTimeOut) {
  std::atomic<int> result{1};
  std::thread writer([&] {
    std::string block(64 << 20, 'w');
    result = CS_write(handler_, block, 6);
  });
  // Let the send buffers fill, then move the clock past the deadline.
  for (wait_deadline d; d.open() && handler_.connection.bytes_sent == 0;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  fake_now += 7000;
  writer.join();
  EXPECT_EQ(result.load(), -1);
}

TEST_F(TcpPair, ReadBlockTimesOutAndCompletes) {
  uint8_t buffer[8];
  std::atomic<int> result{1};
  std::thread reader([&] { result = read_tcpip_block(handler_, 8, buffer, 5); });
  ::send(client_, "abc", 3, 0);
  // The reader takes its deadline from the clock when it starts, which on a
  // busy machine can be after any single move: keep moving the clock until
  // the read gives up.
  for (wait_deadline d; d.open() && result.load() == 1;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fake_now += 6000;
  }
  reader.join();
  EXPECT_EQ(result.load(), -1);
  std::thread second([&] { result = read_tcpip_block(handler_, 4, buffer, 5); });
  ::send(client_, "defg", 4, 0);
  second.join();
  EXPECT_EQ(result.load(), 0);
}

TEST_F(TcpPair, GatheredReplyIsSentByFlush) {
  std::string reply;
  begin_reply_buffer(handler_, reply);
  EXPECT_EQ(CS_write(handler_, "abc", 6), 0);
  EXPECT_EQ(CS_write(handler_, "def", 6), 0);
  EXPECT_EQ(reply, "abcdef");
  EXPECT_EQ(handler_.reply_seconds, 12u);
  EXPECT_EQ(flush_reply(handler_), 0);
  EXPECT_EQ(reply, "");
  end_reply_buffer(handler_);
  EXPECT_EQ(CS_write(handler_, "g", 6), 0);
  char got[8] = {};
  size_t n = 0;
  for (wait_deadline d; d.open() && n < 7;) {
    ssize_t r = ::recv(client_, got + n, 7 - n, 0);
    if (r <= 0) break;
    n += size_t(r);
  }
  EXPECT_EQ(std::string(got, n), "abcdefg");
}

}  // namespace
}  // namespace tavrin
