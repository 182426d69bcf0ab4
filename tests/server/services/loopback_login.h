// tests/server/services/loopback_login.h: the login over the real transport on
// loopback: a server transport with a channel-2 thread that runs the
// server's dispatcher, and scripted clients on transports of their own.
// Shared by the loopback login tests and the login benchmark.
#pragma once
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "login_client.h"
#include "platform/clock.h"
#include "platform/system_info.h"
#include "server/core/dispatch.h"
#include "server/core/dispatch_io.h"
#include "server/core/held_jobs.h"
#include "server/core/sessions.h"
#include "tests/support/wait_ceiling.h"
#include "transport/transport.h"
#include "transport/transport_io.h"

namespace tavrin::test {

// The server side: a transport on a loopback port and one thread per
// channel (channel 2 runs the dispatcher and the session ends; the others
// only drain their results so that connections can end).
class loopback_server {
 public:
  loopback_server() : io_(server_) {}
  ~loopback_server() { stop(); }
  // 0, or the transport's error.
  // The server's clock runs `clock_offset` ms ahead of the system's when
  // given (a test moves it on to skip a wait); `dispatched` are the
  // channels whose jobs go to the dispatcher.
  int32_t start(const std::string& folder, const std::atomic<uint32_t>* clock_offset = nullptr,
                std::vector<uint8_t> dispatched = {2}) {
    dispatched_ = std::move(dispatched);
    transport_options options;
    options.folder = folder;
    options.linger_ms = 0;
    if (clock_offset) options.clock = [clock_offset] { return tick_count_ms() + clock_offset->load(); };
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
  transport& net() { return server_; }
  std::atomic<uint32_t> dropped{0};

 private:
  void run(uint8_t channel) {
    std::vector<uint8_t> job;
    while (running_) {
      connection_number connection{};
      get_job_result r = io_.get_job(channel_number{channel}, connection, job, 20);
      uint32_t session = to_index(connection);
      if (std::find(dispatched_.begin(), dispatched_.end(), channel) == dispatched_.end()) continue;
      if (r == job_received) handle_server_job(channel, session, job);
      if (r == job_connection_lost) forget_held_jobs(io_, channel, session);
      handle_proven_jobs(server_dispatch_table(), channel);
      if (channel != 2) continue;
      if (r == job_connection_lost) {
        ++dropped;
        session_leave(session);
      }
      if (r == job_connection_finished) reset_session_state(session);
    }
  }
  transport server_;
  real_transport_io io_;
  std::vector<uint8_t> dispatched_{2};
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
  // Starts the transport on `local_port` without a connection of its own:
  // a peer that the server connects to (open_connection may follow).
  int32_t listen(const std::string& folder, uint16_t local_port) {
    transport_options options;
    options.folder = folder;
    return t_.init(local_port, true, options);
  }
  int32_t open_connection(uint16_t port) {
    connection_ = t_.net_connect(make_ipv4_mapped(127, 0, 0, 1), port);
    return connection_ < 0 ? -1 : 0;
  }
  void send(uint8_t channel, const std::vector<uint8_t>& job) {
    send_to(uint32_t(connection_), channel, job);
  }
  void send_to(uint32_t connection, uint8_t channel, const std::vector<uint8_t>& job) {
    t_.put_job(channel_number{channel}, connection_number(connection), job);
  }
  // The channel's next job from any connection within the time (empty when
  // none) and its connection.
  std::vector<uint8_t> receive_from(uint8_t channel, uint32_t timeout_ms, uint32_t& connection) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::vector<uint8_t> job;
    while (std::chrono::steady_clock::now() < deadline) {
      connection_number c{};
      int32_t r = t_.get_job(channel_number{channel}, c, job, 20);
      if (r == 0) {
        connection = to_index(c);
        return job;
      }
    }
    return {};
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
                              uint32_t timeout_ms = wait_ceiling_ms) {
    send(2, client_login_job(a.sig));
    std::vector<uint8_t> reply = receive(2, timeout_ms);
    if (reply.size() == 4 && get_u32le(reply.data()) == 2000025) {
      send(2, public_key_job(a));
      reply = receive(2, timeout_ms);
    }
    uint8_t secret[32];
    if (!read_challenge_secret(a, reply, secret)) return {};
    session_id_ = get_u16le(reply.data() + 260);
    set_keys(secret);
    send(2, response_job(f));
    for (;;) {
      std::vector<uint8_t> next = receive(2, timeout_ms);
      if (next.empty()) return {};
      if (get_u32le(next.data()) == 2000062) return next;
    }
  }
  int32_t connection() const { return connection_; }
  // The session id the server gave in its challenge (0 before log_in).
  uint16_t session_id() const { return session_id_; }
  // The client's transport (for a program that runs on it after log_in).
  transport& net() { return t_; }
  std::atomic<uint32_t> ended{0};

 private:
  udp_datagram_port port_;  // outlives the transport that may use it
  transport t_;
  int32_t connection_ = -1;
  uint16_t session_id_ = 0;
};

}  // namespace tavrin::test
