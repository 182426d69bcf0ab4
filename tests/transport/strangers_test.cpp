// Strangers on the server's side of the link: connections nobody answers
// for, out-of-order data far ahead, a disk that fails a write.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "sim_link.h"
#include "transport/frame_header.h"
#include "transport/recent_copy.h"

namespace tavrin {
namespace {

// Bytes of the file that the file system has allocated.
uint64_t allocated_bytes(file_handle file) {
  struct stat st;
  EXPECT_EQ(::fstat(file, &st), 0);
  return uint64_t(st.st_blocks) * 512;
}

std::vector<uint8_t> raw_frame(uint32_t id, uint32_t seq, uint8_t channel, uint32_t payload_size) {
  std::vector<uint8_t> frame(frame_header_size + payload_size, 0x5A);
  seal_frame_header({id, seq, 0, channel}, frame.data() + frame_header_size, payload_size,
                    frame.data());
  return frame;
}

class Strangers : public ::testing::Test {
 protected:
  void SetUp() override { link_.start(); }
  transport& server() { return link_.b().net; }

  // The server's channel threads: every channel's reader takes what comes,
  // as the program's threads do, so that dropped connections can end.
  void serve() {
    std::vector<uint8_t> job;
    for (uint32_t c = 0; c < channel_count; ++c) {
      connection_number k;
      for (int32_t rc; (rc = server().get_job(channel_number(c), k, job, 0)) != job_time_out;) {
        if (rc == job_received) jobs_.push_back({c, to_index(k), job});
        if (rc == job_connection_lost && c == 0) lost_.push_back(to_index(k));
      }
    }
  }
  bool run_serving(const std::function<bool()>& done, uint32_t ms) {
    return link_.run_until(
        [&] {
          serve();
          return done();
        },
        ms);
  }
  uint32_t in_use() {
    uint32_t count = 0;
    for (uint32_t n = 0; n < server().table().used_count(); ++n) count += server().table().record(n).in_use;
    return count;
  }
  // Initial frames of strangers who never answer, from 41 addresses with
  // 25 ports each; returns when the server has accepted them all.
  void flood(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      net_address from = make_ipv4_mapped(203, 0, 113, uint8_t(i / max_connections_per_address));
      link_.b().port.inject(from, uint16_t(40000 + i % max_connections_per_address),
                            raw_frame(0x80000000u | (7000 + i), 0, 2, 0));
    }
    ASSERT_TRUE(run_serving([&] { return link_.b().port.pending() == 0; }, 1000));
  }
  // A job from the client on a new connection, taken up by the server.
  struct job_seen {
    uint32_t channel, connection;
    std::vector<uint8_t> job;
  };
  int first_job_from(connection_number client, uint32_t channel, uint32_t ms) {
    link_.a().net.put_job(channel_number(channel), client, make_test_job(channel, 0, 40));
    size_t before = jobs_.size();
    if (!run_serving([&] { return jobs_.size() > before; }, ms)) return -1;
    return int(jobs_.back().connection);
  }

