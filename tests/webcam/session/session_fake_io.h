// A transport face for the webcam session tests: every job put, disconnection,
// connection opened and hole punch is recorded; each connection's remote
// address is what the test says; the clock is the test's.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "client/core/server_connection.h"
#include "foundation/bytes.h"
#include "transport/transport_io.h"

namespace tavrin {

// Stands in for the transport and sends nothing. Outgoing calls append to vectors in call order,
// while the answers come from fields a test sets: now for the clock, remote for peer addresses,
// refuse_connections for failing connects. net_connect joins the two sides, since an accepted
// connect writes the remote entry that get_connection_address later reads. Nothing is locked, so
// the code under test and the checks must not touch one object from two threads at once.
struct sent_job {
  uint8_t channel;
  uint32_t connection;
  std::vector<uint8_t> job;
  uint32_t type() const { return job.size() >= 4 ? get_u32le(job.data()) : 0; }
};

class session_fake_io final : public transport_io {
 public:
  get_job_result get_job(channel_number, connection_number&, std::vector<uint8_t>&, uint32_t) override {
    return job_time_out;
  }
  void put_job(channel_number channel, connection_number connection, const uint8_t* job, uint32_t size) override {
    // The bytes are copied, so the record stays valid after the caller reuses its buffer.
    puts.push_back({uint8_t(to_index(channel)), to_index(connection), std::vector<uint8_t>(job, job + size)});
  }
  void disconnect_session(connection_number connection, bool) override {
    disconnects.push_back(to_index(connection));
  }
  void request_output_room(channel_number, connection_number) override {}
  void close_connection_after_output(connection_number, uint32_t) override {}
  void begin_job_batch(channel_number) override {}
  void end_job_batch(channel_number) override {}
  bool is_connection_active(connection_number) override { return true; }
  uint32_t used_connection_count() override { return 64; }
  uint32_t tick_count() override { return now; }
  void get_connection_address(connection_number connection, net_address& address, uint16_t& port) override {
    auto found = remote.find(to_index(connection));
    address = found == remote.end() ? net_address{} : found->second.address;
    port = found == remote.end() ? 0 : found->second.port;
  }
  // The attempt is recorded before it can be refused, so a refused connect still shows in
  // connects. A refusal uses up no number: the first accepted connect returns 40, the next 41.
  int32_t net_connect(const net_address& address, uint16_t port) override {
    connects.push_back({address, port});
    if (refuse_connections) return -1;
    remote[uint32_t(next_connection)] = {address, port};
    return next_connection++;
  }
  void request_punch_hole(const net_address& address, uint16_t port) override { punches.push_back({address, port}); }

  std::vector<sent_job> jobs_of(uint32_t type) const {
    std::vector<sent_job> out;
    for (const sent_job& s : puts)
      if (s.type() == type) out.push_back(s);
    return out;
  }
  // Only the records go. The clock, the remote addresses and the next number stay, so connections
  // opened earlier still resolve.
  void clear() {
    puts.clear();
    disconnects.clear();
    connects.clear();
    punches.clear();
  }

  uint32_t now = 5000;
  std::vector<sent_job> puts;
  std::vector<uint32_t> disconnects;
  std::vector<server_place> connects, punches;
  std::map<uint32_t, server_place> remote;
  int32_t next_connection = 40;
  bool refuse_connections = false;
  server_place server{make_ipv4_mapped(192, 0, 2, 1), 13000};
};

}  // namespace tavrin
