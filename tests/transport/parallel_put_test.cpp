// Several threads putting jobs on one connection at once, over real sockets
// and net threads on loopback: each channel keeps every job, intact, in the
// order its senders put them.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/bytes.h"
#include "platform/clock.h"
#include "platform/system_info.h"
#include "tests/support/wait_ceiling.h"
#include "transport/transport.h"

namespace tavrin {
namespace {

constexpr uint32_t senders = 2;
constexpr uint32_t jobs_per_channel = 150;  // per sender
constexpr uint32_t first_channel = 6, second_channel = 7;

// Sizes from one byte to tens of KiB, so that a slow compression often
// runs beside a quick one.
constexpr uint32_t job_sizes[] = {9, 30000, 600, 1, 12, 64000, 5000, 200};

// Job bytes: type, sender, sequence number, then filler (text-like for even
// numbers, random for odd ones) that the reader can rebuild from the head.
std::vector<uint8_t> make_job(uint32_t channel, uint32_t sender, uint32_t sequence) {
  uint32_t size = std::max<uint32_t>(12, job_sizes[(sequence + sender) % std::size(job_sizes)]);
  std::vector<uint8_t> job(size);
  put_u32le(job.data(), channel * 1000000 + 5006);
  put_u32le(job.data() + 4, sender);
  put_u32le(job.data() + 8, sequence);
  std::mt19937 random(channel * 7919 + sender * 104729 + sequence);
  static const char text[] = "the avatar walks into the domain where objects move ";
  for (uint32_t i = 12; i < size; ++i)
    job[i] = sequence % 2 ? uint8_t(random()) : uint8_t(text[(i + random() % 3) % (sizeof text - 1)]);
  return job;
}

class ParallelPut : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("tavrin_parallel_put_" + std::to_string(process_id()) + "_" +
               std::to_string(tick_count_ms()));
    std::filesystem::create_directories(folder_);
    transport_options options;
    options.folder = folder_.string();
    ASSERT_EQ(server_.init(0, false, options), 0);
    ASSERT_EQ(client_.init(0, true, options), 0);
    // Peers on one machine never raise the level; a fast link is wanted here.
    client_.streams().set_throughput_level(18);
    server_.streams().set_throughput_level(18);
    int32_t k = client_.net_connect(make_ipv4_mapped(127, 0, 0, 1), server_.local_port());
    ASSERT_GE(k, 0);
    to_server_ = connection_number(uint32_t(k));
    uint8_t hello[8] = {};  // a first job makes the server's side of the connection
    put_u32le(hello, 2000010);
    client_.put_job(channel_number(2), to_server_, hello, sizeof hello);
    std::vector<uint8_t> job;
    ASSERT_EQ(server_.get_job(channel_number(2), to_client_, job, wait_ceiling_ms), job_received);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::filesystem::path folder_;
  transport server_, client_;
  connection_number to_server_{}, to_client_{};
};

TEST_F(ParallelPut, TwoSendersOnTwoChannelsLoseAndReorderNothing) {
  std::atomic<bool> start{false};
  std::vector<std::thread> threads;
  for (uint32_t s = 0; s < senders; ++s)
    threads.emplace_back([&, s] {
      while (!start) std::this_thread::yield();
      for (uint32_t n = 0; n < jobs_per_channel; ++n)
        for (uint32_t c : {first_channel, second_channel}) {
          // Both senders share each channel: they alternate so that their
          // calls overlap on the same channel as often as on different ones.
          uint32_t channel = (n + s) % 2 ? c : (c == first_channel ? second_channel : first_channel);
          client_.put_job(channel_number(channel), to_server_, make_job(channel, s, n));
        }
    });

  // The reader: per channel and sender, the next sequence number expected.
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> expected;
  uint32_t received = 0, faults = 0;
  const uint32_t total = 2 * senders * jobs_per_channel;
  start = true;
  uint32_t deadline = tick_count_ms() + wait_ceiling_ms;
  std::vector<uint8_t> job;
  while (received < total && faults == 0 && int32_t(deadline - tick_count_ms()) > 0) {
    for (uint32_t c : {first_channel, second_channel}) {
      connection_number from;
      get_job_result rc = server_.get_job(channel_number(c), from, job, 5);
      if (rc == job_time_out) continue;
      ASSERT_EQ(rc, job_received) << "channel " << c;
      ASSERT_GE(job.size(), 12u);
      uint32_t sender = get_u32le(job.data() + 4), sequence = get_u32le(job.data() + 8);
      // The channel a job was put on is named by its type; the sequence of
      // a sender on a channel counts its jobs there.
      uint32_t channel = get_u32le(job.data()) / 1000000;
      EXPECT_EQ(channel, c);
      uint32_t& next = expected[{c, sender}];
      EXPECT_EQ(sequence, next) << "channel " << c << " sender " << sender;
      EXPECT_EQ(job, make_job(c, sender, sequence)) << "channel " << c << " sender " << sender;
      if (sequence != next || job != make_job(c, sender, sequence)) ++faults;
      next = sequence + 1;
      ++received;
    }
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(received, total);
}

}  // namespace
}  // namespace tavrin
