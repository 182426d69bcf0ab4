// transport/test_datagram_port.h: a datagram port without sockets, for tests.
// inject queues a datagram as if it came from (address, port); every send is
// recorded and can be taken with take_sent. A send can be made to fail with
// fail_sends. All members lock, so a test thread may inject while the net
// thread runs.
#pragma once
#include <deque>
#include <mutex>
#include <vector>

#include "platform/sync.h"
#include "transport/datagram_port.h"

namespace tavrin {

struct test_datagram {
  net_address address{};
  uint16_t port = 0;
  packet_info info{};
  std::vector<uint8_t> bytes;
};

class test_datagram_port final : public datagram_port {
 public:
  void inject(const net_address& address, uint16_t port, std::vector<uint8_t> bytes);
  std::vector<test_datagram> take_sent();
  void fail_sends(int result) {
    std::lock_guard<std::mutex> g(mutex_);
    send_result_ = result;
    sends_before_failing_ = -1;
  }
  // The next `count` sends go through, the ones after fail with `result`.
  void fail_sends_after(int count, int result) {
    std::lock_guard<std::mutex> g(mutex_);
    send_result_ = result;
    sends_before_failing_ = count;
  }
  size_t pending() { std::lock_guard<std::mutex> g(mutex_); return inbound_.size(); }

  int receive(uint8_t* buffer, size_t capacity, size_t& length, net_address& sender,
              uint16_t& sender_port, packet_info& info) override;
  int send(const net_address& address, uint16_t port, const packet_info& info,
           const uint8_t* bytes, size_t length) override;
  void wait(uint32_t timeout_ms) override { signal_.wait(timeout_ms); }
  void wake() override { signal_.set(); }

 private:
  std::mutex mutex_;
  std::deque<test_datagram> inbound_;  // guarded by mutex_
  std::vector<test_datagram> sent_;    // guarded by mutex_
  int send_result_ = 0;                // guarded by mutex_
  int sends_before_failing_ = -1;      // guarded by mutex_; -1: send_result_ at once
  event signal_;
};

}  // namespace tavrin
