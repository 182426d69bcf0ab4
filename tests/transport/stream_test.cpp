/*
 * Tests the transport's streams from the bottom up: serial comparison of offsets and merging of
 * byte ranges, then whole connections over a seeded sim_link, then single frames moved by hand. In
 * the link tests a `traffic` object serves as the condition for run_until, so asking whether the
 * run is over is also what queues and takes the jobs between steps. In the OneConnection tests a
 * datagram arrives only if the test injects it, which makes each loss and reordering exact.
 * Deadlines and budgets follow the link's fake clock, which the single-frame tests move with
 * set_now.
 */
#include "transport/stream.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "sim_link.h"
#include "transport/recent_copy.h"
#include "transport/frame_header.h"
#include "transport/stream_offset.h"
#include "transport/stream_ranges.h"

namespace tavrin {
namespace {

// Offsets are 32 bits wide and wrap, so order means the shorter way round: 0xFFFFFFF0 comes before
// 0x10, which lies 0x20 bytes further on. At a distance of exactly 2^31 lt holds in both
// directions and le in neither, so offsets under comparison must stay less than 2^31 apart.
TEST(StreamOffsets, SerialOrderAcrossTheWrap) {
  struct row {
    uint32_t a, b;
    bool le, lt;
  };
  const row rows[] = {
      {0, 0, true, false},
      {0, 1, true, true},
      {1, 0, false, false},
      {0xFFFFFFFFu, 0, true, true},
      {0xFFFFFFF0u, 0x10, true, true},
      {0x10, 0xFFFFFFF0u, false, false},
      {0, 0x7FFFFFFFu, true, true},
      {0, 0x80000000u, false, true},  // exactly half way round: only lt holds
      {0x80000000u, 0, false, true},
  };
  for (const row& r : rows) {
    EXPECT_EQ(offset_le(r.a, r.b), r.le) << r.a << " " << r.b;
    EXPECT_EQ(offset_lt(r.a, r.b), r.lt) << r.a << " " << r.b;
  }
}

// A range {10, 5} covers bytes 10 to 14 and touches one that starts at 15. The list must stay in
// stream order with no two ranges touching: {13, 9} covers 13 to 21, meets both {10, 5} and {20,
// 5}, and leaves the single range {10, 15}.
TEST(StreamRanges, InsertionsMergeWhatTouches) {
  using list = std::vector<stream_range>;
  struct row {
    const char* what;
    list before;
    stream_range added;
    list after;
  };
  // The byte at w + 0x100 has offset 0, so {w, 0x100} ends exactly at the wrap and {0, 0x40}
  // continues it, giving {w, 0x140}. Ordering by plain value would put offset 0 in front instead.
  const uint32_t w = 0xFFFFFF00u;  // lists that straddle 2^32
  const row rows[] = {
      {"into empty", {}, {10, 5}, {{10, 5}}},
      {"before, apart", {{20, 5}}, {10, 5}, {{10, 5}, {20, 5}}},
      {"before, touching", {{15, 5}}, {10, 5}, {{10, 10}}},
      {"after, touching", {{10, 5}}, {15, 5}, {{10, 10}}},
      {"after, apart", {{10, 5}}, {30, 5}, {{10, 5}, {30, 5}}},
      {"fills a hole", {{10, 5}, {20, 5}}, {15, 5}, {{10, 15}}},
      {"covers several", {{10, 2}, {14, 2}, {18, 2}, {40, 2}}, {9, 12}, {{9, 12}, {40, 2}}},
      {"duplicate", {{10, 5}}, {10, 5}, {{10, 5}}},
      {"inside", {{10, 20}}, {12, 3}, {{10, 20}}},
      {"overlaps the end of one and the start of the next", {{10, 5}, {20, 5}}, {13, 9}, {{10, 15}}},
      {"across the wrap", {{w + 0xF0, 0x20}}, {w + 0xE0, 0x10}, {{w + 0xE0, 0x30}}},
      {"after the wrap", {{w, 0x100}}, {0, 0x40}, {{w, 0x140}}},
  };
  for (const row& r : rows) {
    list ranges = r.before;
    insert_stream_range(ranges, r.added.start, r.added.length);
    // Fatal, because the loop below uses the size of the result to index r.after.
    ASSERT_EQ(ranges.size(), r.after.size()) << r.what;
    for (size_t i = 0; i < ranges.size(); ++i) {
      EXPECT_EQ(ranges[i].start, r.after[i].start) << r.what;
      EXPECT_EQ(ranges[i].length, r.after[i].length) << r.what;
    }
  }
}

// ------------------------------------------------------------ a link's work

// Incompressible bytes, so a job of L bytes makes a record of L + 13.
std::vector<uint8_t> random_job(uint32_t size, uint32_t seed) {
  std::vector<uint8_t> job(size);
  std::mt19937 random(seed);
  for (uint8_t& b : job) b = uint8_t(random());
  return job;
}

// Depends on nothing but its arguments, so the receiver can work out the expected size again.
// Sizes start at 8 because make_test_job keeps stream and index in the first 8 bytes. Channels 0
// and 1 get up to 512 bytes, channel 3 up to 2048, channel 5 up to 1011 and the others up to 2507,
// except that their jobs 59, 119 and so on have 20000 to 79999 bytes and span many frames.
uint32_t job_size_for(uint32_t stream, uint32_t index) {
  uint32_t channel = stream % 8;
  std::mt19937 random(stream * 104729 + index * 31);
  uint32_t r = uint32_t(random());
  switch (channel) {
    case 0:
    case 1:
      return 8 + r % 505;
    case 3:
      return 8 + r % 2041;
    case 5:
      return 8 + r % 1004;
    default:
      return index % 60 == 59 ? 20000 + r % 60000 : 8 + r % 2500;
  }
}

// Jobs both ways on all eight channels; every reliable job must arrive
// once, intact and in order; unreliable ones may be lost, never altered.
class traffic {
 public:
  traffic(sim_link& link, connection_number from_a, connection_number from_b, uint32_t per_flow)
      : link_(link), per_flow_(per_flow) {
    k_[0] = from_a;
    k_[1] = from_b;
  }

