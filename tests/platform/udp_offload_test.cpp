// Datagrams sent as one segmented message, or one by one, reach the receiver
// as the same separate datagrams, in order, with the sender and packet info
// each would carry alone; also on sockets that refuse both offloads.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/udp_socket.h"
#include "tests/support/wait_ceiling.h"

namespace tavrin {
namespace {

constexpr uint32_t loopback = 0x7F000001;

struct received {
  std::vector<uint8_t> bytes;
  net_address peer{};
  uint16_t peer_port = 0;
  packet_info info{};
};

// The bytes of datagram `index`: no two datagrams alike, so that a swap, a
// repeat or a shifted cut shows.
std::vector<uint8_t> datagram_bytes(uint32_t index, size_t length) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = uint8_t(index * 37 + i * 11 + (i >> 8));
  return bytes;
}

// The bytes of the packet info's one record, without the padding after it
// (which the system leaves unwritten).
std::string record_bytes(const packet_info& info) {
  size_t used = 0;
  if (info.length >= sizeof used) std::memcpy(&used, info.data, sizeof used);
  if (used > info.length) used = info.length;
  EXPECT_GT(used, sizeof used);
  return std::string(reinterpret_cast<const char*>(info.data), used);
}

struct offload_case {
  const char* name;
  bool refused;                // the sockets act as on a system without offload
  bool one_message;            // sent in one batch (segmented when allowed), else one by one
  uint32_t per_call;           // receive slots per call; 0: receive_datagram
  size_t capacity;             // of each receive buffer
  std::vector<size_t> lengths;  // of the datagrams, in sending order
};

// Receives `count` datagrams (at most the wait ceiling) the way the case says.
std::vector<received> receive_all(udp_socket_set& set, const offload_case& c, size_t count) {
  std::vector<received> out;
  std::vector<std::vector<uint8_t>> buffers(c.per_call ? c.per_call : 1,
                                            std::vector<uint8_t>(c.capacity));
  for (wait_deadline d; d.open() && out.size() < count;) {
    if (c.per_call == 0) {
      received r;
      size_t length = 0;
      int rc = receive_datagram(set, buffers[0].data(), c.capacity, length, r.peer, r.peer_port,
                                r.info);
      if (rc == 0) {
        r.bytes.assign(buffers[0].begin(), buffers[0].begin() + long(length));
        out.push_back(r);
        continue;
      }
      EXPECT_EQ(rc, socket_nothing_received);
    } else {
      std::vector<datagram_slot> slots(c.per_call);
      for (uint32_t i = 0; i < c.per_call; ++i) {
        slots[i].bytes = buffers[i].data();
        slots[i].capacity = c.capacity;
      }
      int n = receive_datagram_batch(set, slots.data(), c.per_call);
      if (n > 0) {
        EXPECT_LE(uint32_t(n), c.per_call);
        for (int i = 0; i < n; ++i)
          out.push_back({std::vector<uint8_t>(slots[i].bytes, slots[i].bytes + slots[i].length),
                         slots[i].peer, slots[i].peer_port, slots[i].info});
        continue;
      }
      EXPECT_EQ(n, socket_nothing_received);
    }
    udp_wait(set, 100);
  }
  return out;
}

TEST(UdpOffload, DatagramsArriveSeparateInOrderWithTheirSender) {
  const std::vector<size_t> short_last = {1000, 1000, 1000, 1000, 1000, 300};
  const std::vector<size_t> full = {1232, 1232, 1232, 1232, 1232, 1232, 1232, 1232};
  // Two segmented messages and a lone datagram, one of which is empty.
  const std::vector<size_t> mixed = {700, 700, 1, 1232, 1232, 1232, 1232, 1232, 1232, 1232, 1232,
                                     1232, 1232, 90, 0, 500};
  const offload_case cases[] = {
      {"one message, batch of 16", false, true, 16, 1232, short_last},
      {"one message, batch of 3", false, true, 3, 1232, short_last},
      {"one message, one by one", false, true, 0, 1232, short_last},
      {"full segments, batch of 5", false, true, 5, 1232, full},
      {"rows, batch of 16", false, true, 16, 1232, mixed},
      {"rows, batch of 4", false, true, 4, 1232, mixed},
      {"rows, one by one", false, true, 0, 1232, mixed},
      {"rows, cut to small buffers", false, true, 7, 600, mixed},
      {"sent one by one, batch of 16", false, false, 16, 1232, mixed},
      {"sent one by one, one by one", false, false, 0, 1232, short_last},
      {"refused, one message, batch of 16", true, true, 16, 1232, mixed},
      {"refused, one message, one by one", true, true, 0, 1232, short_last},
      {"refused, sent one by one, batch of 3", true, false, 3, 1232, mixed},
  };
  for (const offload_case& c : cases) {
    SCOPED_TRACE(c.name);
    set_udp_offload_refused(c.refused);
    udp_socket_set receiver, sender;
    ASSERT_EQ(open_udp_sockets(receiver, 0, udp_families::ipv4_only, loopback), 0);
    ASSERT_EQ(open_udp_sockets(sender, 0, udp_families::ipv4_only, loopback), 0);
    set_udp_offload_refused(false);
    if (c.refused) {
      EXPECT_FALSE(receiver.ipv4_coalesces);
      EXPECT_TRUE(sender.segmentation_off);
    }
    uint16_t to_port = udp_local_port(receiver);
    uint16_t from_port = udp_local_port(sender);
    net_address to = make_ipv4_mapped(127, 0, 0, 1);

    std::vector<std::vector<uint8_t>> sent;
    for (size_t i = 0; i < c.lengths.size(); ++i)
      sent.push_back(datagram_bytes(uint32_t(i), c.lengths[i]));
    if (c.one_message) {
      std::vector<datagram_slot> slots(sent.size());
      for (size_t i = 0; i < sent.size(); ++i) {
        slots[i].bytes = sent[i].data();
        slots[i].length = sent[i].size();
        slots[i].peer = to;
        slots[i].peer_port = to_port;
      }
      ASSERT_EQ(send_datagram_batch(sender, slots.data(), uint32_t(slots.size())),
                int(slots.size()));
    } else {
      ASSERT_EQ(set_send_destination(sender, to, to_port, packet_info{}), 0);
      for (const std::vector<uint8_t>& bytes : sent)
        ASSERT_EQ(send_datagram(sender, bytes.data(), bytes.size()), 0);
    }

    std::vector<received> got = receive_all(receiver, c, sent.size());
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
      SCOPED_TRACE(i);
      size_t kept = sent[i].size() < c.capacity ? sent[i].size() : c.capacity;
      EXPECT_EQ(got[i].bytes, std::vector<uint8_t>(sent[i].begin(), sent[i].begin() + long(kept)));
      EXPECT_EQ(got[i].peer, to);
      EXPECT_EQ(got[i].peer_port, from_port);
      // The packet info names the local address the datagram came to, the
      // same record for every datagram.
      EXPECT_EQ(got[i].info.length, got[0].info.length);
      EXPECT_EQ(record_bytes(got[i].info), record_bytes(got[0].info));
    }
    // Nothing more arrived, and nothing waits to be handed on.
    EXPECT_EQ(receiver.coalesced.count, 0u);
    close_udp_sockets(receiver);
    close_udp_sockets(sender);
  }
}

