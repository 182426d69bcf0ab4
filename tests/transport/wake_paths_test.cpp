// The wake-ups between the transport's threads: a channel's reader signal,
// and bursts of jobs from several threads that must reach readers which
// sleep between them, over plain loopback sockets and under the loss shim.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "foundation/bytes.h"
#include "lossy_port.h"
#include "sim_link.h"
#include "tests/support/wait_ceiling.h"
#include "transport/channel_signal.h"
#include "transport/transport.h"

namespace tavrin {
namespace {

TEST(ChannelSignal, ASetFlagIsTakenOnceAndExtraReleasesAreLost) {
  channel_signal signal;
  EXPECT_FALSE(signal.wait(0));
  signal.release();
  signal.release();  // already set: lost
  EXPECT_TRUE(signal.wait(0));
  EXPECT_FALSE(signal.wait(0));
  EXPECT_FALSE(signal.wait(1));  // nobody releases: the wait ends unset
  signal.release();
  EXPECT_TRUE(signal.wait(wait_forever));
}

TEST(ChannelSignal, AReleaseSaysWhetherItSetTheFlag) {
  channel_signal signal;
  EXPECT_TRUE(signal.release());
  EXPECT_FALSE(signal.release());
  EXPECT_TRUE(signal.wait(0));
  EXPECT_TRUE(signal.release());
}

TEST(ChannelSignal, ASleepingReaderIsWokenByEveryReleaseItWaitsFor) {
  channel_signal signal, answer;
  constexpr int rounds = 2000;
  std::atomic<int> taken{0};
  std::thread reader([&] {
    for (int i = 0; i < rounds; ++i) {
      if (!signal.wait(wait_ceiling_ms)) return;
      taken.fetch_add(1);
      answer.release();
    }
  });
  // Each release waits for the reader's answer, so none is lost for being
  // made while the flag was still set: every round must wake the reader.
  for (int i = 0; i < rounds; ++i) {
    signal.release();
    ASSERT_TRUE(answer.wait(wait_ceiling_ms)) << i;
  }
  reader.join();
  EXPECT_EQ(taken.load(), rounds);
}

TEST(ChannelSignal, OfSeveralSleepersEachReleaseWakesOne) {
  channel_signal signal;
  std::atomic<int> woken{0};
  std::vector<std::thread> sleepers;
  for (int i = 0; i < 3; ++i)
    sleepers.emplace_back([&] {
      if (signal.wait(wait_ceiling_ms)) woken.fetch_add(1);
    });
  for (int done = 0; done < 3;) {
    signal.release();
    // The next release only once the last one was taken.
    for (wait_deadline d; d.open() && woken.load() == done;) std::this_thread::yield();
    ASSERT_EQ(woken.load(), done + 1);
    ++done;
  }
  for (std::thread& t : sleepers) t.join();
  EXPECT_FALSE(signal.wait(0));
}

// Four threads put jobs on two reliable channels of one connection at once;
// one reader per channel sleeps in get_job between the jobs. Every job
// arrives intact, and each sender's jobs arrive in the order it put them.
constexpr uint32_t burst_senders = 4;
constexpr uint32_t burst_channels[] = {3, 6};

std::vector<uint8_t> burst_job(uint32_t channel, uint32_t sender, uint32_t sequence) {
  std::mt19937 random(channel * 7919 + sender * 104729 + sequence);
  std::vector<uint8_t> job(12 + random() % 200);
  put_u32le(job.data(), channel * 1000000 + 100);
  put_u32le(job.data() + 4, sender);
  put_u32le(job.data() + 8, sequence);
  for (size_t i = 12; i < job.size(); ++i) job[i] = uint8_t(random() % (sequence % 2 ? 256 : 4));
  return job;
}

// One channel's reader of a burst: takes `total` jobs, checking each and
// each sender's order; a fault ends it. The server's readers establish the
// stranger's connection at its first job (with a job back, whose
// acknowledgement proves the peer, unless every job is echoed anyway); with
// `echo` every job goes back to its sender at once, as an answer.
struct burst_reader {
  transport* side;
  uint32_t channel;
  bool echo;
  std::atomic<bool>* established;  // null on the client's side
  uint32_t faults = 0, received = 0;

