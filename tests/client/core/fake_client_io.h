// A transport face for the client core's tests: get_job hands out scripted
// results (then time-outs that move the clock by the wait), the clock is set
// by the test, and every job put, disconnection and key change is recorded.
#pragma once
#include <cstdint>
#include <deque>
#include <vector>

#include "client/core/server_connection.h"
#include "transport/transport_io.h"

namespace tavrin {

// Holds its own copy of the job's bytes, so a test can still read them after the caller has reused
// its buffer.
struct put_record {
  uint8_t channel;
  uint32_t connection;
  std::vector<uint8_t> job;
};

struct scripted_result {
  get_job_result result;
  uint32_t connection;
  std::vector<uint8_t> job;
};

class fake_client_io final : public transport_io {
 public:
  get_job_result get_job(channel_number, connection_number& connection, std::vector<uint8_t>& job,
                         uint32_t timeout_ms) override {
    // Moving the clock by the wait lets a caller that watches tick_count see its time run out. A
    // wait of 0xFFFFFFFF is left out, because adding it in 32 bits would turn 1000 into 999. The
    // job vector keeps whatever the caller had in it.
    if (script.empty()) {
      if (timeout_ms != 0xFFFFFFFFu) now += timeout_ms;
      connection = connection_number{0xFFFFFFFFu};
      return job_time_out;
    }
    // Copied before pop_front, which destroys the front element. A scripted result leaves the
    // clock where it is.
    scripted_result next = script.front();
    script.pop_front();
    connection = connection_number{next.connection};
    job = next.job;
    return next.result;
  }
  void put_job(channel_number channel, connection_number connection, const uint8_t* job,
               uint32_t size) override {
    puts.push_back({uint8_t(to_index(channel)), to_index(connection), std::vector<uint8_t>(job, job + size)});
  }
  void disconnect_session(connection_number connection, bool immediate) override {
    disconnects.push_back({to_index(connection), immediate});
  }
  void request_output_room(channel_number, connection_number) override {}
  void close_connection_after_output(connection_number, uint32_t) override {}
  void begin_job_batch(channel_number) override {}
  void end_job_batch(channel_number) override {}
  bool is_connection_active(connection_number) override { return true; }
  uint32_t used_connection_count() override { return 1; }
  uint32_t tick_count() override { return now; }
  // Each call adds to keyed but overwrites last_keys, so just the latest key can be compared.
  void set_connection_keys(connection_number connection, const uint8_t keys[32]) override {
    keyed.push_back(to_index(connection));
    std::copy(keys, keys + 32, last_keys);
  }
  void set_connection_no_encryption(connection_number connection) override {
    unencrypted.push_back(to_index(connection));
  }
  // A connection has the server's address only if its index equals peer_on_server_address; another
  // index gets an empty address and port 0.
  void get_connection_address(connection_number connection, net_address& address, uint16_t& port) override {
    address = to_index(connection) == peer_on_server_address ? server.address : net_address{};
    port = to_index(connection) == peer_on_server_address ? server.port : 0;
  }

  // The attempt is recorded whatever the result, and the same next_connection comes back until the
  // test changes it.
  int32_t net_connect(const net_address& address, uint16_t port) override {
    connects.push_back({address, port});
    return next_connection;
  }

  // The jobs put of one type.
  std::vector<std::vector<uint8_t>> jobs_of(uint32_t type) const {
    std::vector<std::vector<uint8_t>> out;
    // The type is the job's first four bytes, lowest first: 34 12 00 00 reads as 0x1234. Shorter
    // jobs are skipped before they are indexed, and the top byte is widened to unsigned so that
    // its shift cannot overflow an int.
    for (const put_record& r : puts)
      if (r.job.size() >= 4 && (r.job[0] | r.job[1] << 8 | r.job[2] << 16 | uint32_t(r.job[3]) << 24) == type)
        out.push_back(r.job);
    return out;
  }

  struct disconnect_record {
    uint32_t connection;
    bool immediate;
  };
  uint32_t now = 1000;
  std::deque<scripted_result> script;
  std::vector<put_record> puts;
  std::vector<disconnect_record> disconnects;
  std::vector<uint32_t> keyed, unencrypted;
  uint8_t last_keys[32] = {};
  uint32_t peer_on_server_address = 0xFFFFFFFFu;
  std::vector<server_place> connects;
  int32_t next_connection = -1;
  server_place server{make_ipv4_mapped(192, 0, 2, 1), 13000};
};

// Installs the fake as the client's transport and server_session 3 for the
// scope.
class fake_io_scope {
 public:
  // The fake is installed by pointer, so it must outlive the scope.
  explicit fake_io_scope(fake_client_io& io, int32_t session = 3) {
    set_client_io(&io);
    set_server_connection(session, io.server);
  }
  // Goes back to no transport and session -1, not to what was set before, so scopes must not be
  // nested.
  ~fake_io_scope() {
    set_client_io(nullptr);
    set_server_connection(-1, {});
  }
};

}  // namespace tavrin