  void send() {
    for (uint32_t side = 0; side < 2; ++side) {
      transport& net = side == 0 ? link_.a().net : link_.b().net;
      for (uint32_t c = 0; c < channel_count; ++c) {
        uint32_t stream = side * 8 + c;
        while (sent_[stream] < per_flow_) {
          uint32_t size = job_size_for(stream, sent_[stream]);
          // A job that does not fit waits for a later call: sent_ has not moved, so the same index
          // is tried again, and the remaining channels still get their turn now.
          if (net.get_output_space(channel_number(c), k_[side]) < size) break;
          std::vector<uint8_t> job = make_test_job(stream, sent_[stream], size);
          net.put_job(channel_number(c), k_[side], job);
          ++sent_[stream];
        }
      }
    }
  }

  // Side 0 is read at b and side 1 at a, the reverse of send, so that a stream number means the
  // same flow in both. A fatal check ends only this call; the failure is recorded, but the caller
  // goes on.
  void receive() {
    std::vector<uint8_t> job;
    for (uint32_t side = 0; side < 2; ++side) {
      transport& net = side == 0 ? link_.b().net : link_.a().net;
      for (uint32_t c = 0; c < channel_count; ++c) {
        uint32_t stream = side * 8 + c;
        connection_number k;
        for (;;) {
          int32_t rc = net.get_job(channel_number(c), k, job, 0);
          if (rc == job_time_out) break;
          // Any result other than a job or a time out, such as a lost connection, fails the run.
          ASSERT_EQ(rc, job_received) << "stream " << stream;
          ASSERT_GE(job.size(), 8u);
          uint32_t index = get_u32le(job.data() + 4);
          if (channel_table[c].reliable) {
            ASSERT_EQ(index, expected_[stream]) << "stream " << stream;
          } else {
            // Gaps are allowed, but an index already passed is not, so a repeated or overtaken job
            // fails even on an unreliable channel.
            ASSERT_GE(index, expected_[stream]) << "stream " << stream;
          }
          ASSERT_EQ(job, make_test_job(stream, index, job_size_for(stream, index)))
              << "stream " << stream << " job " << index;
          // After a gap this skips the lost jobs: if job 7 follows job 4, 8 is expected next,
          // while delivered_ grows by one.
          expected_[stream] = index + 1;
          ++delivered_[stream];
        }
      }
    }
  }