  void run(uint32_t total) {
    std::map<uint32_t, uint32_t> expected;  // sender -> next sequence
    std::vector<uint8_t> job;
    const uint32_t c = channel;
    while (received < total) {
      connection_number from;
      if (side->get_job(channel_number(c), from, job, wait_ceiling_ms) != job_received) {
        ++faults;
        return;
      }
      if (established && !established->exchange(true)) {
        if (!echo) side->put_job(channel_number(c), from, burst_job(c, 0, 0));
        side->mark_connection_established(from);
      }
      if (echo && established) side->put_job(channel_number(c), from, job);
      uint32_t sender = get_u32le(job.data() + 4), sequence = get_u32le(job.data() + 8);
      if (sender >= burst_senders || sequence != expected[sender] ||
          job != burst_job(c, sender, sequence))
        ++faults;
      expected[sender] = sequence + 1;
      ++received;
    }
  }
};

// jobs: per sender and channel. With echo, the client's readers take every
// job back from the server's.
void run_burst(transport& client, transport& server, connection_number to_server,
               uint32_t burst_jobs, bool echo = false) {
  std::atomic<bool> go{false};
  std::atomic<bool> established{false};
  std::vector<burst_reader> readers;
  for (uint32_t c : burst_channels) readers.push_back({&server, c, echo, &established});
  if (echo)
    for (uint32_t c : burst_channels) readers.push_back({&client, c, echo, nullptr});
  std::vector<std::thread> reading;
  for (burst_reader& r : readers)
    reading.emplace_back([&r, burst_jobs] { r.run(burst_senders * burst_jobs); });
  std::vector<std::thread> senders;
  for (uint32_t s = 0; s < burst_senders; ++s)
    senders.emplace_back([&, s] {
      while (!go) std::this_thread::yield();
      std::mt19937 random(s);
      for (uint32_t n = 0; n < burst_jobs; ++n) {
        for (uint32_t c : burst_channels)
          client.put_job(channel_number(c), to_server, burst_job(c, s, n));
        // Now and then a pause, so that the net thread and the readers go
        // to sleep and must be woken again.
        if (random() % 16 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  go = true;
  for (std::thread& t : senders) t.join();
  for (std::thread& t : reading) t.join();
  for (const burst_reader& r : readers) {
    const char* side = r.established ? "server" : "client";
    EXPECT_EQ(r.faults, 0u) << side << " channel " << r.channel;
    EXPECT_EQ(r.received, burst_senders * burst_jobs) << side << " channel " << r.channel;
  }
}

TEST(WakePaths, BurstsFromFourThreadsReachSleepingReadersInOrder) {
  scratch_folder folder;
  transport client, server;
  transport_options options;
  options.folder = folder.path();
  ASSERT_EQ(server.init(0, false, options), 0);
  ASSERT_EQ(client.init(0, true, options), 0);
  int32_t k = client.net_connect(make_ipv4_mapped(127, 0, 0, 1), server.local_port());
  ASSERT_GE(k, 0);
  run_burst(client, server, connection_number(uint32_t(k)), 300);
}

// The real sockets' port, counting the looks its net thread takes instead
// of a wait when a wake came during a pass.
class looking_port final : public datagram_port {
 public:
  int open() { return inner_.open(0); }
  uint16_t local_port() const { return inner_.local_port(); }
  int receive(uint8_t* buffer, size_t capacity, size_t& length, net_address& sender,
              uint16_t& sender_port, packet_info& info) override {
    return inner_.receive(buffer, capacity, length, sender, sender_port, info);
  }
  int send(const net_address& address, uint16_t port, const packet_info& info,
           const uint8_t* bytes, size_t length) override {
    return inner_.send(address, port, info, bytes, length);
  }
  void wait(uint32_t timeout_ms) override { inner_.wait(timeout_ms); }
  void look() override {
    looks.fetch_add(1, std::memory_order_relaxed);
    inner_.look();
  }
  bool look_found() override {
    looks.fetch_add(1, std::memory_order_relaxed);
    return inner_.look_found();
  }
  void wake() override { inner_.wake(); }
  bool wake_is_deferred() const override { return inner_.wake_is_deferred(); }
  uint32_t receive_batch(datagram_slot* slots, uint32_t count) override {
    return inner_.receive_batch(slots, count);
  }
  uint32_t send_batch(const datagram_slot* slots, uint32_t count, int& result) override {
    return inner_.send_batch(slots, count, result);
  }
  std::atomic<uint32_t> looks{0};

 private:
  udp_datagram_port inner_;
};

// A look without sleeping: nothing waits, then the next receive asks only
// the socket found ready, and a datagram that arrived is found by a look.
TEST(WakePaths, ALookFindsWhatHasArrived) {
  udp_datagram_port port, peer;
  ASSERT_EQ(port.open(0), 0);
  ASSERT_EQ(peer.open(0), 0);
  uint8_t buffer[64];
  datagram_slot slot;
  slot.bytes = buffer;
  slot.capacity = sizeof buffer;
  port.look();
  EXPECT_EQ(port.receive_batch(&slot, 1), 0u);
  const uint8_t datagram[5] = {1, 2, 3, 4, 5};
  ASSERT_EQ(peer.send(make_ipv4_mapped(127, 0, 0, 1), port.local_port(), packet_info{}, datagram,
                      sizeof datagram),
            0);
  uint32_t got = 0;
  for (wait_deadline d; d.open() && got == 0;) {
    port.look();
    got = port.receive_batch(&slot, 1);
  }
  ASSERT_EQ(got, 1u);
  EXPECT_EQ(slot.length, sizeof datagram);
  EXPECT_EQ(std::memcmp(buffer, datagram, sizeof datagram), 0);
  // A wake is taken by a look, and brings no datagram.
  port.wake();
  port.look();
  port.look();
  EXPECT_EQ(port.receive_batch(&slot, 1), 0u);
}

// A look that tells: nothing, then a pending wake (taken), then a datagram
// that has arrived, which the next receive then takes.
TEST(WakePaths, ALookTellsWhatItFound) {
  udp_datagram_port port, peer;
  ASSERT_EQ(port.open(0), 0);
  ASSERT_EQ(peer.open(0), 0);
  EXPECT_FALSE(port.look_found());
  port.wake();
  EXPECT_TRUE(port.look_found());
  EXPECT_FALSE(port.look_found());
  const uint8_t datagram[3] = {7, 8, 9};
  ASSERT_EQ(peer.send(make_ipv4_mapped(127, 0, 0, 1), port.local_port(), packet_info{}, datagram,
                      sizeof datagram),
            0);
  bool found = false;
  for (wait_deadline d; d.open() && !found;) found = port.look_found();
  ASSERT_TRUE(found);
  uint8_t buffer[64];
  datagram_slot slot;
  slot.bytes = buffer;
  slot.capacity = sizeof buffer;
  ASSERT_EQ(port.receive_batch(&slot, 1), 1u);
  EXPECT_EQ(slot.length, sizeof datagram);
  EXPECT_FALSE(port.look_found());
}

// The burst between two transports over the given ports (opened here);
// `skipped`, when given, is raised by the passes of both net threads that
// skipped receiving to send an answer.
template <typename Port>
void run_burst_over(Port& client_port, Port& server_port, uint32_t jobs, bool echo = false,
                    uint32_t* skipped = nullptr) {
  scratch_folder folder;
  ASSERT_EQ(client_port.open(), 0);
  ASSERT_EQ(server_port.open(), 0);
  transport client, server;
  transport_options options;
  options.folder = folder.path();
  options.port = &client_port;
  ASSERT_EQ(client.init(0, true, options), 0);
  options.port = &server_port;
  ASSERT_EQ(server.init(0, false, options), 0);
  int32_t k = client.net_connect(make_ipv4_mapped(127, 0, 0, 1), server_port.local_port());
  ASSERT_GE(k, 0);
  run_burst(client, server, connection_number(uint32_t(k)), jobs, echo);
  if (skipped) *skipped += client.net_receives_skipped() + server.net_receives_skipped();
}

// The burst again, each net thread looking at its sockets instead of
// receiving on each when a wake came during its pass.
TEST(WakePaths, BurstsReachSleepingReadersInOrderThroughLooks) {
  looking_port client_port, server_port;
  run_burst_over(client_port, server_port, 300);
  RecordProperty("looks", int(client_port.looks.load() + server_port.looks.load()));
}

// After a loss the connection's window falls to two frames and a
// retransmission waits for its time-out, so the burst is smaller here.
TEST(WakePaths, BurstsFromFourThreadsReachSleepingReadersInOrderUnderLoss) {
  lossy_port client_port(11), server_port(12);
  run_burst_over(client_port, server_port, 40);
}

// After a pass that gave a reader work, the net thread waits awake for the
// answer a while before it sleeps; the wait ends by the answer's wake (the
// next pass then sends it without receiving first), by a datagram a look
// found, or at its limit. Bursts, with every job echoed as an answer or not,
// arrive whole and in order on both sides with the wait off (the thread
// sleeps at once, never skipping a receive), as built, and long enough that
// most waits end by a wake or a look (with echoes, some passes certainly
// skip their receive while datagrams keep arriving), over plain sockets and
// under the loss shim.
TEST(WakePaths, BurstsArriveInOrderWhateverTheNetThreadsAwakeWait) {
  enum class skips { none, any, some };
  struct burst_case {
    uint32_t awake_us;
    bool echo;
    skips skipped;
  };
  const burst_case cases[] = {{0, true, skips::none},
                              {answer_wait_us, false, skips::any},
                              {answer_wait_us, true, skips::any},
                              {20000, true, skips::some}};
  for (const burst_case& b : cases) {
    SCOPED_TRACE(testing::Message() << "awake wait " << b.awake_us << " us, echo " << b.echo);
    set_answer_wait_limit_us(b.awake_us);
    uint32_t skipped = 0;
    {
      looking_port client_port, server_port;
      run_burst_over(client_port, server_port, 100, b.echo, &skipped);
    }
    lossy_port client_port(21), server_port(22);
    run_burst_over(client_port, server_port, 10, b.echo, &skipped);
    if (b.skipped == skips::none) {
      EXPECT_EQ(skipped, 0u);
    } else if (b.skipped == skips::some) {
      EXPECT_GT(skipped, 0u);
    }
  }
  set_answer_wait_limit_us(answer_wait_us);
}

}  // namespace
}  // namespace tavrin
