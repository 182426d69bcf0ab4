#include "platform/udp_socket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/wait_ceiling.h"
#include "transport/address.h"
#include "transport/datagram_port.h"

namespace tavrin {
namespace {

net_address ipv6_loopback() {
  net_address a{};
  a.bytes[15] = 1;
  return a;
}

// Waits (at most the wait ceiling, on the poller) for the one datagram the
// test sent itself.
int receive_one(udp_datagram_port& port, std::string& text, net_address& from, uint16_t& from_port,
                packet_info& info) {
  uint8_t buffer[1500];
  for (wait_deadline d; d.open();) {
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

// A batch goes out in order, each datagram to its own peer (two families,
// two ports), and a batch receive takes what waits in one go; the peer's
// address and packet info come with every datagram. The IPv4 side is bound
// to a loopback address of its own, which the receiver sees as the sender.
TEST(UdpSockets, BatchesKeepOrderAndPeers) {
  udp_datagram_port sender, first, second;
  ASSERT_EQ(sender.open(0, udp_families::both, (127u << 24) | 7), 0);
  ASSERT_EQ(first.open(0), 0);
  ASSERT_EQ(second.open(0), 0);
  bool ipv6 = true;
  {
    packet_info none{};
    ipv6 = sender.send(ipv6_loopback(), first.local_port(), none,
                       reinterpret_cast<const uint8_t*>("probe"), 5) != socket_no_ipv6;
  }
  std::vector<std::string> texts;
  std::vector<datagram_slot> out;
  for (int i = 0; i < 40; ++i) texts.push_back("datagram " + std::to_string(i));
  for (int i = 0; i < 40; ++i) {
    datagram_slot d;
    d.bytes = reinterpret_cast<uint8_t*>(texts[i].data());
    d.length = texts[i].size();
    // Runs of one family and port, broken often, so that one batch needs
    // several system calls.
    bool to_first = (i / 3) % 2 == 0;
    d.peer = ipv6 && i % 7 == 0 ? ipv6_loopback() : make_ipv4_mapped(127, 0, 0, 1);
    d.peer_port = to_first ? first.local_port() : second.local_port();
    out.push_back(d);
  }
  int result = -1;
  ASSERT_EQ(sender.send_batch(out.data(), uint32_t(out.size()), result), 40u);
  EXPECT_EQ(result, 0);

  // Each receiver gets its datagrams in the order sent (per family).
  for (udp_datagram_port* port : {&first, &second}) {
    std::vector<std::string> expected[2];
    for (int i = 0; i < 40; ++i)
      if (out[i].peer_port == port->local_port())
        expected[is_ipv4_mapped_address(out[i].peer)].push_back(texts[i]);
    std::vector<std::string> got[2];
    uint8_t buffers[16][64];
    for (wait_deadline d; d.open();) {
      datagram_slot in[16];
      for (int i = 0; i < 16; ++i) {
        in[i].bytes = buffers[i];
        in[i].capacity = sizeof buffers[i];
      }
      uint32_t n = port->receive_batch(in, 16);
      for (uint32_t i = 0; i < n; ++i) {
        bool mapped = is_ipv4_mapped_address(in[i].peer);
        if (mapped) { EXPECT_EQ(in[i].peer, make_ipv4_mapped(127, 0, 0, 7)); }
        if (std::string(reinterpret_cast<char*>(in[i].bytes), in[i].length) == "probe") continue;
        EXPECT_EQ(in[i].peer_port, sender.local_port());
        EXPECT_GT(in[i].info.length, 0u);
        got[mapped].emplace_back(reinterpret_cast<char*>(in[i].bytes), in[i].length);
      }
      if (n == 0) port->wait(20);
      if (got[0].size() + got[1].size() == expected[0].size() + expected[1].size()) break;
    }
    EXPECT_EQ(got[0], expected[0]);
    EXPECT_EQ(got[1], expected[1]);
  }
}

}  // namespace
}  // namespace tavrin
