// tests/web/web_fixture.h: the web listener run in-process on a free port
// with a test configuration, in a temporary current folder, plus a raw
// HTTP client over loopback and a clock the tests move by hand.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tcpip/tcp_deadline.h"
#include "tests/support/wait_ceiling.h"
#include "web/http_server_config.h"
#include "web/tcp_server.h"
#include "web/web_connection.h"

namespace tavrin {

// A clock that moves only when a test says so.
inline std::atomic<uint32_t>& manual_clock_ms() {
  static std::atomic<uint32_t> now{1000000};
  return now;
}
inline uint32_t manual_clock() { return manual_clock_ms().load(); }
inline void advance_manual_clock(uint32_t seconds) { manual_clock_ms() += seconds * 1000u; }

// A fresh temporary folder made the current folder for the test's life.
class current_test_folder {
 public:
  current_test_folder() {
    static std::atomic<uint32_t> serial{0};
    path_ = std::filesystem::temp_directory_path() /
            ("tavrin_web_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
  ~current_test_folder() {
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  // Files whose names end with the text.
  int count_files_ending(const std::string& tail) const {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      std::string name = entry.path().filename().string();
      if (name.size() >= tail.size() &&
          name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
        ++n;
    }
    return n;
  }

 private:
  std::filesystem::path path_, previous_;
};

// A port no socket holds at the moment of the call.
inline uint16_t free_tcp_port() {
  int s = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_any;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin6_port);
}

// The listener loop on its own thread, serving `config`.
class web_listener {
 public:
  explicit web_listener(http_server_config& config, uint32_t slots = web_handler_slots,
                        uint8_t mode = 2, bool trace = false)
      : trace_(trace) {
    for (int attempt = 0; attempt < 20 && !ready_; ++attempt) {
      port_ = free_tcp_port();
      tcp_server_loop_options options;
      options.port = port_;
      options.procedure = web_connection_proc;
      options.slots = slots;
      options.mode = mode;
      options.stop = &stop_;
      if (trace_) options.trace = +[] { return uint8_t(1); };
      options.after_create = [](tcp_server&, void*) { created().store(true); };
      options.user_data = &config;
      created().store(false);
      result_ = 1;
      thread_ = std::thread([this, options] { result_ = tcp_server_loop(options); });
      for (wait_deadline d; d.open() && !created().load() && result_.load() == 1;)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ready_ = created().load();
      if (!ready_) thread_.join();
    }
  }
  ~web_listener() {
    stop_.store(1);
    if (thread_.joinable()) thread_.join();
  }
  uint16_t port() const { return port_; }
  bool ready() const { return ready_; }

 private:
  static std::atomic<bool>& created() {
    static std::atomic<bool> flag{false};
    return flag;
  }
  bool trace_;
  std::atomic<uint8_t> stop_{0};
  std::atomic<int> result_{1};
  std::thread thread_;
  uint16_t port_ = 0;
  bool ready_ = false;
};

// A blocking client socket to the loopback address (IPv4 source address
// chosen when given: 127.0.0.x).
inline int connect_loopback(uint16_t port, bool ipv6 = false, uint8_t ipv4_source = 0) {
  if (ipv6) {
    int s = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(port);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(s);
      return -1;
    }
    return s;
  }
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (ipv4_source) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(0x7F000000u | ipv4_source);
    ::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

inline bool send_text(int s, const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    ssize_t n = ::send(s, text.data() + at, text.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += size_t(n);
  }
  return true;
}

// Everything the peer sends until it closes (or the wait ceiling passes:
// `closed` then stays false).
inline std::string read_until_close(int s, bool* closed = nullptr) {
  std::string out;
  char buffer[65536];
  for (wait_deadline d; d.open();) {
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) {
      if (closed) *closed = true;
      return out;
    }
    out.append(buffer, size_t(n));
  }
  return out;
}

// One reply on a kept connection: its header and Content-Length bytes.
inline std::string read_one_reply(int s) {
  std::string out;
  char c;
  for (wait_deadline d; d.open() && out.find("\r\n\r\n") == std::string::npos;) {
    if (::recv(s, &c, 1, 0) != 1) return out;
    out += c;
  }
  size_t at = out.find("Content-Length: ");
  size_t length = at == std::string::npos ? 0 : std::stoul(out.substr(at + 16));
  std::string body(length, '\0');
  size_t got = 0;
  while (got < length) {
    ssize_t n = ::recv(s, body.data() + got, length - got, 0);
    if (n <= 0) break;
    got += size_t(n);
  }
  return out + body.substr(0, got);
}

// Sends the request and returns all the server sent before it closed.
inline std::string exchange(uint16_t port, const std::string& request, bool* closed = nullptr) {
  int s = connect_loopback(port);
  if (s < 0) return "(no connection)";
  send_text(s, request);
  std::string reply = read_until_close(s, closed);
  ::close(s);
  return reply;
}

inline std::string reply_body(const std::string& reply) {
  size_t at = reply.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : reply.substr(at + 4);
}

}  // namespace tavrin
