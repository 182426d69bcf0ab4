#include "transport/transport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>
#include <type_traits>
#include <vector>

#include "lossy_port.h"
#include "sim_link.h"
#include "platform/clock.h"
#include "tests/support/wait_ceiling.h"
#include "transport/frame_header.h"
#include "transport/recent_copy.h"
#include "transport/ring_store.h"

namespace tavrin {
namespace {

// Swapped channel and connection arguments do not compile.
template <class... Args>
concept can_put = requires(transport& t, Args... args) { t.put_job(args...); };
static_assert(can_put<channel_number, connection_number, std::span<const uint8_t>>);
static_assert(!can_put<connection_number, channel_number, std::span<const uint8_t>>);
static_assert(!can_put<uint32_t, uint32_t, std::span<const uint8_t>>);

std::vector<uint8_t> random_job(uint32_t size, uint32_t seed) {
  std::vector<uint8_t> job(size);
  std::mt19937 random(seed);
  for (uint8_t& b : job) b = uint8_t(random());
  return job;
}

// Collects every result the eight channels give within `ms` of simulated time.
struct channel_results {
  std::vector<int32_t> results[channel_count];
};

class Transport : public ::testing::Test {
 protected:
  void SetUp() override { link_.start(5000); }

  // A connection known to both sides (the server's side from a first job).
  void open(connection_number& client_side, connection_number& server_side) {
    client_side = link_.connect();
    link_.a().net.put_job(channel_number(2), client_side, make_test_job(2, 0, 30));
    std::vector<uint8_t> job;
    ASSERT_TRUE(link_.run_until(
        [&] { return link_.b().net.get_job(channel_number(2), server_side, job, 0) == job_received; },
        1000));
    link_.b().net.mark_connection_established(server_side);  // as the server's handler would
  }

  // Runs until `ms` pass, polling every channel of one side.
  channel_results poll(transport& net, uint32_t ms, std::vector<std::vector<uint8_t>>* jobs = nullptr) {
    channel_results out;
    std::vector<uint8_t> job;
    link_.run_until(
        [&] {
          for (uint32_t c = 0; c < channel_count; ++c) {
            connection_number k;
            for (int32_t rc; (rc = net.get_job(channel_number(c), k, job, 0)) != job_time_out;) {
              out.results[c].push_back(rc);
              if (rc == job_received && jobs) jobs->push_back(job);
            }
          }
          return false;
        },
        ms);
    link_.step();  // lets the net threads free what the readers released
    return out;
  }

  sim_link link_{21};
};

TEST_F(Transport, DroppedConnectionEndsOnceOnEveryChannel) {
  for (bool requested : {false, true}) {
    connection_number client, server;
    open(client, server);
    link_.b().net.disconnect_session(server, requested);
    // Result 2 at once on each channel, then 3 after the linger (5 s here,
    // none when the disconnect was requested), then nothing more.
    channel_results early = poll(link_.b().net, requested ? 1 : 4000);
    channel_results late = poll(link_.b().net, requested ? 10 : 2000);
    for (uint32_t c = 0; c < channel_count; ++c) {
      std::vector<int32_t> expected_early{job_connection_lost};
      if (requested) expected_early.push_back(job_connection_finished);
      EXPECT_EQ(early.results[c], expected_early) << c << " requested " << requested;
      std::vector<int32_t> expected_late;
      if (!requested) expected_late.push_back(job_connection_finished);
      EXPECT_EQ(late.results[c], expected_late) << c << " requested " << requested;
    }
    poll(link_.b().net, 10);
    EXPECT_EQ(link_.b().net.table().used_count(), 0u) << "the number is free again";
    // The client still believes in its connection; it dies by its deadline.
    link_.a().net.disconnect_session(client, true);
    poll(link_.a().net, 10);
  }
}

// The reader takes small in-order data from the copy the net thread keeps
// beside the ring: the copy holds exactly the bytes the ring holds (kept
// written, the form before) or will hold once the copy is settled (kept
// unwritten); a small job taken at once, or acknowledged before the
// channel's next record, never reaches the ring. The copy goes with its
// connection's number, so a connection that takes the number next never
// reads it.
class RecentCopies : public Transport, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    recent_copy::set_keep_unwritten(GetParam());
    Transport::SetUp();
  }
  void TearDown() override { recent_copy::set_keep_unwritten(true); }