  // Not a plain query: each call sends and receives, and run_until calls it around each step,
  // which keeps the traffic moving. Reliable streams must have delivered all their jobs; for
  // unreliable ones it is enough that all were queued, since waiting for a lost job would never
  // end.
  bool done() {
    send();
    receive();
    for (uint32_t stream = 0; stream < 16; ++stream) {
      if (sent_[stream] < per_flow_) return false;
      if (channel_table[stream % 8].reliable && expected_[stream] < per_flow_) return false;
    }
    return true;
  }

  uint32_t delivered(uint32_t stream) const { return delivered_[stream]; }

 private:
  sim_link& link_;
  uint32_t per_flow_;
  // Each side's own number for the same connection; the two tables number independently.
  connection_number k_[2];
  // This and the next two arrays are indexed by stream: 0 to 7 are the channels from a to b, 8 to
  // 15 the same channels from b to a.
  uint32_t sent_[16] = {};
  uint32_t expected_[16] = {};
  uint32_t delivered_[16] = {};
};

// Opens a connection from a to b: b learns of it from a's first job and
// marks it established, as a handler accepting it would. `k` is a's number
// for it, `from` b's.
void connect_and_establish(sim_link& link, connection_number& k, connection_number& from) {
  k = link.connect();
  // Stream 99 is outside the 16 that traffic uses. The job is taken below, before any traffic
  // starts; left in channel 3, it would be read as the first job of stream 3 and fail the checks.
  link.a().net.put_job(channel_number(3), k, make_test_job(99, 0, 20));
  // Needs a fresh link: the count is 1 only if b has had no other connection. A failed check
  // returns from this function alone, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
  ASSERT_TRUE(link.run_until([&] { return link.b().net.table().used_count() == 1; }, 100));
  std::vector<uint8_t> first;
  ASSERT_EQ(link.b().net.get_job(channel_number(3), from, first, 0), job_received);
  EXPECT_EQ(first, make_test_job(99, 0, 20));
  link.b().net.mark_connection_established(from);
}

TEST(Streams, ImpairedLinkDeliversEveryReliableJobOnceInOrder) {
  sim_link link(7);
  link.start();
  connection_number k, from;
  ASSERT_NO_FATAL_FAILURE(connect_and_establish(link, k, from));

  // Shares of drop, duplicate and delay, in that order, set once the connection stands so that
  // opening it is undisturbed.
  link.set_impairment({0.05, 0.02, 0.05});
  traffic t(link, k, from, 400);
  ASSERT_TRUE(link.run_until([&] { return t.done(); }, 3600000))
      << "simulated time " << link.now();
  // Without a loss the run would prove nothing about recovery.
  EXPECT_GT(link.dropped, 0u);
  // Channels 0 and 1 in both directions: done() does not wait for their jobs, so this checks that
  // a fair part of the 400 did arrive.
  for (uint32_t stream : {0u, 1u, 8u, 9u}) EXPECT_GT(t.delivered(stream), 100u) << stream;
}

// Small in-order data kept unwritten beside the rings, or written to them
// at once (the form before): over the impaired link the same jobs arrive on
// every stream (traffic checks the bytes and order of each), the same
// datagrams cross, and the run ends at the same simulated time.
TEST(Streams, UnwrittenCopiesChangeNeitherTheWireNorWhatArrives) {
  struct outcome {
    uint64_t datagrams = 0, dropped = 0;
    uint32_t now = 0;
    std::vector<uint32_t> delivered;
  };
  // Indexed by the flag itself: [1] is the unwritten run, [0] the written one.
  outcome outcomes[2];
  for (bool unwritten : {true, false}) {
    SCOPED_TRACE(unwritten ? "unwritten" : "written");
    // A setting shared by the whole process, so it is chosen before the link starts and put back
    // to true after the loop.
    recent_copy::set_keep_unwritten(unwritten);
    sim_link link(7);
    link.start();
    // A constant in place of the streams' own random source, so that the two runs can differ only
    // in the form under test. The link draws each drop and delay from one seeded generator, so a
    // single extra datagram would shift all later draws and show in the totals.
    for (sim_endpoint* e : {&link.a(), &link.b()})
      e->net.streams().set_cut_random([] { return 777u; });
    connection_number k, from;
    ASSERT_NO_FATAL_FAILURE(connect_and_establish(link, k, from));
    link.set_impairment({0.05, 0.02, 0.05});
    traffic t(link, k, from, 200);
    ASSERT_TRUE(link.run_until([&] { return t.done(); }, 3600000));
    outcome& o = outcomes[unwritten];
    o.datagrams = link.datagrams;
    o.dropped = link.dropped;
    o.now = link.now();
    for (uint32_t stream = 0; stream < 16; ++stream) o.delivered.push_back(t.delivered(stream));
  }
  recent_copy::set_keep_unwritten(true);
  EXPECT_GT(outcomes[1].dropped, 0u);
  EXPECT_EQ(outcomes[0].datagrams, outcomes[1].datagrams);
  EXPECT_EQ(outcomes[0].dropped, outcomes[1].dropped);
  EXPECT_EQ(outcomes[0].now, outcomes[1].now);
  EXPECT_EQ(outcomes[0].delivered, outcomes[1].delivered);
}

TEST(Streams, ThroughputLevelRisesOnlyWithDistantPeers) {
  for (bool local : {false, true}) {
    sim_link link(5, local);
    link.start();
    connection_number k = link.connect();
    // The server's side is made directly, so the client can send its 4 MiB without an opening
    // exchange.
    link.pair_at_offset(k, 0);
    for (uint32_t i = 0; i < 4; ++i) link.a().net.put_job(channel_number(7), k, random_job(1 << 20, i));
    uint32_t taken = 0;
    std::vector<uint8_t> job;
    connection_number from;
    ASSERT_TRUE(link.run_until(
        [&] {
          while (link.b().net.get_job(channel_number(7), from, job, 0) == job_received) ++taken;
          return taken == 4;
        },
        60000));
    uint32_t level = link.a().net.streams().throughput_level();
    if (local) {
      EXPECT_EQ(level, initial_throughput_level);
    } else {
      EXPECT_GT(level, initial_throughput_level);
    }
  }
}

TEST(Streams, OffsetsWrapPastTwoToThe32) {
  sim_link link(11);
  link.start();
  connection_number k = link.connect();
  // Starts 3001 bytes short of 2^32, which the 60 jobs of a stream then cross. This has to come
  // before any traffic, as it overwrites the offsets of both sides.
  connection_number from = link.pair_at_offset(k, 0xFFFFFFFFu - 3000);
  link.set_impairment({0.05, 0.02, 0.05});
  traffic t(link, k, from, 60);
  ASSERT_TRUE(link.run_until([&] { return t.done(); }, 600000));
  // Every stream of both sides has passed 2^32.
  for (sim_endpoint* e : {&link.a(), &link.b()}) {
    // Channels 0 and 1 are left out. The others started near the top of the range, so a value in
    // the lower half shows that the offset has wrapped.
    for (uint32_t c = 2; c < channel_count; ++c) {
      const channel_record& ch = e->net.table().record(0).channels[c];
      EXPECT_LT(ch.una.load(), 0x80000000u) << c;
      EXPECT_LT(ch.received.load(), 0x80000000u) << c;
    }
  }
}

// --------------------------------------------------- single rules, by frame

class OneConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    link_.start();
    k_ = link_.connect();
    from_ = link_.pair_at_offset(k_, 0);
  }
  connection_record& client() { return link_.a().net.table().record(to_index(k_)); }
  connection_record& server() { return link_.b().net.table().record(to_index(from_)); }
  // Runs the client's pass and returns what it sent (nothing reaches b).
  std::vector<test_datagram> client_pass() {
    link_.a().net.run_net_pass();
    return link_.a().port.take_sent();
  }
  // Runs a pass for each datagram, so the server handles them one by one in the order the test
  // chose.
  void deliver_to_server(const std::vector<uint8_t>& bytes) {
    link_.b().port.inject(link_.a().address, link_.a().udp_port, bytes);
    link_.b().net.run_net_pass();
  }
  static frame_header header_of(const test_datagram& d) {
    frame_header h{};
    EXPECT_TRUE(open_frame_header(d.bytes.data(), d.bytes.size(), h));
    return h;
  }
  // An empty frame under the server's id, used to hand the client an acknowledgement of the test's
  // choice.
  std::vector<uint8_t> frame_to_client(uint32_t seq, uint32_t ack, uint8_t channel) {
    std::vector<uint8_t> frame(frame_header_size);
    seal_frame_header({server().id, seq, ack, channel}, nullptr, 0, frame.data());
    return frame;
  }

