// tests/server/core/fake_server_io.h: the test double of the transport face
// for server tests: a scripted queue of get_job results, a clock that the
// test moves, peers proven unless listed, and a record of every disconnect,
// put_job, output-room request, job batch and established connection.
//
// get_job takes the next scripted result; when none is left it "waits" the
// whole time-out (the clock moves by it) and reports a time-out. A scripted
// result may first move the clock (a result that came after a while).
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "server/core/dispatch_io.h"

namespace tavrin::test {

struct scripted_result {
  int32_t result;
  uint32_t session;
  std::vector<uint8_t> job;
  uint32_t delay_ms = 0;
};

struct sent_job {
  uint8_t channel;
  uint32_t session;
  std::vector<uint8_t> job;
};

class fake_server_io : public transport_io {
 public:
  fake_server_io() { set_server_io(this); }
  ~fake_server_io() override { set_server_io(nullptr); }

  get_job_result get_job(channel_number channel, connection_number& connection,
                         std::vector<uint8_t>& job, uint32_t timeout_ms) override {
    timeouts.push_back({uint8_t(to_index(channel)), timeout_ms});
    if (script.empty()) {
      now += timeout_ms;
      connection = connection_number{0xFFFFFFFFu};
      job.clear();
      return job_time_out;
    }
    scripted_result r = std::move(script.front());
    script.pop_front();
    now += r.delay_ms;
    connection = connection_number{r.session};
    job = std::move(r.job);
    return get_job_result(r.result);
  }
  void put_job(channel_number channel, connection_number connection, const uint8_t* job,
               uint32_t size) override {
    sent.push_back({uint8_t(to_index(channel)), to_index(connection),
                    std::vector<uint8_t>(job, job + size)});
    if (output_room >= 0) output_room = output_room > int64_t(size) ? output_room - size : 0;
  }
  // The output room the test set (every job put uses up its size), or
  // plenty while output_room is negative.
  uint32_t get_output_space(channel_number, connection_number) override {
    return output_room < 0 ? 0xFFFFFFFFu : uint32_t(output_room);
  }
  void disconnect_session(connection_number connection, bool immediate) override {
    disconnects.push_back({to_index(connection), immediate});
  }
  void request_output_room(channel_number channel, connection_number connection) override {
    room_requests.push_back({uint8_t(to_index(channel)), to_index(connection)});
  }
  void close_connection_after_output(connection_number connection, uint32_t delay_ms) override {
    closes.push_back({to_index(connection), delay_ms});
  }
  void begin_job_batch(channel_number) override { ++batch_depth, ++batches; }
  void end_job_batch(channel_number) override { --batch_depth; }
  bool is_connection_active(connection_number connection) override {
    return to_index(connection) < session_count && active[to_index(connection)];
  }
  uint32_t used_connection_count() override { return used; }
  uint32_t tick_count() override { return now; }
  // Connections opened: each gets the next number of next_connection (-1: refused).
  int32_t net_connect(const net_address& address, uint16_t port) override {
    connects.push_back({address, port});
    if (next_connection < 0) return -1;
    return next_connection++;
  }
  void mark_connection_established(connection_number connection) override {
    established.push_back(to_index(connection));
  }
  bool is_connection_proven(connection_number connection) override {
    return unproven.count(to_index(connection)) == 0;
  }
  void get_connection_address(connection_number connection, net_address& address,
                              uint16_t& port) override {
    auto found = addresses.find(to_index(connection));
    address = found == addresses.end() ? net_address{} : found->second.first;
    port = found == addresses.end() ? 0 : found->second.second;
  }

  std::deque<scripted_result> script;
  std::vector<std::pair<uint8_t, uint32_t>> timeouts;
  std::vector<sent_job> sent;
  std::vector<std::pair<uint32_t, bool>> disconnects;
  std::vector<std::pair<uint8_t, uint32_t>> room_requests;
  std::vector<std::pair<uint32_t, uint32_t>> closes;
  std::vector<std::pair<net_address, uint16_t>> connects;
  std::vector<uint32_t> established;  // every mark_connection_established
  std::set<uint32_t> unproven;        // connections whose peer has not proven its address
  int32_t next_connection = 100;
  // The address and port of a connection (none: zeros).
  std::map<uint32_t, std::pair<net_address, uint16_t>> addresses;
  int batch_depth = 0, batches = 0;
  bool active[session_count] = {};
  uint32_t used = 0;
  uint32_t now = 1000;
  int64_t output_room = -1;
};

}  // namespace tavrin::test
