// tests/script/machine/tcp_peer.h: what the script TCP tests run against:
// a listening socket on 127.0.0.1 that the test accepts from and talks
// through in frames, and a clock of the test's own for the slot threads
// (pauses pass at once, an idle wait counts its full length), so that no
// check waits for real seconds. Every wait here ends after two minutes.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "foundation/bytes.h"
#include "platform/tcp_socket.h"
#include "script/machine/tcp_events.h"
#include "script/machine/tcp_slot_clock.h"
#include "script/machine/tcp_slots.h"

namespace tavrin::test {

inline bool wait_until(const std::function<bool()>& done) {
  const auto ceiling = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() > ceiling) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class test_slot_clock final : public tcp_slot_clock {
 public:
  uint32_t now_ms() override { return now_.load(); }
  void sleep_ms(uint32_t ms) override { now_ += ms; }
  int wait_ms(poller& events, uint32_t ms) override {
    const int woken = events.wait(ms < 20 ? ms : 20);
    if (woken == 0) now_ += ms;
    return woken;
  }

 private:
  std::atomic<uint32_t> now_{5000};
};

// A frame as the wire carries it.
inline std::string tcp_frame(std::u16string_view text) {
  std::string bytes(2 + 2 * text.size(), '\0');
  put_u16le(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<uint16_t>(text.size()));
  for (size_t i = 0; i < text.size(); i++) put_u16le(reinterpret_cast<uint8_t*>(bytes.data()) + 2 + 2 * i, text[i]);
  return bytes;
}

class tcp_peer {
 public:
  tcp_peer() {
    for (uint16_t p = 31000 + uint16_t(::getpid() % 20000); port_ == 0; ++p)
      if (open_tcp_listener(listener_, p, tcp_families::ipv4_only) == 0) port_ = p;
  }
  ~tcp_peer() {
    for (int s : accepted_) close_tcp_socket(s);
    close_tcp_listener(listener_);
  }
  uint16_t port() const { return port_; }

  // The next connection (-1 when none came within the ceiling).
  int accept() {
    int socket = -1;
    bool ipv6 = false;
    wait_until([&] {
      wait_tcp_listener(listener_, 20);
      return accept_tcp_connection(listener_, socket, ipv6) == 0;
    });
    if (socket >= 0) accepted_.push_back(socket);
    return socket;
  }
  // Whether a connection is waiting now (nothing waits for it).
  bool connection_waiting() {
    int socket = -1;
    bool ipv6 = false;
    if (accept_tcp_connection(listener_, socket, ipv6) != 0) return false;
    accepted_.push_back(socket);
    return true;
  }

  static bool send_all(int socket, const std::string& bytes) {
    size_t sent = 0;
    return wait_until([&] {
      wait_tcp_socket(socket, tcp_wait_for::writable, 20);
      const int n = tcp_send_some(socket, reinterpret_cast<const uint8_t*>(bytes.data()) + sent, bytes.size() - sent);
      if (n < 0) return true;
      sent += size_t(n);
      return sent == bytes.size();
    }) && sent == bytes.size();
  }
  // Exactly `count` bytes; fewer when the connection ended first.
  static std::string read_exact(int socket, size_t count) {
    std::string out(count, '\0');
    size_t got = 0;
    bool ended = false;
    wait_until([&] {
      wait_tcp_socket(socket, tcp_wait_for::readable, 20);
      const int n = tcp_receive_some(socket, reinterpret_cast<uint8_t*>(out.data()) + got, count - got);
      if (n < 0) ended = true;
      else got += size_t(n);
      return ended || got == count;
    });
    out.resize(got);
    return out;
  }
  // The next frame's text; "<closed>" when the connection ended instead.
  static std::u16string read_frame(int socket) {
    const std::string head = read_exact(socket, 2);
    if (head.size() < 2) return u"<closed>";
    const uint16_t count = get_u16le(reinterpret_cast<const uint8_t*>(head.data()));
    const std::string body = read_exact(socket, 2 * size_t(count));
    if (body.size() < 2 * size_t(count)) return u"<closed>";
    std::u16string text(count, u'\0');
    for (size_t i = 0; i < count; i++) text[i] = get_u16le(reinterpret_cast<const uint8_t*>(body.data()) + 2 * i);
    return text;
  }
  // Whether the connection ended (the read finds the end, not data).
  static bool ended(int socket) { return read_exact(socket, 1).empty(); }

 private:
  tcp_listener listener_;
  uint16_t port_ = 0;
  std::vector<int> accepted_;
};

// The next input of any script; "<closed>" for a disconnect notice,
// "<none>" when nothing came within the ceiling.
inline std::u16string next_tcp_input(script_key* key = nullptr) {
  tcp_input_entry entry;
  if (!wait_until([&] { return take_tcp_input(entry); })) return u"<none>";
  if (key) *key = entry.key;
  if (entry.closed) return u"<closed>";
  return std::u16string(entry.data.begin(), entry.data.end());
}

inline tcp_address_policy loopback_allowed() {
  tcp_address_policy policy;
  parse_tcp_allow_list("127.0.0.1", policy.allowed);
  return policy;
}

}  // namespace tavrin::test