  sim_link link_{3};
  connection_number k_{}, from_{};
};

TEST_F(OneConnection, ReliableFramesOutOfOrderJoinWhenTheHoleIsFilled) {
  // Five frames on channel 6, each full; frame 1 is lost, 2, 4, 3 arrive.
  std::vector<uint8_t> job = random_job(5 * 532 - 13, 6);
  link_.a().net.put_job(channel_number(6), k_, job);
  std::vector<test_datagram> frames = client_pass();
  ASSERT_EQ(frames.size(), 5u);
  // Counted from 0, so frames[0] is the one held back. The other three cover bytes 532 to 2127 and
  // must merge into one range, while `received` stays at 0 because the stream's first byte is
  // missing.
  for (int i : {1, 3, 2}) deliver_to_server(frames[size_t(i)].bytes);
  channel_record& in = server().channels[6];
  EXPECT_EQ(in.received.load(), 0u);
  ASSERT_EQ(in.ranges.size(), 1u);
  EXPECT_EQ(in.ranges[0].start, 532u);
  EXPECT_EQ(in.ranges[0].length, 3 * 532u);
  // Every out-of-order frame is acknowledged at once (a duplicate ack of 0).
  link_.b().net.run_net_pass();
  std::vector<test_datagram> acks = link_.b().port.take_sent();
  ASSERT_FALSE(acks.empty());
  EXPECT_EQ(header_of(acks.back()).ack, 0u);

  deliver_to_server(frames[0].bytes);
  // Filling the hole moves `received` over the stored range in one go, from 0 to 2128, and uses
  // the range up.
  EXPECT_EQ(in.received.load(), 4 * 532u);
  EXPECT_TRUE(in.ranges.empty());
  deliver_to_server(frames[4].bytes);
  std::vector<uint8_t> back;
  connection_number from;
  ASSERT_EQ(link_.b().net.get_job(channel_number(6), from, back, 0), job_received);
  EXPECT_EQ(back, job);
}

