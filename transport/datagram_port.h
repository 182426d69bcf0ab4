// transport/datagram_port.h: what the net thread receives from and sends to.
//
// udp_datagram_port is the process's UDP socket pair (platform/udp_socket.h);
// test_datagram_port (transport/test_datagram_port.h) lets tests inject
// datagrams and collect what was sent.
//
// Threads: receive, send and wait belong to the net thread; wake may be
// called from any thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/net_address.h"
#include "platform/udp_socket.h"

namespace tavrin {

class datagram_port {
 public:
  virtual ~datagram_port() = default;
  // 0 with one datagram, socket_nothing_received when none waits, or an error.
  virtual int receive(uint8_t* buffer, size_t capacity, size_t& length, net_address& sender,
                      uint16_t& sender_port, packet_info& info) = 0;
  // 0, socket_nothing_received when the buffers are full, or an error.
  virtual int send(const net_address& address, uint16_t port, const packet_info& info,
                   const uint8_t* bytes, size_t length) = 0;
  // Sleeps until something arrives, wake is called, or the time-out passes.
  virtual void wait(uint32_t timeout_ms) = 0;
  // Looks, without sleeping, where something has arrived, so that the next
  // receive asks only there (a pass that follows the last one at once,
  // without a wait). Ports that cannot tell do nothing and ask everywhere.
  virtual void look() {}
  // A look that tells whether it found something (a datagram, or a pending
  // wake, which it takes). Ports that cannot tell do nothing and say no.
  virtual bool look_found() { return false; }
  virtual void wake() = 0;
  // Whether wake is ignored now (the port waits for room to send instead).
  virtual bool wake_is_deferred() const { return false; }

  // Up to `count` datagrams into the slots' buffers: how many (0 when none
  // waits or the socket reports an error). One receive after another unless
  // the port can do better.
  virtual uint32_t receive_batch(datagram_slot* slots, uint32_t count) {
    uint32_t n = 0;
    while (n < count && receive(slots[n].bytes, slots[n].capacity, slots[n].length,
                                slots[n].peer, slots[n].peer_port, slots[n].info) == 0)
      ++n;
    return n;
  }
  // Sends the datagrams in order: how many were sent before one failed
  // (result holds that failure: socket_nothing_received when the buffers are
  // full, or an error; 0 when all were sent).
  virtual uint32_t send_batch(const datagram_slot* slots, uint32_t count, int& result) {
    result = 0;
    for (uint32_t n = 0; n < count; ++n) {
      const datagram_slot& d = slots[n];
      result = send(d.peer, d.peer_port, d.info, d.bytes, d.length);
      if (result != 0) return n;
    }
    return count;
  }
};

class udp_datagram_port final : public datagram_port {
 public:
  ~udp_datagram_port() override { close_udp_sockets(set_); }
  // Opens both sockets on the port (0 = any); the socket layer's result.
  // ipv4_address: the IPv4 socket's local address (host order, 0 = any).
  int open(uint16_t port, udp_families families = udp_families::both, uint32_t ipv4_address = 0) {
    return open_udp_sockets(set_, port, families, ipv4_address);
  }
  uint16_t local_port() const { return udp_local_port(set_); }

  int receive(uint8_t* buffer, size_t capacity, size_t& length, net_address& sender,
              uint16_t& sender_port, packet_info& info) override {
    return receive_datagram(set_, buffer, capacity, length, sender, sender_port, info);
  }
  int send(const net_address& address, uint16_t port, const packet_info& info,
           const uint8_t* datagram, size_t length) override {
    int rc = set_send_destination(set_, address, port, info);
    return rc < 0 ? rc : send_datagram(set_, datagram, length);
  }
  void wait(uint32_t timeout_ms) override { udp_wait(set_, timeout_ms); }
  // One look of the poller instead of a receive on each socket that has
  // nothing (a pending wake is taken by the look as by a wait).
  void look() override { udp_wait(set_, 0); }
  bool look_found() override { return udp_look(set_); }
  void wake() override { udp_wake(set_); }
  bool wake_is_deferred() const override { return set_.would_block.load(); }

  uint32_t receive_batch(datagram_slot* slots, uint32_t count) override {
    int n = receive_datagram_batch(set_, slots, count);
    return n > 0 ? uint32_t(n) : 0;
  }
  uint32_t send_batch(const datagram_slot* slots, uint32_t count, int& result) override {
    int n = send_datagram_batch(set_, slots, count);
    if (n < 0) {
      result = n;
      return 0;
    }
    // A short count means the next datagram would block (or fails): say
    // which, as a single send would.
    result = uint32_t(n) < count ? (set_.would_block ? socket_nothing_received : -1) : 0;
    return uint32_t(n);
  }

 private:
  udp_socket_set set_;
};

}  // namespace tavrin