  sim_link link_{11};
  std::vector<job_seen> jobs_;
  std::vector<uint32_t> lost_;
};

TEST_F(Strangers, FloodNeverLocksOutALoginNorTakesEstablishedConnections) {
  // A logged-in session and a peer server's poll (a job a handler accepted).
  connection_number session_client = link_.connect(), poll_client = link_.connect();
  int session = first_job_from(session_client, 2, 1000), poll = first_job_from(poll_client, 7, 1000);
  ASSERT_GE(session, 0);
  ASSERT_GE(poll, 0);
  // Each has answered the server: its peer proved that it receives.
  for (int k : {session, poll}) {
    server().mark_connection_established(connection_number(uint32_t(k)));
    server().put_job(channel_number(2), connection_number(uint32_t(k)), make_test_job(2, 9, 30));
  }
  int answers = 0;
  ASSERT_TRUE(run_serving(
      [&] {
        std::vector<uint8_t> answer;
        connection_number to;
        while (link_.a().net.get_job(channel_number(2), to, answer, 0) == job_received) ++answers;
        return answers == 2;
      },
      2000));
  EXPECT_FALSE(server().table().record(uint32_t(session)).half_open);
  EXPECT_FALSE(server().table().record(uint32_t(poll)).half_open);

  // 1022 strangers fill every other slot.
  const uint32_t flood_start = link_.now();
  flood(max_connections - 2);
  ASSERT_EQ(in_use(), max_connections);
  const uint32_t oldest_stranger = 2;

  // A login gets the oldest stranger's slot at once: well before the
  // client would send its first frame again.
  // (Stepped one millisecond at a time: the simulated link does not skip
  // ahead the way it does while it waits for timers.)
  connection_number login_client = link_.connect();
  link_.a().net.put_job(channel_number(2), login_client, make_test_job(2, 0, 40));
  for (int ms = 0; ms < 10 && jobs_.size() == 2; ++ms) {
    link_.step();
    serve();
  }
  ASSERT_EQ(jobs_.size(), 3u) << "the login waited";
  int login = int(jobs_.back().connection);
  ASSERT_EQ(login, int(oldest_stranger));
  EXPECT_EQ(lost_, std::vector<uint32_t>{oldest_stranger});
  server().mark_connection_established(connection_number(uint32_t(login)));
  // ... and completes: the server's answer reaches the client.
  server().put_job(channel_number(2), connection_number(uint32_t(login)), make_test_job(2, 1, 30));
  std::vector<uint8_t> answer;
  connection_number from;
  ASSERT_TRUE(link_.run_until(
      [&] {
        serve();
        return link_.a().net.get_job(channel_number(2), from, answer, 0) == job_received;
      },
      1000));
  EXPECT_EQ(answer, make_test_job(2, 1, 30));

  // 15 s after their first frames the strangers are gone; the three
  // established connections stay, for as long as their peers answer.
  ASSERT_TRUE(run_serving([&] { return in_use() == 3; }, flood_start + half_open_limit_ms + 100 - link_.now()));
  EXPECT_EQ(lost_.size(), max_connections - 2u);
  std::vector<uint8_t> job;
  link_.run_until([&] {
    serve();
    for (uint32_t c = 0; c < channel_count; ++c)
      while (link_.a().net.get_job(channel_number(c), from, job, 0) != job_time_out) {}
    return false;
  }, 240000);
  for (int k : {session, poll, login}) EXPECT_TRUE(server().table().is_active(uint32_t(k))) << k;
}

TEST_F(Strangers, OutOfOrderDataOfAHalfOpenConnectionStaysWithinItsWindow) {
  // A stranger opens a connection with an empty frame, then sends one byte
  // every 4 KiB of channel 6 (a 32 MiB ring) out of order.
  struct row {
    bool established;
    uint64_t at_most, at_least;
  } rows[] = {
      {false, half_open_window + 8192, 0},
      {true, 3u << 20, 1u << 20},  // the whole ring may be used, as for any connection
  };
  const uint32_t id = 0x80000000u | 4242;
  uint16_t port = 40000;
  for (const row& r : rows) {
    SCOPED_TRACE(r.established);
    const net_address stranger = make_ipv4_mapped(203, 0, 113, 9);
    link_.b().port.inject(stranger, ++port, raw_frame(id, 0, 6, 0));
    ASSERT_TRUE(run_serving([&] { return in_use() == 1; }, 100));
    const uint32_t k = 0;
    if (r.established) {
      // As if its peer had proven its address (see PeerProof).
      server().table().record(k).proven = true;
      server().mark_connection_established(connection_number(k));
    }
    const uint64_t before = allocated_bytes(server().ring_file());
    for (uint32_t i = 1; i <= 512; ++i) link_.b().port.inject(stranger, port, raw_frame(id, i * 4096, 6, 1));
    ASSERT_TRUE(run_serving([&] { return link_.b().port.pending() == 0; }, 1000));
    const uint64_t grown = allocated_bytes(server().ring_file()) - before;
    EXPECT_LE(grown, r.at_most);
    EXPECT_GE(grown, r.at_least);

    // Released, the connection's regions read as holes again.
    server().disconnect_session(connection_number(k), true);
    ASSERT_TRUE(run_serving([&] { return in_use() == 0; }, 100));
    EXPECT_LE(allocated_bytes(server().ring_file()), before);
  }
}

#ifdef TAVRIN_TEST_HOOKS
// Small data kept unwritten beside the rings (the default) or written at
// once (the form before): either way a write the disk refuses drops only
// its connection, with the same trace line; kept unwritten, the write is
// the one that settles the copy.
class StrangersBothForms : public Strangers, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    recent_copy::set_keep_unwritten(GetParam());
    Strangers::SetUp();
  }
  void TearDown() override { recent_copy::set_keep_unwritten(true); }
};