// The socket takes the first two frames of a pass and refuses the rest:
// the sender stands after those two, and the next pass goes on from there
// with nothing sent twice and nothing skipped.
TEST_F(OneConnection, SocketTakingPartOfAPassResumesAtTheFirstRefusedFrame) {
  std::vector<uint8_t> job = random_job(5 * 532 - 13, 7);
  link_.a().net.put_job(channel_number(6), k_, job);
  link_.a().port.fail_sends_after(2, socket_nothing_received);
  std::vector<test_datagram> first = client_pass();
  ASSERT_EQ(first.size(), 2u);
  const channel_record& out = client().channels[6];
  // Only what the socket accepted counts as sent: 1064 bytes, not the 2660 of the whole record.
  EXPECT_EQ(out.next, 2 * 532u);
  EXPECT_EQ(client().in_flight, 2 * 532u);
  link_.a().port.fail_sends(0);
  std::vector<test_datagram> rest = client_pass();
  ASSERT_EQ(rest.size(), 3u);
  // Runs on across both passes: 0 and 532 in the first, then 1064, 1596 and 2128. A frame sent
  // twice or skipped would break the chain.
  uint32_t seq = 0;
  for (const test_datagram& d : first) {
    EXPECT_EQ(header_of(d).seq, seq);
    seq += uint32_t(d.bytes.size() - frame_header_size);
  }
  for (const test_datagram& d : rest) {
    EXPECT_EQ(header_of(d).seq, seq);
    seq += uint32_t(d.bytes.size() - frame_header_size);
  }
  for (const auto* part : {&first, &rest})
    for (const test_datagram& d : *part) deliver_to_server(d.bytes);
  std::vector<uint8_t> back;
  connection_number from;
  ASSERT_EQ(link_.b().net.get_job(channel_number(6), from, back, 0), job_received);
  EXPECT_EQ(back, job);
}