  static std::vector<uint8_t> ring_bytes(transport& net, uint32_t k, uint32_t c, bool incoming,
                                         uint32_t start, uint32_t length) {
    std::vector<uint8_t> out(length);
    uint32_t at = start;
    uint64_t position = incoming ? ring_store::incoming_position(k, c)
                                 : ring_store::outgoing_position(k, c);
    EXPECT_EQ(read_ring(net.ring_file(), out.data(), length, at, position, channel_table[c].ring_size),
              0);
    return out;
  }
};

TEST_P(RecentCopies, IncomingCopyMatchesTheRingAndGoesWithItsConnection) {
  const bool unwritten = GetParam();
  connection_number client, server;
  open(client, server);
  std::vector<uint8_t> job = make_test_job(3, 1, 300);
  link_.a().net.put_job(channel_number(3), client, job);
  std::vector<uint8_t> got;
  connection_number from;
  const channel_record& ch = link_.b().net.table().record(to_index(server)).channels[3];
  ASSERT_TRUE(link_.run_until([&] { return ch.received.load() - ch.read.load() > 0; }, 1000));
  const uint32_t k = to_index(server), start = ch.read.load(), length = ch.received.load() - start;
  std::vector<uint8_t> copy(length);
  ASSERT_TRUE(link_.b().net.streams().read_recent_incoming(k, 3, copy.data(), length, start));
  recent_copy& incoming = link_.b().net.streams().recent_incoming(3);
  EXPECT_EQ(incoming.unwritten(), unwritten);
  if (unwritten) {
    // Never written: the sparse ring reads as zeros until the copy settles.
    EXPECT_EQ(ring_bytes(link_.b().net, k, 3, true, start, length), std::vector<uint8_t>(length, 0));
    EXPECT_EQ(incoming.settle().error, 0);
  }
  EXPECT_EQ(copy, ring_bytes(link_.b().net, k, 3, true, start, length));
  // Bytes outside the copy are not served from it.
  EXPECT_FALSE(link_.b().net.streams().read_recent_incoming(k, 3, copy.data(), length + 1, start));
  EXPECT_FALSE(link_.b().net.streams().read_recent_incoming(k, 2, copy.data(), length, start));
  ASSERT_EQ(link_.b().net.get_job(channel_number(3), from, got, 0), job_received);
  EXPECT_EQ(got, job);

  // A second job, taken at once: settling its copy afterwards writes
  // nothing, as the reader has taken it all. It is put once the first is
  // acknowledged, so replacing the client's copy of the first writes
  // nothing either.
  const uint32_t kc = to_index(client);
  const channel_record& out = link_.a().net.table().record(kc).channels[3];
  ASSERT_TRUE(link_.run_until([&] { return out.una.load() == out.written.load(); }, 1000));
  std::vector<uint8_t> second = make_test_job(3, 2, 200);
  link_.a().net.put_job(channel_number(3), client, second);
  ASSERT_TRUE(link_.run_until([&] { return ch.received.load() - ch.read.load() > 0; }, 1000));
  const uint32_t start2 = ch.read.load(), length2 = ch.received.load() - start2;
  ASSERT_EQ(link_.b().net.get_job(channel_number(3), from, got, 0), job_received);
  EXPECT_EQ(got, second);
  EXPECT_EQ(incoming.settle().error, 0);
  std::vector<uint8_t> ring2 = ring_bytes(link_.b().net, k, 3, true, start2, length2);
  EXPECT_EQ(ring2 == std::vector<uint8_t>(length2, 0), unwritten);

  // The client's records, once acknowledged, are not needed again: kept
  // unwritten, they never reach its outgoing ring.
  ASSERT_TRUE(link_.run_until([&] { return out.una.load() == out.written.load(); }, 1000));
  EXPECT_EQ(link_.a().net.streams().recent_outgoing(3).unwritten(), unwritten);
  EXPECT_EQ(link_.a().net.streams().recent_outgoing(3).drop().error, 0);
  const uint32_t sent = out.written.load();
  std::vector<uint8_t> outgoing = ring_bytes(link_.a().net, kc, 3, false, 0, sent);
  EXPECT_EQ(outgoing == std::vector<uint8_t>(sent, 0), unwritten);

  link_.b().net.disconnect_session(server, true);
  poll(link_.b().net, 10);
  ASSERT_EQ(link_.b().net.table().used_count(), 0u);
  EXPECT_FALSE(link_.b().net.streams().read_recent_incoming(k, 3, copy.data(), length, start));
  link_.a().net.disconnect_session(client, true);
  poll(link_.a().net, 10);
}