TEST_P(StrangersBothForms, FailedRingWriteDropsOnlyItsConnection) {
  const bool unwritten = GetParam();
  scratch_folder folder;
  const std::string trace_path = folder.path() + "/net.tra";
  open_trace(trace_path, trace_size_limit, true, true, true);

  connection_number first = link_.connect(), second = link_.connect();
  int one = first_job_from(first, 3, 1000);
  int two = first_job_from(second, 3, 1000);
  ASSERT_EQ(one, 0);
  ASSERT_EQ(two, 1);
  for (int k : {one, two}) server().mark_connection_established(connection_number(uint32_t(k)));

  // The disk is full under connection 0's incoming ring of channel 3.
  set_file_write_fault(server().ring_file(), int64_t(ring_store::incoming_position(0, 3)),
                       int64_t(channel_table[3].ring_size), -ENOSPC);
  link_.a().net.put_job(channel_number(3), first, make_test_job(3, 1, 40));
  link_.a().net.put_job(channel_number(3), second, make_test_job(3, 2, 40));
  ASSERT_TRUE(run_serving([&] { return !lost_.empty(); }, 1000));
  EXPECT_EQ(lost_, std::vector<uint32_t>{0});
  ASSERT_TRUE(run_serving([&] { return jobs_.size() == 3; }, 1000));
  EXPECT_EQ(jobs_.back().connection, 1u);
  EXPECT_EQ(jobs_.back().job, make_test_job(3, 2, 40));

  // The same for the outgoing ring, written by put_job.
  set_file_write_fault(server().ring_file(), int64_t(ring_store::outgoing_position(1, 4)),
                       int64_t(channel_table[4].ring_size), -EIO);
  server().put_job(channel_number(4), connection_number(1), make_test_job(4, 0, 40));
  // Kept unwritten, the record reaches the ring when the channel's next
  // record replaces its copy before the peer has acknowledged it.
  EXPECT_EQ(server().table().is_active(1), unwritten);
  server().put_job(channel_number(4), connection_number(1), make_test_job(4, 1, 40));
  EXPECT_FALSE(server().table().is_active(1));
  set_file_write_fault(invalid_file, 0, 0, 0);

  // The process goes on: a new connection works.
  connection_number third = link_.connect();
  EXPECT_GE(first_job_from(third, 3, 1000), 0);

  std::string trace;
  ASSERT_EQ(read_whole_file(trace_path, trace), 0);
  process_trace().close();
  EXPECT_NE(trace.find("net warning: con 0 : channel 3 : the ring store cannot be written "
                       "(No space left on device) - disconnect\r\n"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("net warning: con 1 : channel 4 : the ring store cannot be written "
                       "(Input/output error) - disconnect\r\n"),
            std::string::npos)
      << trace;
}

INSTANTIATE_TEST_SUITE_P(KeptUnwrittenOrWritten, StrangersBothForms, ::testing::Bool());
#endif

}  // namespace
}  // namespace tavrin
