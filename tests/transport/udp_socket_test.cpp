#include "platform/udp_socket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "transport/address.h"
#include "transport/datagram_port.h"

namespace tavrin {
namespace {

net_address ipv6_loopback() {
  net_address a{};
  a.bytes[15] = 1;
  return a;
}

// Waits (boundedly, on the poller) for the one datagram the test sent itself.
int receive_one(udp_datagram_port& port, std::string& text, net_address& from, uint16_t& from_port,
                packet_info& info) {
  uint8_t buffer[1500];
  for (int attempt = 0; attempt < 50; ++attempt) {
    size_t length = 0;
    int rc = port.receive(buffer, sizeof buffer, length, from, from_port, info);
    if (rc != socket_nothing_received) {
      text.assign(reinterpret_cast<char*>(buffer), length);
      return rc;
    }
    port.wait(100);
  }
  return socket_nothing_received;
}

TEST(UdpSockets, BothFamiliesShareOnePortAndCarryPacketInfo) {
  udp_datagram_port a, b;
  ASSERT_EQ(a.open(0), 0);
  ASSERT_EQ(b.open(0), 0);
  uint16_t port_a = a.local_port();
  ASSERT_NE(port_a, 0);

  // The port of both families is taken: a second open of either fails.
  udp_datagram_port again;
  EXPECT_EQ(again.open(port_a, udp_families::ipv4_only), socket_port_in_use);

  struct route {
    net_address to;
    bool needs_ipv6;
  } routes[] = {{make_ipv4_mapped(127, 0, 0, 1), false}, {ipv6_loopback(), true}};
  for (const route& r : routes) {
    SCOPED_TRACE(format_address(r.to));
    packet_info none{};
    int sent = b.send(r.to, port_a, none, reinterpret_cast<const uint8_t*>("hello"), 5);
    if (r.needs_ipv6 && sent == socket_no_ipv6) GTEST_SKIP() << "no IPv6 on this machine";
    ASSERT_EQ(sent, 0);
    std::string text;
    net_address from;
    uint16_t from_port = 0;
    packet_info info{};
    ASSERT_EQ(receive_one(a, text, from, from_port, info), 0);
    EXPECT_EQ(text, "hello");
    EXPECT_EQ(from, r.to);  // loopback answers from the loopback address
    EXPECT_EQ(from_port, b.local_port());
    EXPECT_GT(info.length, 0u);

    // The answer leaves from the local address the datagram came to.
    ASSERT_EQ(a.send(from, from_port, info, reinterpret_cast<const uint8_t*>("back"), 4), 0);
    ASSERT_EQ(receive_one(b, text, from, from_port, info), 0);
    EXPECT_EQ(text, "back");
    EXPECT_EQ(from_port, port_a);
  }
}

TEST(UdpSockets, RefusesUnusableDestinations) {
  udp_datagram_port v4;
  ASSERT_EQ(v4.open(0, udp_families::ipv4_only), 0);
  packet_info none{};
  const uint8_t byte = 1;
  EXPECT_EQ(v4.send(make_ipv4_mapped(127, 0, 0, 1), 0, none, &byte, 1), socket_port_zero);
  EXPECT_EQ(v4.send(ipv6_loopback(), 9, none, &byte, 1), socket_no_ipv6);

  udp_socket_set set;
  EXPECT_EQ(send_datagram(set, &byte, 1), socket_no_ipv4);
  uint8_t buffer[16];
  size_t length;
  net_address from;
  uint16_t from_port;
  packet_info info;
  EXPECT_EQ(receive_datagram(set, buffer, sizeof buffer, length, from, from_port, info),
            socket_nothing_received);
}

}  // namespace
}  // namespace tavrin