// A put_job that found its connection active and is held up (preempted)
// while the connection ends and its number is freed: the freeing waits for
// it, so the connection that takes the number next starts with clean
// offsets and never finds the old record in the channel's copy.
TEST_F(Transport, PutJobUnderWayHoldsBackTheFreeingOfItsNumber) {
  transport& net = link_.a().net;
  const connection_number old_connection = link_.connect();
  const uint32_t k = to_index(old_connection);
  std::atomic<bool> held{false}, go{false};
  // Held until the freeing waits for it, or, if the freeing does not wait,
  // until the number has been taken again.
  net.set_append_pause([&](uint32_t, uint32_t) {
    held = true;
    for (wait_deadline d; d.open() && !go && net.output_writer_waits() == 0;)
      std::this_thread::yield();
  });
  const std::vector<uint8_t> job = make_test_job(3, 1, 300);
  std::thread putter([&] { net.put_job(channel_number(3), old_connection, job); });
  for (wait_deadline d; d.open() && !held;) std::this_thread::yield();
  ASSERT_TRUE(held.load());

  net.disconnect_session(old_connection, true);
  poll(net, 10);  // the end on every channel; then the number is freed
  ASSERT_EQ(net.table().used_count(), 0u);
  const connection_number next = link_.connect();
  go = true;
  putter.join();
  net.set_append_pause(nullptr);

  ASSERT_EQ(to_index(next), k);
  EXPECT_EQ(net.output_writer_waits(), 1u);
  const channel_record& ch = net.table().record(k).channels[3];
  EXPECT_EQ(ch.written.load(), 0u);
  EXPECT_EQ(ch.published.load(), 0u);
  uint8_t byte;
  EXPECT_FALSE(net.streams().recent_outgoing(3).read(k, &byte, 1, 0));
  net.disconnect_session(next, true);
  poll(net, 10);
}

