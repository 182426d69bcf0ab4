// Requests trusted by their sender's address wait for the peer's proof;
// a keep-alive never makes its connection established.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_server_io.h"
#include "foundation/bytes.h"
#include "server/core/dispatch.h"
#include "server/core/held_jobs.h"
#include "trace_capture.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

using test::fake_server_io;
using test::trace_capture;

struct handled {
  uint32_t type;
  uint32_t session;
};
// Calls in the order they were made. It lives outside the fixture because count_job is a free
// function and cannot reach members; SetUp empties it so that no test sees the calls of another.
std::vector<handled> seen;

int32_t count_job(const dispatch_row& row, uint8_t, uint32_t session) {
  seen.push_back({row.type, session});
  return 0;
}

// The first four bytes hold the type, little-endian, so size must be at least 4; the rest is
// filler.
std::vector<uint8_t> job_of(uint32_t type, uint32_t size) {
  std::vector<uint8_t> job(size, 0x33);
  put_u32le(job.data(), type);
  return job;
}

class HeldJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    seen.clear();
    test::captured_trace_path();
    for (uint32_t type : {uint32_t(REQUEST_TYPE_CHANGE_SETTINGS), uint32_t(REQUEST_TYPE_INTERTAVRIN_MESSAGE),
                          uint32_t(REQUEST_TYPE_PUT_WEBSITE_PAGE), uint32_t(REQUEST_TYPE_SEND_BAN_LIST),
                          uint32_t(REQUEST_TYPE_ASK_CHANGED_HOME_SERVERS),
                          uint32_t(REQUEST_TYPE_STATISTICS_KEEP_ALIVE), uint32_t(REQUEST_TYPE_CLIENT_LOGIN)})
      table.bind_stand_in(type, count_job);
  }
  // The channel is worked out from the type inside the job, so a job goes in on the channel its
  // own type belongs to.
  dispatch_outcome feed(uint32_t session, const std::vector<uint8_t>& job) {
    uint8_t channel = uint8_t(job_type_channel(get_u32le(job.data())));
    return handle_job(table, channel, session, job.data(), uint32_t(job.size()));
  }
  // io.sent holds jobs for different sessions and channels. Probes are picked by session and
  // channel 0 alone; the caller checks their type and size.
  std::vector<test::sent_job> probes(uint32_t session) const {
    std::vector<test::sent_job> found;
    for (const test::sent_job& s : io.sent)
      if (s.session == session && s.channel == 0) found.push_back(s);
    return found;
  }
  dispatch_table table;
  fake_server_io io;
};

TEST_F(HeldJobs, AddressTrustedRequestsWaitForTheProofWhileLaterJobsGoOn) {
  struct row {
    uint32_t type, size;
  } rows[] = {
      {REQUEST_TYPE_CHANGE_SETTINGS, 17},
      {REQUEST_TYPE_INTERTAVRIN_MESSAGE, 40},
      {REQUEST_TYPE_PUT_WEBSITE_PAGE, 100},
      {REQUEST_TYPE_SEND_BAN_LIST, 30},
  };
  // Each row gets a session of its own, 11 to 14. Held jobs are kept outside the fixture, so a
  // leftover of one row could otherwise be counted for the next.
  uint32_t session = 10;
  for (const row& r : rows) {
    SCOPED_TRACE(r.type);
    ++session;
    seen.clear();
    io.sent.clear();
    io.established.clear();
    io.active[session] = true;
    io.unproven.insert(session);
    const uint8_t channel = uint8_t(job_type_channel(r.type));

    // Holding a job is not a failure: the result is 0 and the peer stays connected, but the
    // handler has not run and the connection does not count as established.
    dispatch_outcome held = feed(session, job_of(r.type, r.size));
    EXPECT_TRUE(held.held);
    EXPECT_EQ(held.result, 0);
    EXPECT_FALSE(held.handler_called);
    EXPECT_TRUE(io.disconnects.empty());
    EXPECT_TRUE(io.established.empty());
    EXPECT_EQ(held_job_count(channel, session), 1u);
    // The probe: two channel-0 jobs the peer drops without a word (any
    // size but the 10 of a real acknowledgement of moves).
    std::vector<test::sent_job> probe = probes(session);
    ASSERT_EQ(probe.size(), 2u);
    for (const test::sent_job& p : probe) {
      EXPECT_EQ(get_u32le(p.job.data()), uint32_t(REQUEST_TYPE_VEHICLE_MOVED_ACK));
      EXPECT_NE(p.job.size(), 10u);
      EXPECT_LE(p.job.size(), 512u);
    }
    // A second held job sends no second probe; a later job of another
    // type is handled at once.
    feed(session, job_of(r.type, r.size));
    EXPECT_EQ(probes(session).size(), 2u);
    feed(session, job_of(REQUEST_TYPE_ASK_CHANGED_HOME_SERVERS, 12));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, uint32_t(REQUEST_TYPE_ASK_CHANGED_HOME_SERVERS));

    // Nothing is handed on before the proof; everything after it, in order.
    handle_proven_jobs(table, channel);
    EXPECT_EQ(seen.size(), 1u);
    io.unproven.erase(session);
    handle_proven_jobs(table, channel);
    // The job that was handled at once and the two held ones make three.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].type, r.type);
    EXPECT_EQ(seen[2].session, session);
    EXPECT_EQ(held_job_count(channel, session), 0u);
    // Proven, the request is handled at once.
    EXPECT_FALSE(feed(session, job_of(r.type, r.size)).held);
    EXPECT_EQ(seen.size(), 4u);
  }
}