TEST_F(OneConnection, AcknowledgementsBeyondWhatWasPublishedAreIgnored) {
  link_.a().net.put_job(channel_number(3), k_, random_job(600, 3));
  client_pass();
  channel_record& out = client().channels[3];
  uint32_t published = out.published.load();
  ASSERT_GT(published, 0u);
  struct row {
    const char* what;
    uint32_t ack;
    uint32_t una_after;
  };
  // The rows share one stream and depend on their order: "behind una" expects 100 because the row
  // before it moved una there.
  const row rows[] = {
      {"beyond published", published + 1, 0},
      {"far beyond", 0x7FFFFFF0u, 0},
      {"equal to una", 0, 0},
      {"part of it", 100, 100},
      {"behind una", 50, 100},
      {"all of it", published, published},
  };
  for (const row& r : rows) {
    link_.a().port.inject(link_.b().address, link_.b().udp_port, frame_to_client(0, r.ack, 3));
    link_.a().net.run_net_pass();
    EXPECT_EQ(out.una.load(), r.una_after) << r.what;
  }
}

TEST(Streams, RetransmissionTimeOutHalvesWhatWasInFlight) {
  // Half of 100000 bytes in flight is 50000. Half of 800 would be 400, but the window does not go
  // below 1064, two full frames of 532.
  struct row {
    uint32_t record_size;
    uint32_t window_after;
  };
  for (const row& r : {row{100000, 50000}, row{800, 1064}}) {
    sim_link link(r.record_size);
    link.start();
    connection_number k = link.connect();
    link.pair_at_offset(k, 0);
    connection_record& client = link.a().net.table().record(to_index(k));
    // Far above both records, so the expected values show that the bytes in flight are halved and
    // not the window, which would give 500000.
    client.window = 1000000;
    link.a().net.put_job(channel_number(7), k, random_job(r.record_size - 13, r.record_size));
    uint32_t sent = 0;
    // The send budget may spread a record over several passes, so the clock moves a millisecond
    // after each. step() is not used, as it would carry the datagrams to b and bring
    // acknowledgements back.
    for (int i = 0; i < 100 && sent < r.record_size; ++i) {
      link.a().net.run_net_pass();
      for (const test_datagram& d : link.a().port.take_sent()) sent += uint32_t(d.bytes.size() - 16);
      link.set_now(link.now() + 1);
    }
    ASSERT_EQ(sent, r.record_size);
    link.set_now(link.now() + 2000);  // past the retransmission deadline
    link.a().net.run_net_pass();
    EXPECT_EQ(client.window, r.window_after) << r.record_size;
    EXPECT_EQ(client.slow_start_threshold, r.window_after) << r.record_size;
    // Everything goes again from the oldest unacknowledged byte.
    std::vector<test_datagram> again = link.a().port.take_sent();
    ASSERT_FALSE(again.empty());
    frame_header h{};
    ASSERT_TRUE(open_frame_header(again[0].bytes.data(), again[0].bytes.size(), h));
    EXPECT_EQ(h.seq, 0u);
  }
}