// A single receive after a segmented send takes the first datagram and keeps
// the rest for the next receives; a look says they are there.
TEST(UdpOffload, RestOfACoalescedMessageWaitsForTheNextReceives) {
  udp_socket_set receiver, sender;
  ASSERT_EQ(open_udp_sockets(receiver, 0, udp_families::ipv4_only, loopback), 0);
  ASSERT_EQ(open_udp_sockets(sender, 0, udp_families::ipv4_only, loopback), 0);
  if (!receiver.ipv4_coalesces) GTEST_SKIP() << "this system does not coalesce received datagrams";
  std::vector<std::vector<uint8_t>> sent;
  std::vector<datagram_slot> slots(4);
  for (uint32_t i = 0; i < 4; ++i) {
    sent.push_back(datagram_bytes(i, i == 3 ? 17 : 400));
    slots[i].bytes = sent[i].data();
    slots[i].length = sent[i].size();
    slots[i].peer = make_ipv4_mapped(127, 0, 0, 1);
    slots[i].peer_port = udp_local_port(receiver);
  }
  ASSERT_EQ(send_datagram_batch(sender, slots.data(), 4), 4);
  uint8_t buffer[1232];
  datagram_slot first;
  first.bytes = buffer;
  first.capacity = sizeof buffer;
  int n = socket_nothing_received;
  for (wait_deadline d; d.open() && n == socket_nothing_received;) {
    udp_wait(receiver, 100);
    n = receive_datagram_batch(receiver, &first, 1);
  }
  ASSERT_EQ(n, 1);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + first.length), sent[0]);
  if (sender.segmentation_off) GTEST_SKIP() << "this system does not send segmented messages";
  EXPECT_EQ(receiver.coalesced.count, 1u);
  for (uint32_t i = 1; i < 4; ++i) {
    EXPECT_TRUE(udp_look(receiver));
    size_t length = 0;
    net_address from{};
    uint16_t from_port = 0;
    packet_info info{};
    ASSERT_EQ(receive_datagram(receiver, buffer, sizeof buffer, length, from, from_port, info), 0);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + length), sent[i]);
    EXPECT_EQ(from_port, udp_local_port(sender));
  }
  EXPECT_EQ(receiver.coalesced.count, 0u);
  close_udp_sockets(receiver);
  close_udp_sockets(sender);
}

}  // namespace
}  // namespace tavrin