// A client whose reader lags spills: small runs, each kept unwritten until
// the next one comes, are settled into the ring before the spill file takes
// the ring's bytes. Kept unwritten or written at once (the form before),
// the same jobs arrive in the same order and the same datagrams cross in
// the same simulated time.
TEST(RecentCopiesBothForms, SpillAfterSmallRunsDeliversTheSame) {
  struct outcome {
    uint64_t datagrams = 0;
    uint32_t now = 0;
    std::vector<std::vector<uint8_t>> jobs;
  };
  outcome outcomes[2];
  for (bool unwritten : {true, false}) {
    SCOPED_TRACE(unwritten ? "unwritten" : "written");
    recent_copy::set_keep_unwritten(unwritten);
    sim_link link(21);
    link.start(5000);
    // The stranger's cut is fixed so that both forms send the same bytes.
    link.b().net.streams().set_cut_random([] { return 12345u; });
    connection_number client = link.connect(), server;
    link.a().net.put_job(channel_number(2), client, make_test_job(2, 0, 30));
    std::vector<uint8_t> job;
    ASSERT_TRUE(link.run_until(
        [&] { return link.b().net.get_job(channel_number(2), server, job, 0) == job_received; },
        1000));
    link.b().net.mark_connection_established(server);

    const channel_record& ch = link.a().net.table().record(to_index(client)).channels[3];
    constexpr uint32_t count = 400;  // about 340 KB through a 256 KB ring
    uint32_t sent = 0;
    bool spilled = false;
    ASSERT_TRUE(link.run_until(
        [&] {
          // One small job at a time, so that every run the client gathers
          // is kept as a copy.
          if (sent < count) {
            link.b().net.put_job(channel_number(3), server, random_job(700 + sent % 300, sent));
            ++sent;
          }
          spilled |= ch.spill.active;
          connection_record& r = link.b().net.table().record(to_index(server));
          return sent == count && r.channels[3].una.load() == r.channels[3].written.load();
        },
        600000));
    EXPECT_TRUE(spilled);
    outcome& o = outcomes[unwritten];
    auto take = [&] {
      connection_number from;
      while (link.a().net.get_job(channel_number(3), from, job, 0) == job_received)
        o.jobs.push_back(job);
      return false;
    };
    link.run_until(take, 1000);
    ASSERT_EQ(o.jobs.size(), count);
    for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(o.jobs[i], random_job(700 + i % 300, i)) << i;
    // Once the reader has caught up, the next frame ends the spill.
    link.b().net.put_job(channel_number(3), server, random_job(10, 1));
    link.run_until(take, 1000);
    EXPECT_FALSE(ch.spill.active);
    ASSERT_EQ(o.jobs.size(), count + 1);
    o.datagrams = link.datagrams;
    o.now = link.now();
  }
  recent_copy::set_keep_unwritten(true);
  EXPECT_EQ(outcomes[0].jobs, outcomes[1].jobs);
  EXPECT_EQ(outcomes[0].datagrams, outcomes[1].datagrams);
  EXPECT_EQ(outcomes[0].now, outcomes[1].now);
}

INSTANTIATE_TEST_SUITE_P(KeptUnwrittenOrWritten, RecentCopies, ::testing::Bool());

TEST_F(Transport, SilentPeerIsDroppedAfterItsDeadline) {
  connection_number client, server;
  open(client, server);
  poll(link_.a().net, 1000);  // the client hears from the server
  link_.set_impairment({0, 0, 0, true});
  channel_results before = poll(link_.a().net, 179000);
  for (const auto& r : before.results) EXPECT_TRUE(r.empty());
  channel_results after = poll(link_.a().net, 1000 + 5000 + 100);
  for (uint32_t c = 0; c < channel_count; ++c)
    EXPECT_EQ(after.results[c], (std::vector<int32_t>{job_connection_lost, job_connection_finished})) << c;

  // A connection whose peer never answers dies 3.5 s after it was set up.
  connection_number lonely = link_.connect();
  link_.a().net.put_job(channel_number(3), lonely, make_test_job(3, 0, 30));
  channel_results quick = poll(link_.a().net, 3400);
  EXPECT_TRUE(quick.results[3].empty());
  channel_results gone = poll(link_.a().net, 200);
  EXPECT_EQ(gone.results[3], std::vector<int32_t>{job_connection_lost});
}

// Puts a record built by hand (as a misbehaving peer would) on a channel.
void put_raw_record(transport& net, connection_number k, uint32_t channel,
                    const std::vector<uint8_t>& job) {
  connection_record& r = net.table().record(to_index(k));
  channel_record& ch = r.channels[channel];
  job_framer framer;
  std::vector<uint8_t> record;
  uint32_t written = ch.written.load();
  framer.build_record({r.id, written, channel, true, r.payload_key, r.mac_key}, job.data(),
                      uint32_t(job.size()), record);
  ASSERT_EQ(write_ring(net.ring_file(), record.data(), uint32_t(record.size()), written,
                       ring_store::outgoing_position(to_index(k), channel),
                       channel_table[channel].ring_size),
            0);
  ch.written = written;
  ch.published = written;
}

