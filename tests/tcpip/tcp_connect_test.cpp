// Outgoing connections over loopback: the codes of each failure, and a
// connection that the listener accepts.
#include "tcpip/tcp_connect.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/tcp_socket.h"

namespace tavrin {
namespace {

// A listener on a free loopback port, and a port on which nothing listens
// (one that was bound a moment ago and closed).
class TcpConnect : public ::testing::Test {
 protected:
  // The search starts at a port derived from the process number, so that test processes running
  // side by side tend to begin apart: process 41234 starts at 31234. It climbs until a port opens.
  void SetUp() override {
    for (uint16_t p = 30000 + uint16_t(::getpid() % 20000); port_ == 0; ++p)
      if (open_tcp_listener(listener_, p, tcp_families::ipv4_only) == 0) port_ = p;
    tcp_listener other;
    // Starting above port_ keeps the two ports different.
    for (uint16_t p = port_ + 1; closed_port_ == 0; ++p)
      if (open_tcp_listener(other, p, tcp_families::ipv4_only) == 0) closed_port_ = p;
    close_tcp_listener(other);
  }
  void TearDown() override { close_tcp_listener(listener_); }
  tcp_listener listener_;
  uint16_t port_ = 0;
  uint16_t closed_port_ = 0;
};

TEST_F(TcpConnect, CodesOfEachOutcome) {
  struct row {
    const char* host;
    bool use_listener;
    bool port_zero;
    bool refuse_all;
    int code;
  };
  // A name that cannot be resolved (.invalid is reserved for this) and an address refused by the
  // filter both end in the timed-out code.
  const row rows[] = {
      {"127.0.0.1", true, false, false, 0},
      {"localhost", true, false, false, 0},
      {"127.0.0.1", false, false, false, socket_peer_unreachable},
      {"127.0.0.1", true, true, false, socket_port_zero},
      {"no-such-host.invalid", true, false, false, socket_connect_timed_out},
      {"127.0.0.1", true, false, true, socket_connect_timed_out},
  };
  for (const row& r : rows) {
    tcp_connection connection;
    // port_zero wins over use_listener, as in the fourth row, where both are set.
    const uint16_t port = r.port_zero ? 0 : r.use_listener ? port_ : closed_port_;
    tcp_address_filter filter;
    if (r.refuse_all) filter = [](const net_address&) { return false; };
    const int rc = CS_connect(3, port, r.host, connection, filter);
    EXPECT_EQ(rc, r.code) << r.host << " port " << port;
    if (rc == 0) {
      EXPECT_GE(connection.socket, 0);
      TCP_close_connection(connection);
    } else {
      // A failed connect leaves no socket behind, so only the successful rows have one to close.
      EXPECT_EQ(connection.socket, -1);
    }
  }
}

TEST_F(TcpConnect, TheConnectionCarriesBytes) {
  tcp_connection connection;
  ASSERT_EQ(connect_one_address(3, port_, make_ipv4_mapped(127, 0, 0, 1), connection), 0);
  EXPECT_FALSE(connection.is_ipv6);
  int accepted = -1;
  bool ipv6 = true;
  // The count bounds the wait, so a connection that never arrives fails the assertion below
  // instead of hanging the test.
  for (int i = 0; i < 3000 && accepted < 0; i++) {
    wait_tcp_listener(listener_, 100);
    accept_tcp_connection(listener_, accepted, ipv6);
  }
  ASSERT_GE(accepted, 0);
  const uint8_t frame[4] = {1, 0, 'A', 0};
  tcp_handler handler;
  // The handler's copy names the same socket, so it is closed once, through the handler.
  handler.connection = connection;
  uint32_t sent = 0;
  EXPECT_GE(TCP_send(handler, 4, frame, sent), 0);
  EXPECT_EQ(sent, 4u);
  uint8_t got[4] = {};
  int n = 0;
  for (int i = 0; i < 3000 && n < 4; i++) {
    wait_tcp_socket(accepted, tcp_wait_for::readable, 100);
    // TCP may deliver the four bytes in pieces, so each read appends after the n already received.
    const int r = tcp_receive_some(accepted, got + n, 4 - n);
    if (r > 0) n += r;
  }
  EXPECT_EQ(n, 4);
  EXPECT_EQ(got[2], 'A');
  // The fixture does not know this socket, so the test closes it itself.
  close_tcp_socket(accepted);
  TCP_close_connection(handler.connection);
}

}  // namespace
}  // namespace tavrin