TEST_F(OneConnection, LostUnreliableFrameBecomesAGap) {
  // Three jobs of 300 bytes: one frame each; the second is lost.
  std::vector<std::vector<uint8_t>> jobs;
  for (uint32_t i = 0; i < 3; ++i) {
    jobs.push_back(random_job(300, i));
    link_.a().net.put_job(channel_number(0), k_, jobs.back());
  }
  std::vector<test_datagram> frames = client_pass();
  ASSERT_EQ(frames.size(), 3u);
  deliver_to_server(frames[0].bytes);
  deliver_to_server(frames[2].bytes);
  std::vector<uint8_t> back;
  connection_number from;
  // The third job is handed over although the second never came: an unreliable channel does not
  // wait for a hole.
  for (int i : {0, 2}) {
    ASSERT_EQ(link_.b().net.get_job(channel_number(0), from, back, 0), job_received);
    EXPECT_EQ(back, jobs[size_t(i)]);
  }
  EXPECT_EQ(link_.b().net.get_job(channel_number(0), from, back, 0), job_time_out);
  // The sender abandons what was never acknowledged once its deadline passes.
  link_.set_now(link_.now() + 2000);
  client_pass();
  // All three offsets meet, so nothing is left in flight or waiting to be sent again.
  channel_record& out = client().channels[0];
  EXPECT_EQ(out.una.load(), out.next);
  EXPECT_EQ(out.next, out.written.load());
}

TEST_F(OneConnection, BudgetRefillsAtTwoToTheLevelBytesPerMillisecond) {
  // Large enough that only the budget limits what a pass sends.
  client().window = 100000000;
  link_.a().net.put_job(channel_number(7), k_, random_job(1 << 20, 5));
  auto bytes_of = [](const std::vector<test_datagram>& frames) {
    uint32_t sum = 0;
    // The budget charges each frame its payload plus 44 bytes, so a full frame of 532 costs 576.
    // That is the slack in the bounds below, as a pass stops at a whole frame.
    for (const test_datagram& d : frames) sum += uint32_t(d.bytes.size() - 16) + 44;
    return sum;
  };
  // After a long idle time the bucket is full: 524288 bytes at most.
  link_.set_now(link_.now() + 100000);
  // Moved well past the ten milliseconds measured below, so that none of these passes finds it
  // expired.
  client().deadline = link_.now() + 100000;
  uint32_t first = bytes_of(client_pass());
  // A full bucket pays for 910 full frames, 524160 bytes; one more would exceed it. The 1 MiB job
  // is about twice that, so data is still waiting when the refill is measured.
  EXPECT_LE(first, 524288u);
  EXPECT_GT(first, 524288u - 576);
  // Then 2^11 bytes per ms.
  uint32_t later = 0;
  for (int i = 0; i < 10; ++i) {
    link_.set_now(link_.now() + 1);
    later += bytes_of(client_pass());
  }
  EXPECT_LE(later, 10 * 2048u + 576);
  EXPECT_GE(later, 10 * 2048u - 576);
}

}  // namespace
}  // namespace tavrin
