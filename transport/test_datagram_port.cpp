/*
 * Keeps two separate lists under one mutex: injected datagrams leave through receive, oldest
 * first, and successful sends pile up until take_sent; nothing sent loops back to receive.
 */
#include "transport/test_datagram_port.h"

#include <cstring>

namespace tavrin {

void test_datagram_port::inject(const net_address& address, uint16_t port,
                                std::vector<uint8_t> bytes) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    test_datagram d;
    d.address = address;
    d.port = port;
    d.bytes = std::move(bytes);
    inbound_.push_back(std::move(d));
  }
  // Set after the push, so a thread woken from wait finds the datagram queued.
  signal_.set();
}

std::vector<test_datagram> test_datagram_port::take_sent() {
  std::lock_guard<std::mutex> g(mutex_);
  std::vector<test_datagram> out;
  out.swap(sent_);
  return out;
}

int test_datagram_port::receive(uint8_t* buffer, size_t capacity, size_t& length,
                                net_address& sender, uint16_t& sender_port, packet_info& info) {
  std::lock_guard<std::mutex> g(mutex_);
  if (inbound_.empty()) return socket_nothing_received;
  test_datagram& d = inbound_.front();
  // A datagram longer than the buffer is cut: 1500 bytes into 1400 give length 1400, and pop_front
  // discards the rest.
  length = d.bytes.size() < capacity ? d.bytes.size() : capacity;
  if (length) std::memcpy(buffer, d.bytes.data(), length);
  sender = d.address;
  sender_port = d.port;
  info = d.info;
  inbound_.pop_front();
  return 0;
}

int test_datagram_port::send(const net_address& address, uint16_t port, const packet_info& info,
                             const uint8_t* bytes, size_t length) {
  std::lock_guard<std::mutex> g(mutex_);
  // After fail_sends_after(2, -5) two sends are recorded and count down to 0; the third returns -5
  // unrecorded.
  if (sends_before_failing_ > 0) {
    --sends_before_failing_;
  } else if (send_result_ < 0) {
    return send_result_;
  }
  test_datagram d;
  d.address = address;
  d.port = port;
  d.info = info;
  d.bytes.assign(bytes, bytes + length);
  sent_.push_back(std::move(d));
  return 0;
}

}  // namespace tavrin