TEST_F(Transport, BadRecordDropsOnlyItsConnection) {
  struct row {
    const char* what;
    void (*spoil)(transport& net, connection_number client);
  };
  const row rows[] = {
      {"keys set on one side only",
       [](transport& net, connection_number client) {
         uint8_t keys[32];
         for (int i = 0; i < 32; ++i) keys[i] = uint8_t(i * 7 + 1);
         net.set_connection_keys(client, keys);
         net.put_job(channel_number(6), client, make_test_job(6, 1, 100));
       }},
      {"channel 7 unencrypted on one side only",
       [](transport& net, connection_number client) {
         net.set_connection_no_encryption(client);
         net.put_job(channel_number(7), client, make_test_job(7, 1, 100));
       }},
      {"a job that inflates past its channel's limit",
       [](transport& net, connection_number client) {
         put_raw_record(net, client, 3, std::vector<uint8_t>(2049, 'x'));
       }},
  };
  for (const row& r : rows) {
    connection_number bad_client, bad_server, good_client, good_server;
    open(bad_client, bad_server);
    open(good_client, good_server);
    r.spoil(link_.a().net, bad_client);
    link_.a().net.put_job(channel_number(6), good_client, make_test_job(6, 2, 100));
    std::vector<std::vector<uint8_t>> jobs;
    channel_results results = poll(link_.b().net, 2000, &jobs);
    for (uint32_t c = 0; c < channel_count; ++c) {
      std::vector<int32_t> expected{job_connection_lost};
      if (c == 6) expected.insert(expected.begin(), job_received);  // the good connection's job
      EXPECT_EQ(results.results[c], expected) << r.what << " channel " << c;
    }
    EXPECT_EQ(jobs, std::vector<std::vector<uint8_t>>{make_test_job(6, 2, 100)}) << r.what;
    EXPECT_TRUE(link_.b().net.table().is_active(to_index(good_server))) << r.what;
    EXPECT_FALSE(link_.b().net.table().is_active(to_index(bad_server))) << r.what;
    for (connection_number k : {bad_client, good_client}) link_.a().net.disconnect_session(k, true);
    link_.b().net.disconnect_session(good_server, true);
    poll(link_.a().net, 10);
    poll(link_.b().net, 5100);
  }
}

TEST_F(Transport, KeysAndPlainChannel7WorkWhenBothSidesAgree) {
  connection_number client, server;
  open(client, server);
  uint8_t keys[32];
  for (int i = 0; i < 32; ++i) keys[i] = uint8_t(255 - i);
  link_.a().net.set_connection_keys(client, keys);
  link_.b().net.set_connection_keys(server, keys);
  link_.a().net.set_connection_no_encryption(client);
  link_.b().net.set_connection_no_encryption(server);
  std::vector<uint8_t> job = random_job(400, 1);
  for (uint32_t c : {1u, 6u, 7u}) link_.a().net.put_job(channel_number(c), client, job);
  // On the wire, channel 7 carries the job's bytes as they are; 6 does not.
  link_.a().net.run_net_pass();
  bool plain7 = false, plain6 = false;
  auto contains_job = [&](const test_datagram& d) {
    return std::search(d.bytes.begin(), d.bytes.end(), job.begin() + 100, job.begin() + 140) !=
           d.bytes.end();
  };
  for (const test_datagram& d : link_.a().port.take_sent()) {
    frame_header h{};
    ASSERT_TRUE(open_frame_header(d.bytes.data(), d.bytes.size(), h));
    if (h.channel == 7) plain7 |= contains_job(d);
    if (h.channel == 6) plain6 |= contains_job(d);
    link_.b().port.inject(link_.a().address, link_.a().udp_port, d.bytes);
  }
  EXPECT_TRUE(plain7);
  EXPECT_FALSE(plain6);
  std::vector<std::vector<uint8_t>> jobs;
  channel_results results = poll(link_.b().net, 100, &jobs);
  for (uint32_t c : {1u, 6u, 7u}) EXPECT_EQ(results.results[c], std::vector<int32_t>{job_received});
  EXPECT_EQ(jobs, (std::vector<std::vector<uint8_t>>{job, job, job}));
}

