// A stranger's connection is established only once its peer has shown that
// it receives what the server sends, and a job of it was accepted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim_link.h"
#include "transport/frame_header.h"

namespace tavrin {
namespace {

class PeerProof : public ::testing::Test {
 protected:
  void SetUp() override { link_.start(); }
  transport& server() { return link_.b().net; }
  transport& client() { return link_.a().net; }
  connection_record& record(uint32_t k) { return server().table().record(k); }

  // Drains every channel of both sides, keeping the client's jobs.
  void serve() {
    std::vector<uint8_t> job;
    for (uint32_t c = 0; c < channel_count; ++c) {
      connection_number k;
      while (server().get_job(channel_number(c), k, job, 0) != job_time_out) {}
      while (client().get_job(channel_number(c), k, job, 0) == job_received)
        client_jobs_.push_back(job);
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

  // A stranger's raw frame: its initial one, or an acknowledgement.
  void stranger_sends(uint32_t seq, uint32_t ack, uint8_t channel, uint32_t payload = 0) {
    std::vector<uint8_t> frame(frame_header_size + payload, 0x5A);
    seal_frame_header({stranger_id, seq, ack, channel}, frame.data() + frame_header_size, payload,
                      frame.data());
    link_.b().port.inject(stranger, 40000, frame);
  }
  // A stranger opens connection 0; the server answers it with a job.
  void stranger_opens_and_is_answered(uint8_t channel) {
    stranger_sends(0, 0, channel);
    ASSERT_TRUE(run_serving([&] { return server().table().used_count() == 1; }, 100));
    server().put_job(channel_number(channel), connection_number(0), make_test_job(channel, 1, 200));
    ASSERT_TRUE(run_serving([&] { return record(0).channels[channel].next != 0; }, 100));
  }

  static constexpr uint32_t stranger_id = 0x80000000u | 4711;
  const net_address stranger = make_ipv4_mapped(203, 0, 113, 7);
  sim_link link_{5};
  std::vector<std::vector<uint8_t>> client_jobs_;
};

TEST_F(PeerProof, OnlyTheExactAcknowledgementOfTheCutProves) {
  // Acknowledgements a stranger sends after the server's answer: what it
  // would expect (the whole answer), offsets around the random cut, and
  // the cut itself (what a peer that receives acknowledges).
  struct row {
    std::string name;
    std::vector<int64_t> acks;  // relative to the cut; "whole" is published
    bool whole_first;
    bool proven;
  } rows[] = {
      {"the whole answer, more than was sent", {}, true, false},
      {"one byte short of the cut", {-1}, false, false},
      {"one byte beyond the cut", {1}, false, false},
      {"the cut", {0}, false, true},
      // Beyond the cut: one short of a cut at 1 is 0, which proves nothing.
      {"the cut after a wrong guess", {1, 0}, false, false},
      {"the cut after the whole answer", {0}, true, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    stranger_opens_and_is_answered(2);
    channel_record& ch = record(0).channels[2];
    const uint32_t cut = ch.proof_end, published = ch.published.load();
    ASSERT_GT(cut, 0u);
    ASSERT_LT(cut, published) << "the first frame carries only part of the answer";
    EXPECT_EQ(ch.next, cut) << "nothing beyond the cut leaves before the proof";
    if (r.whole_first) stranger_sends(0, published, 2);
    for (int64_t a : r.acks) stranger_sends(0, uint32_t(int64_t(cut) + a), 2);
    link_.advance(2);
    EXPECT_EQ(server().is_connection_proven(connection_number(0)), r.proven);
    server().mark_connection_established(connection_number(0));
    EXPECT_EQ(record(0).half_open.load(), !r.proven);
    if (r.proven) {
      EXPECT_EQ(ch.una.load(), cut);
    }
    // A connection that is not established goes 15 s after its first frame.
    bool gone = run_serving([&] { return !server().table().is_active(0); }, half_open_limit_ms + 100);
    EXPECT_EQ(gone, !r.proven);
    server().disconnect_session(connection_number(0), true);
    ASSERT_TRUE(run_serving([&] { return server().table().used_count() == 0; }, 1000));
  }
}

TEST_F(PeerProof, ARealPeerProvesAndIsEstablishedWhicheverComesFirst) {
  // The handler's acceptance before the proof, after it, or never.
  enum class accepted { before_proof, after_proof, never };
  for (accepted when : {accepted::before_proof, accepted::after_proof, accepted::never}) {
    SCOPED_TRACE(int(when));
    client_jobs_.clear();
    connection_number to_server = link_.connect();
    client().put_job(channel_number(2), to_server, make_test_job(2, 0, 40));
    ASSERT_TRUE(run_serving([&] { return server().table().used_count() == 1; }, 1000));
    const connection_number k{0};
    if (when == accepted::before_proof) server().mark_connection_established(k);
    const std::vector<uint8_t> answer = make_test_job(2, 1, 3000);
    server().put_job(channel_number(2), k, answer);
    ASSERT_TRUE(run_serving([&] { return server().is_connection_proven(k); }, 2000));
    if (when == accepted::after_proof) server().mark_connection_established(k);
    // The rest of the answer follows the proof.
    ASSERT_TRUE(run_serving([&] { return !client_jobs_.empty(); }, 2000));
    EXPECT_EQ(client_jobs_.back(), answer);
    EXPECT_EQ(record(0).half_open.load(), when == accepted::never);
    const uint32_t opened = record(0).opened_time;
    run_serving([&] { return !server().table().is_active(0); },
                opened + half_open_limit_ms + 100 - link_.now());
    EXPECT_EQ(server().table().is_active(0), when != accepted::never);
    client().disconnect_session(to_server, true);
    server().disconnect_session(k, true);
    ASSERT_TRUE(run_serving([&] { return server().table().used_count() == 0; }, 1000));
  }
}

TEST_F(PeerProof, TwoUnreliableRecordsProveByTheSecondOnesAcknowledgement) {
  connection_number to_server = link_.connect();
  client().put_job(channel_number(2), to_server, make_test_job(2, 0, 40));
  ASSERT_TRUE(run_serving([&] { return server().table().used_count() == 1; }, 1000));
  const connection_number k{0};
  const std::vector<uint8_t> first = make_test_job(0, 1, 57), second = make_test_job(0, 2, 83);
  server().put_job(channel_number(0), k, first);
  server().put_job(channel_number(0), k, second);
  ASSERT_TRUE(run_serving([&] { return client_jobs_.size() == 2; }, 2000));
  EXPECT_EQ(client_jobs_[0], first);
  EXPECT_EQ(client_jobs_[1], second);
  channel_record& ch = record(0).channels[0];
  EXPECT_LT(ch.proof_first_end, ch.proof_end) << "each record in a frame of its own";
  ASSERT_TRUE(run_serving([&] { return server().is_connection_proven(k); }, 1000));
  // The side that opened a connection never needs a proof.
  EXPECT_TRUE(client().is_connection_proven(to_server));
}

}  // namespace
}  // namespace tavrin
