// A datagram port over real UDP sockets on loopback that drops, duplicates
// and reorders what it sends: the loss shim of the tests that run the
// transports with their net threads.
#pragma once
#include <atomic>
#include <random>
#include <vector>

#include "transport/datagram_port.h"

namespace tavrin {

// Real UDP sockets on loopback, each transport with its net thread, and a
// shim between each transport and its socket that drops, duplicates and
// reorders datagrams.
class lossy_port final : public datagram_port {
 public:
  explicit lossy_port(uint32_t seed) : random_(seed) {}
  int open() { return inner_.open(0, udp_families::ipv4_only); }
  uint16_t local_port() const { return inner_.local_port(); }

  int receive(uint8_t* buffer, size_t capacity, size_t& length, net_address& sender,
              uint16_t& sender_port, packet_info& info) override {
    return inner_.receive(buffer, capacity, length, sender, sender_port, info);
  }
  int send(const net_address& address, uint16_t port, const packet_info& info,
           const uint8_t* bytes, size_t length) override {
    double roll = std::uniform_real_distribution<double>(0, 1)(random_);
    if (roll < 0.05) return 0;  // lost
    if (roll < 0.10 && held_.empty()) {  // sent after the next one
      held_.assign(bytes, bytes + length);
      held_address_ = address;
      held_port_ = port;
      return 0;
    }
    int rc = inner_.send(address, port, info, bytes, length);
    if (rc == 0 && roll < 0.12) inner_.send(address, port, info, bytes, length);  // twice
    flush();
    return rc;
  }
  // A look sleeps on nothing, so what is held back stays held.
  void look() override {
    looks.fetch_add(1, std::memory_order_relaxed);
    inner_.look();
  }
  bool look_found() override {
    looks.fetch_add(1, std::memory_order_relaxed);
    return inner_.look_found();
  }
  std::atomic<uint32_t> looks{0};  // counted for the tests' notes
  void wait(uint32_t timeout_ms) override {
    flush();
    inner_.wait(timeout_ms);
  }
  void wake() override { inner_.wake(); }

 private:
  void flush() {
    if (held_.empty()) return;
    packet_info none{};
    inner_.send(held_address_, held_port_, none, held_.data(), held_.size());
    held_.clear();
  }

  udp_datagram_port inner_;
  std::mt19937 random_;
  std::vector<uint8_t> held_;
  net_address held_address_{};
  uint16_t held_port_ = 0;
};

}  // namespace tavrin