TEST_F(Transport, RoomRequestHoldsBackJobsUntilRoomIsReported) {
  connection_number client, server;
  open(client, server);
  // Fill the client's channel-2 ring so that one largest job no longer fits.
  link_.set_impairment({0, 0, 0, true});
  std::vector<uint8_t> big = random_job(1049600, 9);
  link_.a().net.put_job(channel_number(2), client, big);
  EXPECT_LT(link_.a().net.get_output_space(channel_number(2), client), 1049600u);
  link_.b().net.put_job(channel_number(2), server, make_test_job(2, 5, 50));
  link_.a().net.request_output_room(channel_number(2), client);
  channel_results waiting = poll(link_.a().net, 200);
  EXPECT_TRUE(waiting.results[2].empty()) << "no job while the room request stands";
  link_.set_impairment({});
  channel_results ready = poll(link_.a().net, 5000);
  EXPECT_EQ(ready.results[2], (std::vector<int32_t>{job_room_to_send, job_received}));
  EXPECT_EQ(link_.a().net.get_output_space(channel_number(2), client), 2097152u - 13);
}

TEST_F(Transport, BatchPublishesItsJobsAtOnce) {
  connection_number client, server;
  open(client, server);
  link_.a().net.begin_job_batch(channel_number(4));
  link_.a().net.begin_job_batch(channel_number(4));
  for (uint32_t i = 0; i < 50; ++i) link_.a().net.put_job(channel_number(4), client, make_test_job(4, i, 40));
  link_.a().net.end_job_batch(channel_number(4));
  link_.a().net.run_net_pass();
  EXPECT_TRUE(link_.a().port.take_sent().empty()) << "nested batch still open";
  link_.a().net.end_job_batch(channel_number(4));
  std::vector<std::vector<uint8_t>> jobs;
  poll(link_.b().net, 500, &jobs);
  ASSERT_EQ(jobs.size(), 50u);
  for (uint32_t i = 0; i < 50; ++i) EXPECT_EQ(jobs[i], make_test_job(4, i, 40));
}

TEST_F(Transport, RingsMayFillExactlyButNotBeyond) {
  connection_number client, server;
  open(client, server);
  link_.set_impairment({0, 0, 0, true});
  // Channel 5: the largest raw job fills the 1024-byte ring exactly.
  link_.a().net.put_job(channel_number(5), client, random_job(1011, 3));
  EXPECT_EQ(link_.a().net.get_output_space(channel_number(5), client), 0u);
  EXPECT_TRUE(link_.a().net.table().is_active(to_index(client)));
  // One more byte does not fit: the connection is dropped.
  link_.a().net.put_job(channel_number(5), client, random_job(1, 4));
  EXPECT_FALSE(link_.a().net.table().is_active(to_index(client)));
  // A job put on a dropped connection is ignored.
  link_.a().net.put_job(channel_number(6), client, random_job(10, 4));
  EXPECT_EQ(link_.a().net.table().record(to_index(client)).channels[6].written.load(), 0u);
}

TEST_F(Transport, CloseAfterOutputWaitsForTheAcknowledgement) {
  connection_number client, server;
  open(client, server);
  link_.a().net.put_job(channel_number(6), client, random_job(20000, 1));
  link_.a().net.close_connection_after_output(client, 1000);
  uint32_t started = link_.now();
  ASSERT_TRUE(link_.run_until([&] { return !link_.a().net.table().is_active(to_index(client)); }, 10000));
  EXPECT_GE(link_.now() - started, 1000u);
  EXPECT_LT(link_.now() - started, 1500u);
  std::vector<std::vector<uint8_t>> jobs;
  poll(link_.b().net, 10, &jobs);
  EXPECT_EQ(jobs, std::vector<std::vector<uint8_t>>{random_job(20000, 1)});

  // Nothing outstanding: the close comes after the delay alone.
  connection_number idle_client, idle_server;
  open(idle_client, idle_server);
  poll(link_.a().net, 1000);
  link_.a().net.close_connection_after_output(idle_client, 50);
  started = link_.now();
  ASSERT_TRUE(link_.run_until([&] { return !link_.a().net.table().is_active(to_index(idle_client)); }, 1000));
  EXPECT_LE(link_.now() - started, 60u);
}

