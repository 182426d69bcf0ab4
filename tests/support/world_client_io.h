// tests/support/world_client_io.h: the client core's transport carried by a
// scripted client logged in to a server process: every job the client core
// puts goes out through the scripted client, and the jobs the server sends
// to it come back to the client core's channel loops as jobs of the server
// connection `session` (set_server_connection's slot).
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "tests/server/services/loopback_login.h"
#include "transport/transport_io.h"

namespace tavrin::test {

class world_client_io final : public transport_io {
 public:
  world_client_io(loopback_client& client, uint32_t session) : client_(client), session_(session) {}

  get_job_result get_job(channel_number channel, connection_number& connection, std::vector<uint8_t>& job,
                         uint32_t timeout_ms) override {
    job = client_.receive(uint8_t(to_index(channel)), std::max<uint32_t>(timeout_ms, 1));
    connection = connection_number{session_};
    return job.empty() ? job_time_out : job_received;
  }
  void put_job(channel_number channel, connection_number, const uint8_t* job, uint32_t size) override {
    client_.send(uint8_t(to_index(channel)), std::vector<uint8_t>(job, job + size));
  }
  void disconnect_session(connection_number, bool) override { ++disconnects; }
  void request_output_room(channel_number, connection_number) override {}
  void close_connection_after_output(connection_number, uint32_t) override {}
  void begin_job_batch(channel_number) override {}
  void end_job_batch(channel_number) override {}
  bool is_connection_active(connection_number) override { return true; }
  uint32_t used_connection_count() override { return 1; }
  uint32_t tick_count() override { return 0; }

  // Sessions the client core asked to drop (a refused or failed job).
  std::atomic<uint32_t> disconnects{0};

 private:
  loopback_client& client_;
  uint32_t session_;
};

}  // namespace tavrin::test