// The proof may come between two jobs of the connection, before its held
// jobs are handed on: a later request then waits behind them.
TEST_F(HeldJobs, ARequestArrivingJustAfterTheProofKeepsItsPlace) {
  const uint32_t session = 30;
  const uint8_t channel = uint8_t(job_type_channel(REQUEST_TYPE_INTERTAVRIN_MESSAGE));
  io.active[session] = true;
  io.unproven.insert(session);
  std::vector<uint8_t> first = job_of(REQUEST_TYPE_INTERTAVRIN_MESSAGE, 40);
  std::vector<uint8_t> second = job_of(REQUEST_TYPE_INTERTAVRIN_MESSAGE, 41);
  EXPECT_TRUE(feed(session, first).held);
  io.unproven.erase(session);
  // The session is proven by now, but its first job is still queued. Handling this one at once
  // would let it overtake the first, so it is held too, and no further probe goes out.
  EXPECT_TRUE(feed(session, second).held);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(probes(session).size(), 2u);
  EXPECT_EQ(held_job_count(channel, session), 2u);
  std::vector<uint32_t> sizes;
  // A callback takes the place of the dispatch here. Type and filler are the same in both jobs, so
  // the sizes 40 and 41 are what shows their order.
  release_proven_jobs(io, channel, [&](uint32_t, const std::vector<uint8_t>& job) {
    sizes.push_back(uint32_t(job.size()));
  });
  EXPECT_EQ(sizes, (std::vector<uint32_t>{40, 41}));
}

TEST_F(HeldJobs, APeerThatNeverProvesGetsNothingHandledAndOneTraceLine) {
  trace_capture trace;
  const uint32_t first = 30, second = 31;
  for (uint32_t session : {first, second}) {
    io.active[session] = true;
    io.unproven.insert(session);
    feed(session, job_of(REQUEST_TYPE_INTERTAVRIN_MESSAGE, 40));
    feed(session, job_of(REQUEST_TYPE_SEND_BAN_LIST, 30));
  }
  const uint8_t channels[] = {6, 7};
  for (uint32_t session : {first, second}) {
    // The connection goes inactive without a proof. handle_proven_jobs must hand on nothing for
    // it, and forget_held_jobs then empties its queue on each channel.
    io.active[session] = false;
    for (uint8_t channel : channels) {
      handle_proven_jobs(table, channel);
      forget_held_jobs(io, channel, session);
      EXPECT_EQ(held_job_count(channel, session), 0u);
    }
  }
  EXPECT_TRUE(seen.empty());
  std::string text = trace.text();
  size_t lines = 0;
  // Stepping one past each match keeps the same text from being found twice. Four held jobs of two
  // sessions must leave a single line between them.
  for (size_t at = 0; (at = text.find("never proved its address", at)) != std::string::npos; ++at)
    ++lines;
  EXPECT_EQ(lines, 1u) << text;
  // A wrong size takes the row's usual way even before the proof.
  io.unproven.insert(40);
  // The same type is held at size 17 in the first test. At 16 the size is refused before holding
  // is considered, so nothing is queued.
  EXPECT_EQ(feed(40, job_of(REQUEST_TYPE_CHANGE_SETTINGS, 16)).result, -1);
  EXPECT_EQ(held_job_count(6, 40), 0u);
}

TEST_F(HeldJobs, AcceptedJobsEstablishTheirConnectionExceptTheKeepAlive) {
  struct row {
    uint32_t type, size;
    bool establishes;
  } rows[] = {
      {REQUEST_TYPE_CLIENT_LOGIN, 22, true},
      {REQUEST_TYPE_ASK_CHANGED_HOME_SERVERS, 12, true},
      {REQUEST_TYPE_STATISTICS_KEEP_ALIVE, 12, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.type);
    io.established.clear();
    dispatch_outcome outcome = feed(5, job_of(r.type, r.size));
    EXPECT_TRUE(outcome.handler_called);
    // Session 5 is not in unproven, so every row is handled at once; the entry in established is
    // what sets the keep-alive apart.
    EXPECT_EQ(io.established, r.establishes ? std::vector<uint32_t>{5} : std::vector<uint32_t>{});
  }
}

}  // namespace
}  // namespace tavrin