TEST_F(Transport, TimeOutAndConnectionLimits) {
  connection_number k;
  std::vector<uint8_t> job;
  EXPECT_EQ(link_.a().net.get_job(channel_number(3), k, job, 0), job_time_out);
  EXPECT_EQ(to_index(k), 0xFFFFFFFFu);
  for (uint32_t i = 0; i < max_connections; ++i)
    ASSERT_EQ(link_.a().net.net_connect(link_.b().address, uint16_t(2000 + i)), int32_t(i));
  EXPECT_EQ(link_.a().net.net_connect(link_.b().address, 9), -1);
  net_address address;
  uint16_t port;
  link_.a().net.get_connection_address(connection_number(77), address, port);
  EXPECT_EQ(address, link_.b().address);
  EXPECT_EQ(port, 2077);
}

TEST_F(Transport, ClientSpillsWhenItsReaderLags) {
  connection_number client, server;
  open(client, server);
  // 600 KB on channel 3 (a 256 KB ring) while the client's reader is away.
  constexpr uint32_t count = 300;
  uint32_t sent = 0;
  bool spilled = false;
  ASSERT_TRUE(link_.run_until(
      [&] {
        while (sent < count && link_.b().net.get_output_space(channel_number(3), server) >= 2000)
          link_.b().net.put_job(channel_number(3), server, random_job(2000, sent++));
        spilled |= link_.a().net.table().record(to_index(client)).channels[3].spill.active;
        connection_record& r = link_.b().net.table().record(to_index(server));
        return sent == count && r.channels[3].una.load() == r.channels[3].written.load();
      },
      60000));
  EXPECT_TRUE(spilled);
  std::vector<std::vector<uint8_t>> jobs;
  poll(link_.a().net, 1000, &jobs);
  ASSERT_EQ(jobs.size(), count);
  for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(jobs[i], random_job(2000, i)) << i;
  // Once the reader has caught up, the next frame ends the spill.
  link_.b().net.put_job(channel_number(3), server, random_job(10, 1));
  poll(link_.a().net, 1000, &jobs);
  EXPECT_FALSE(link_.a().net.table().record(to_index(client)).channels[3].spill.active);
}

