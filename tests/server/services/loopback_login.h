// tests/server/services/loopback_login.h: the login over the real transport on
// loopback: a server transport with a channel-2 thread that runs the
// server's dispatcher, and scripted clients on transports of their own.
// Shared by the loopback login tests and the login benchmark.
#pragma once
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "login_client.h"
#include "platform/system_info.h"
#include "server/core/dispatch.h"
#include "server/core/dispatch_io.h"
#include "server/core/sessions.h"
#include "transport/transport.h"

namespace tavrin::test {

// server_io over a transport of the test's own.
class transport_io final : public server_io_interface {
 public:
  explicit transport_io(transport& t) : t_(t) {}
  get_job_result get_job(channel_number channel, connection_number& connection,
                         std::vector<uint8_t>& job, uint32_t timeout_ms) override {
    return t_.get_job(channel, connection, job, timeout_ms);
  }
  void put_job(channel_number channel, connection_number connection, const uint8_t* job,
               uint32_t size) override {
    t_.put_job(channel, connection, job, size);
  }
  void disconnect_session(connection_number connection, bool immediate) override {
    t_.disconnect_session(connection, immediate);
  }
  void request_output_room(channel_number channel, connection_number connection) override {
    t_.request_output_room(channel, connection);
  }
  void close_connection_after_output(connection_number connection, uint32_t delay_ms) override {
    t_.close_connection_after_output(connection, delay_ms);
  }
  void begin_job_batch(channel_number channel) override { t_.begin_job_batch(channel); }
  void end_job_batch(channel_number channel) override { t_.end_job_batch(channel); }
  bool is_connection_active(connection_number connection) override {
    return t_.table().is_active(to_index(connection));
  }
  uint32_t used_connection_count() override { return t_.table().used_count(); }
  uint32_t tick_count() override {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  }
  void set_connection_keys(connection_number connection,
                           const uint8_t keys[connection_keys_size]) override {
    t_.set_connection_keys(connection, keys);
  }
  void set_connection_no_encryption(connection_number connection) override {
    t_.set_connection_no_encryption(connection);
  }
  void get_connection_address(connection_number connection, net_address& address,
                              uint16_t& port) override {
    t_.get_connection_address(connection, address, port);
  }

 private:
  transport& t_;
};

// The server side: a transport on a loopback port and one thread per
// channel (channel 2 runs the dispatcher and the session ends; the others
// only drain their results so that connections can end).
class loopback_server {
 public:
  loopback_server() : io_(server_) {}
  ~loopback_server() { stop(); }
  // 0, or the transport's error.
  int32_t start(const std::string& folder) {
    transport_options options;
    options.folder = folder;
    options.linger_ms = 0;
    for (uint16_t attempt = 0; attempt < 50; ++attempt) {
      port_ = uint16_t(16000 + (process_id() * 7919u + attempt * 104729u) % 20000u);
      int32_t rc = server_.init(port_, false, options);
      if (rc == 0) break;
      if (attempt == 49) return rc;
    }
    set_server_io(&io_);
    running_ = true;
    for (uint8_t channel = 0; channel < 8; ++channel)
      threads_.emplace_back([this, channel] { run(channel); });
    return 0;
  }
  void stop() {
    if (!running_.exchange(false)) return;
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    set_server_io(nullptr);
  }
  uint16_t port() const { return port_; }
  std::atomic<uint32_t> dropped{0};

 private:
  void run(uint8_t channel) {
    std::vector<uint8_t> job;
    while (running_) {
      connection_number connection{};
      get_job_result r = io_.get_job(channel_number{channel}, connection, job, 20);
      uint32_t session = to_index(connection);
      if (channel != 2) continue;
      if (r == job_received) handle_server_job(2, session, job);
      if (r == job_connection_lost) {
        ++dropped;
        session_leave(session);
      }
      if (r == job_connection_finished) reset_session_state(session);
    }
  }
  transport server_;
  transport_io io_;
  uint16_t port_ = 0;
  std::atomic<bool> running_{false};
  std::vector<std::thread> threads_;
};

// One scripted client on its own transport.
class loopback_client {
 public:
  // From `local_port` (0: any free port) and, when `local_ipv4` is not 0,
  // from that IPv4 address (host order, e.g. 127.0.0.x) alone: many clients
  // on one machine are then many peers to the server.
  int32_t connect(const std::string& folder, uint16_t port, uint16_t local_port = 0,
                  uint32_t local_ipv4 = 0) {
    transport_options options;
    options.folder = folder;
    if (local_ipv4 != 0) {
      if (port_.open(local_port, udp_families::ipv4_only, local_ipv4) != 0) return -1;
      options.port = &port_;
    }
    int32_t rc = t_.init(local_port, true, options);
    if (rc != 0) return rc;
    connection_ = t_.net_connect(make_ipv4_mapped(127, 0, 0, 1), port);
    return connection_ < 0 ? -1 : 0;
  }
  void send(uint8_t channel, const std::vector<uint8_t>& job) {
    t_.put_job(channel_number{channel}, connection_number(uint32_t(connection_)), job);
  }
  // The next job of the channel within the time, or empty (connection
  // results other than jobs are counted in `ended`).
  std::vector<uint8_t> receive(uint8_t channel, uint32_t timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::vector<uint8_t> job;
    while (std::chrono::steady_clock::now() < deadline) {
      connection_number c{};
      int32_t r = t_.get_job(channel_number{channel}, c, job, 20);
      if (r == 0) return job;
      if (r == 2 || r == 3) ++ended;
    }
    return {};
  }
  // The channel's next job when one is waiting now (no wait): true with it.
  bool poll(uint8_t channel, std::vector<uint8_t>& job) {
    connection_number c{};
    int32_t r = t_.get_job(channel_number{channel}, c, job, 0);
    if (r == 2 || r == 3) ++ended;
    return r == 0;
  }
  void set_keys(const uint8_t secret[32]) {
    t_.set_connection_keys(connection_number(uint32_t(connection_)), secret);
  }
  // CLIENT_LOGIN .. PROCEED; the PROCEED job, or empty.
  std::vector<uint8_t> log_in(const client_account& a, const response_fields& f,
                              uint32_t timeout_ms = 10000) {
    send(2, client_login_job(a.sig));
    std::vector<uint8_t> reply = receive(2, timeout_ms);
    if (reply.size() == 4 && get_u32le(reply.data()) == 2000025) {
      send(2, public_key_job(a));
      reply = receive(2, timeout_ms);
    }
    uint8_t secret[32];
    if (!read_challenge_secret(a, reply, secret)) return {};
    set_keys(secret);
    send(2, response_job(f));
    for (;;) {
      std::vector<uint8_t> next = receive(2, timeout_ms);
      if (next.empty()) return {};
      if (get_u32le(next.data()) == 2000062) return next;
    }
  }
  int32_t connection() const { return connection_; }
  std::atomic<uint32_t> ended{0};

 private:
  udp_datagram_port port_;  // outlives the transport that may use it
  transport t_;
  int32_t connection_ = -1;
};

}  // namespace tavrin::test
