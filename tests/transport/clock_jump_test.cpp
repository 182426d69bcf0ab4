// Two transports on loopback, one of whose clocks jumps 10 s ahead (as a
// test that skips a wait moves it): on an established connection jobs keep
// flowing both ways, a 200 KB job in flight at the jump included; what the
// jump ends is a half-open connection whose 15 s it passes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/system_info.h"
#include "tests/support/wait_ceiling.h"
#include "transport/datagram_port.h"
#include "transport/transport.h"

namespace tavrin {
namespace {

class clocked_end {
 public:
  int32_t start(const std::filesystem::path& folder, uint8_t last, uint16_t port, bool is_client) {
    std::filesystem::create_directories(folder);
    if (port_.open(port, udp_families::ipv4_only, (127u << 24) | last) != 0) return -1;
    transport_options options;
    options.folder = folder.string();
    options.port = &port_;
    options.clock = [this] { return tick_count_ms() + offset.load(); };
    return net.init(port, is_client, options);
  }
  // The next job of channel 3 within the ceiling; empty when none came.
  std::vector<uint8_t> receive(connection_number& from) {
    auto deadline = std::chrono::steady_clock::now() + wait_ceiling;
    std::vector<uint8_t> job;
    while (std::chrono::steady_clock::now() < deadline)
      if (net.get_job(channel_number{7}, from, job, 50) == job_received) return job;
    return {};
  }

  std::atomic<uint32_t> offset{0};
  udp_datagram_port port_;
  transport net;
};

std::vector<uint8_t> job_of(uint32_t n) { return std::vector<uint8_t>(n % 2 ? 40 : 200000, uint8_t(n)); }

TEST(TransportClockJump, JobsKeepFlowingWhenOneSidesClockJumpsAhead) {
  for (bool client_jumps : {true, false}) {
    SCOPED_TRACE(client_jumps ? "the client's clock jumps" : "the server's clock jumps");
    std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                   ("tavrin_clock_jump_" + std::to_string(process_id()) + (client_jumps ? "c" : "s"));
    std::filesystem::remove_all(folder);
    uint16_t base = uint16_t(30000 + (process_id() * 11u) % 9000 + (client_jumps ? 0 : 2));
    clocked_end server, client;
    ASSERT_EQ(server.start(folder / "s", 5, base, false), 0);
    ASSERT_EQ(client.start(folder / "c", 6, uint16_t(base + 1), true), 0);
    int32_t opened = client.net.net_connect(make_ipv4_mapped(127, 0, 0, 5), base);
    ASSERT_GE(opened, 0);
    connection_number to_server{uint32_t(opened)}, to_client{};
    client.net.put_job(channel_number{7}, to_server, job_of(1));
    ASSERT_EQ(server.receive(to_client), job_of(1));
    server.net.mark_connection_established(to_client);
    server.net.put_job(channel_number{7}, to_client, job_of(2));
    connection_number from{};
    ASSERT_EQ(client.receive(from), job_of(2));

    server.net.put_job(channel_number{7}, to_client, job_of(2));
    (client_jumps ? client : server).offset += 10000;
    ASSERT_EQ(client.receive(from), job_of(2));
    for (uint32_t n = 3; n < 9; n += 2) {
      client.net.put_job(channel_number{7}, to_server, job_of(n));
      ASSERT_EQ(server.receive(from), job_of(n)) << n;
      server.net.put_job(channel_number{7}, to_client, job_of(n + 1));
      ASSERT_EQ(client.receive(from), job_of(n + 1)) << n + 1;
    }
    std::filesystem::remove_all(folder);
  }
}

// What a jump does count for: a connection accepted from a stranger that
// no handler has accepted a job of yet (half-open) lives 15 s from its first
// frame on the accepting side's clock, jumps included.
TEST(TransportClockJump, AHalfOpenConnectionEndsWhenTheClockJumpsPastItsLimit) {
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("tavrin_clock_jump_" + std::to_string(process_id()) + "h");
  std::filesystem::remove_all(folder);
  uint16_t base = uint16_t(30000 + (process_id() * 11u) % 9000 + 4);
  {
    clocked_end server, client;
    ASSERT_EQ(server.start(folder / "s", 5, base, false), 0);
    ASSERT_EQ(client.start(folder / "c", 6, uint16_t(base + 1), true), 0);
    int32_t opened = client.net.net_connect(make_ipv4_mapped(127, 0, 0, 5), base);
    ASSERT_GE(opened, 0);
    connection_number to_server{uint32_t(opened)}, to_client{};
    client.net.put_job(channel_number{7}, to_server, job_of(1));
    ASSERT_EQ(server.receive(to_client), job_of(1));
    server.offset += 16000;
    auto deadline = std::chrono::steady_clock::now() + wait_ceiling;
    get_job_result result = job_time_out;
    std::vector<uint8_t> job;
    while (result != job_connection_lost && std::chrono::steady_clock::now() < deadline) {
      connection_number from{};
      result = server.net.get_job(channel_number{7}, from, job, 50);
    }
    EXPECT_EQ(result, job_connection_lost);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tavrin