TEST(TransportLoopback, LossyExchangeOnAllChannels) {
  if (const char* trace = std::getenv("TAVRIN_TEST_TRACE")) open_trace(trace, trace_size_limit, true, true, true);
  scratch_folder folder;
  lossy_port client_port(1), server_port(2);
  ASSERT_EQ(client_port.open(), 0);
  ASSERT_EQ(server_port.open(), 0);
  transport client, server;
  transport_options options;
  options.folder = folder.path();
  options.linger_ms = 200;
  options.port = &client_port;
  ASSERT_EQ(client.init(0, true, options), 0);
  options.port = &server_port;
  ASSERT_EQ(server.init(0, false, options), 0);
  int32_t k = client.net_connect(make_ipv4_mapped(127, 0, 0, 1), server_port.local_port());
  ASSERT_GE(k, 0);
  connection_number to_server = connection_number(uint32_t(k)), to_client{};
  bool server_knows = false;

  // Per channel and direction: jobs of random size, numbered in order.
  constexpr uint32_t per_flow = 50;
  auto size_of = [](uint32_t flow, uint32_t index) {
    std::mt19937 random(flow * 1000 + index);
    // Small jobs, several to a frame: after a loss the window of a
    // connection falls to two frames, so bytes, not jobs, cost time here.
    return 8 + uint32_t(random()) % 60;
  };
  uint32_t sent[16] = {}, expected[16] = {}, delivered[16] = {};
  std::vector<uint8_t> job;
  auto deadline = std::chrono::steady_clock::now() + wait_ceiling;
  for (;;) {
    bool busy = false;
    for (uint32_t side = 0; side < 2; ++side) {
      transport& from = side == 0 ? client : server;
      connection_number k_from = side == 0 ? to_server : to_client;
      if (side == 1 && !server_knows) continue;
      for (uint32_t c = 0; c < channel_count; ++c) {
        uint32_t flow = side * 8 + c;
        // Channel 5's ring holds one job: wait for it to drain.
        while (sent[flow] < per_flow &&
               from.get_output_space(channel_number(c), k_from) >= size_of(flow, sent[flow])) {
          from.put_job(channel_number(c), k_from, make_test_job(flow, sent[flow], size_of(flow, sent[flow])));
          ++sent[flow];
          busy = true;
        }
      }
    }
    for (uint32_t side = 0; side < 2; ++side) {
      transport& to = side == 0 ? server : client;
      for (uint32_t c = 0; c < channel_count; ++c) {
        uint32_t flow = side * 8 + c;
        connection_number from;
        int32_t rc;
        while ((rc = to.get_job(channel_number(c), from, job, 0)) == job_received) {
          busy = true;
          if (side == 0 && !server_knows) {
            server_knows = true;
            to_client = from;
            server.mark_connection_established(from);
          }
          uint32_t index = get_u32le(job.data() + 4);
          ASSERT_EQ(job, make_test_job(flow, index, size_of(flow, index))) << flow;
          if (channel_table[c].reliable) {
            ASSERT_EQ(index, expected[flow]) << flow;
          } else {
            ASSERT_GE(index, expected[flow]) << flow;
          }
          expected[flow] = index + 1;
          ++delivered[flow];
        }
        ASSERT_EQ(rc, job_time_out) << flow;
      }
    }
    bool done = server_knows;
    for (uint32_t flow = 0; flow < 16; ++flow)
      done &= sent[flow] == per_flow && (!channel_table[flow % 8].reliable || expected[flow] == per_flow);
    if (done) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "flows did not finish";
    if (!busy) sleep_ms(1);
  }
  // How many unreliable jobs get through depends on the loss and on how the
  // threads are scheduled (23 of 50 seen on a loaded machine); a channel that
  // delivers almost nothing is a fault.
  for (uint32_t flow : {0u, 1u, 8u, 9u}) EXPECT_GT(delivered[flow], per_flow / 5) << flow;

  // A requested disconnect: one reader thread per channel, as the programs
  // run them, gets 2 then 3, once each and at once (no linger).
  std::vector<int32_t> results[channel_count];
  std::vector<std::thread> readers;
  for (uint32_t c = 0; c < channel_count; ++c) {
    readers.emplace_back([&client, &results, c, to_server] {
      std::vector<uint8_t> bytes;
      connection_number from;
      for (;;) {
        int32_t rc = client.get_job(channel_number(c), from, bytes, wait_ceiling_ms);
        if (rc == job_time_out) return;
        results[c].push_back(rc);
        EXPECT_EQ(from, to_server);
        if (rc == job_connection_finished) return;
      }
    });
  }
  client.disconnect_session(to_server, true);
  for (std::thread& t : readers) t.join();
  for (uint32_t c = 0; c < channel_count; ++c)
    EXPECT_EQ(results[c], (std::vector<int32_t>{job_connection_lost, job_connection_finished})) << c;
}

using TransportDeathTest = Transport;

TEST_F(TransportDeathTest, CallersBreakingTheRulesEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  connection_number client = link_.connect();
  transport& net = link_.a().net;
  EXPECT_DEATH(net.put_job(channel_number(0), client, random_job(513, 1)), "");
  EXPECT_DEATH(net.put_job(channel_number(3), client, random_job(0, 1)), "");
  EXPECT_DEATH(net.put_job(channel_number(3), client, random_job(2049, 1)), "");
  EXPECT_DEATH(net.request_output_room(channel_number(1), client), "");
  EXPECT_DEATH(net.end_job_batch(channel_number(2)), "");
  // 512 bytes on channel 0 fit an IPv4 frame (525 <= 532).
  net.put_job(channel_number(0), client, random_job(512, 1));
  EXPECT_TRUE(net.table().is_active(to_index(client)));
}

}  // namespace
}  // namespace tavrin
