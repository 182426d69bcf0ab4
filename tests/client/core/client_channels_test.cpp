// The client's channel threads: which jobs each channel takes from whom,
// the connection-end results, and the steady voice beat of channel 0.
#include <gtest/gtest.h>

#include <set>

#include "client/core/client_channels.h"
#include "client/core/client_job_table.h"
#include "client/core/client_stand_ins.h"
#include "foundation/bytes.h"
#include "tests/client/core/cache_fixture.h"
#include "tests/client/core/fake_client_io.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

// The trace's lines end with CR LF; the checks look for "\n" alone.
std::string without_returns(std::string text) {
  std::erase(text, '\r');
  return text;
}

// Connection numbers. The tests hand 3 to fake_io_scope as the client's server connection, so 9
// counts as another client's. The trace prints the same numbers as session=3 and session=9.
constexpr uint32_t server = 3, peer = 9;

// Builds a job of exactly the given size: the type in its first four bytes, little-endian, and
// zeros after it. Below four bytes the type has no room and is left out, so the job is all zeros
// whatever type was asked for.
std::vector<uint8_t> job_of(uint32_t type, uint32_t size) {
  std::vector<uint8_t> job(size);
  if (size >= 4) put_u32le(job.data(), type);
  return job;
}

// One job and the outcome its dispatch must give. In the rows below, illegal means that the
// channel does not take this type, at this size, from this sender; failed is what a forced
// disconnect gives although its size was accepted.
struct table_case {
  const char* what;
  uint8_t channel;
  uint32_t type;
  uint32_t size;
  uint32_t sender;
  client_job_outcome expected;
};

TEST(ClientJobTable, ChecksTypeSizeAndSender) {
  // Most refusals sit beside an accepted row that differs in one property. Unsit, for example, is
  // handled on channel 2 from the server, but illegal from a peer or on channel 6. Keep such pairs
  // when adding types, since they show which check refused the job.
  const table_case cases[] = {
      {"keep-alive of any size", 1, 0, 2, server, client_job_outcome::handled},
      {"keep-alive from a peer", 1, 1000010, 12, peer, client_job_outcome::handled},
      {"move acknowledgement", 0, EVENT_TYPE_MY_AVATAR_MOVE_ACK, 8, server, client_job_outcome::handled},
      {"acknowledgement of 9 bytes", 0, EVENT_TYPE_MY_AVATAR_MOVE_ACK, 9, server, client_job_outcome::illegal},
      {"forced disconnect of 4 bytes", 0, EVENT_TYPE_FORCE_DISCONNECT_CLIENT, 4, server, client_job_outcome::failed},
      {"forced disconnect of 100 bytes", 0, EVENT_TYPE_FORCE_DISCONNECT_CLIENT, 100, server, client_job_outcome::failed},
      {"a channel-2 type on channel 0", 0, EVENT_TYPE_UNSIT, 4, server, client_job_outcome::illegal},
      {"unsit", 2, EVENT_TYPE_UNSIT, 4, server, client_job_outcome::handled},
      {"unsit from a peer", 2, EVENT_TYPE_UNSIT, 4, peer, client_job_outcome::illegal},
      {"challenge of 317 bytes", 2, REPLY_TYPE_CHALLENGE, 317, server, client_job_outcome::illegal},
      {"a chat line", 3, EVENT_TYPE_RECEIVE_CHAT_LINE, 40, server, client_job_outcome::handled},
      {"an earthquake of 11 bytes", 3, EVENT_TYPE_START_EARTHQUAKE, 11, server, client_job_outcome::illegal},
      {"anything on channel 5", 5, 5000000, 8, server, client_job_outcome::illegal},
      {"a channel-6 event", 6, 6500010, 12, server, client_job_outcome::handled},
      {"a channel-6 event from a peer", 6, 6500010, 12, peer, client_job_outcome::illegal},
      {"a channel-2 type on channel 6", 6, EVENT_TYPE_UNSIT, 4, server, client_job_outcome::illegal},
      {"a webcam frame request from a peer", 7, REQUEST_TYPE_WEBCAM_IMAGE, 19, peer, client_job_outcome::handled},
      {"a webcam frame from a peer", 7, REPLY_TYPE_WEBCAM_IMAGE, 50, peer, client_job_outcome::handled},
      {"a money event from a peer", 7, EVENT_TYPE_MONEY_TRANS_ACK2, 4, peer, client_job_outcome::illegal},
      {"a money event from the server", 7, EVENT_TYPE_MONEY_TRANS_ACK2, 4, server, client_job_outcome::handled},
  };
  fake_client_io io;
  // Makes connection 3 the server's for this test, on which every sender check below depends.
  fake_io_scope scope(io, server);
  for (const table_case& c : cases)
    EXPECT_EQ(dispatch_client_job(c.channel, c.sender, job_of(c.type, c.size)), c.expected) << c.what;
}

TEST(ClientJobTable, ShortJobsAreIllegalOnEveryChannelButOne) {
  fake_client_io io;
  fake_io_scope scope(io, server);
  for (uint8_t channel = 0; channel < 8; ++channel)
    for (uint32_t size = 0; size < 4; ++size) {
      // Channel 1 takes even an empty job as a keep-alive; elsewhere a job too short to hold a
      // type is refused. The filler bytes are 0x41 rather than zero, so a type of 0 cannot be the
      // reason for the result.
      client_job_outcome expected = channel == 1 ? client_job_outcome::handled : client_job_outcome::illegal;
      EXPECT_EQ(dispatch_client_job(channel, server, std::vector<uint8_t>(size, 0x41)), expected)
          << "channel " << int(channel) << ", " << size << " bytes";
    }
}

TEST(ClientJobTable, ChannelSevenTakesTheSecondConnectionToTheServer) {
  fake_client_io io;
  // The fake now places connection 11 at the server's address, although the login connection is
  // still 3. Channel 7 accepts a server-only event from it, while channel 2 insists on the login
  // connection itself.
  io.peer_on_server_address = 11;
  fake_io_scope scope(io, server);
  EXPECT_EQ(dispatch_client_job(7, 11, job_of(EVENT_TYPE_MONEY_TRANS_ACK2, 4)), client_job_outcome::handled);
  EXPECT_EQ(dispatch_client_job(2, 11, job_of(EVENT_TYPE_UNSIT, 4)), client_job_outcome::illegal);
}

TEST(ClientJobTable, EveryRowHasAHandlerAndOneRowPerType) {
  for (uint8_t channel = 0; channel < 8; ++channel) {
    std::set<uint32_t> seen;
    for (const client_job_row& row : client_job_table(channel)) {
      EXPECT_NE(row.handler, nullptr);
      // A type's number carries its channel: unsit is 2001800 and belongs to channel 2. A row put
      // in the wrong channel's table fails here.
      EXPECT_EQ(job_type_channel(row.type), channel == 0 ? 0u : channel) << row.type;
      // insert gives false in second for a type already in the set, so a duplicate row is caught
      // within its channel.
      EXPECT_TRUE(seen.insert(row.type).second) << row.type;
    }
  }
}

class ClientChannelLoop : public CacheFolder {
 protected:
  // The hooks count their calls or do nothing, so that a pass starts no real voice, webcam or
  // transfer work. They capture the fixture, so a loop must not outlive it. The voice hook stores
  // the fake clock's time instead of a count, because the beat test checks when it ran.
  client_channel_hooks counting_hooks() {
    client_channel_hooks hooks;
    hooks.move_send_steps = [this] { ++move_steps; };
    hooks.voice_send_step = [this] { voice_steps.push_back(io.now); };
    hooks.voice_play_step = [] {};
    hooks.webcam_poll_step = [this] { ++webcam_steps; };
    hooks.transfer_steps = [this] { ++transfer_steps; };
    hooks.login_connection_closed = [this] { ++login_closed; };
    hooks.end_webcam_exchanges = [](uint32_t) {};
    hooks.release_money_sync = [this] { ++money_released; };
    hooks.close_backup_download = [](uint32_t) {};
    return hooks;
  }
  fake_client_io io;
  int move_steps = 0, webcam_steps = 0, transfer_steps = 0, login_closed = 0, money_released = 0;
  std::vector<uint32_t> voice_steps;
};

TEST_F(ClientChannelLoop, AnEndedServerConnectionIsReportedOncePerChannel) {
  fake_io_scope scope(io, server);
  start_trace();
  for (uint8_t channel = 0; channel < 8; ++channel) {
    client_channel_loop loop(channel, counting_hooks());
    // The two results are taken over two passes, the loss first. Each channel gets a new loop, so
    // no loop's memory of the loss can hide a missing report on the next channel.
    io.script.push_back({job_connection_lost, server, {}});
    io.script.push_back({job_connection_finished, server, {}});
    loop.pass();
    loop.pass();
  }
  std::string trace = without_returns(stop_trace());
  for (uint32_t channel = 0; channel < 8; ++channel) {
    std::string lost = "channel=" + std::to_string(channel) + "  session=3 : disconnected\n";
    std::string closed = "channel=" + std::to_string(channel) + "  session=3 : connection closed\n";
    size_t at = trace.find(lost);
    ASSERT_NE(at, std::string::npos) << channel;
    // Searching again from one character further on proves that the loss was traced only once.
    EXPECT_EQ(trace.find(lost, at + 1), std::string::npos) << channel;
    if (channel == 1)
      EXPECT_EQ(trace.find(closed), std::string::npos);
    else
      EXPECT_GT(trace.find(closed), at) << channel;
  }
  // Sixteen results lead to eight disconnects: one for each channel, not one for each result.
  ASSERT_EQ(io.disconnects.size(), 8u);
  for (const auto& d : io.disconnects) EXPECT_TRUE(d.immediate);
  // The login and money hooks each run once over all eight channels, so the channels do not repeat
  // this clean-up.
  EXPECT_EQ(login_closed, 1);
  EXPECT_EQ(money_released, 1);
}

TEST_F(ClientChannelLoop, APeerThatEndsLeavesTheServerAlone) {
  fake_io_scope scope(io, server);
  client_channel_loop loop(2, counting_hooks());
  io.script.push_back({job_connection_lost, peer, {}});
  io.script.push_back({job_connection_finished, peer, {}});
  loop.pass();
  loop.pass();
  // The same two results that end the server connection in the test above must here cause no
  // disconnect, because they name connection 9.
  EXPECT_TRUE(io.disconnects.empty());
  EXPECT_EQ(login_closed, 0);
}

TEST_F(ClientChannelLoop, IllegalJobsAndFailedHandlersDropTheirConnectionWithLinger) {
  fake_io_scope scope(io, server);
  start_trace();
  client_channel_loop loop(2, counting_hooks());
  // Unsit has a valid size for channel 2 and is refused for its sender alone. The next job is
  // refused for its three bytes, and the trace gives its type as 0.
  io.script.push_back({job_received, peer, job_of(EVENT_TYPE_UNSIT, 4)});
  io.script.push_back({job_received, server, std::vector<uint8_t>(3)});
  loop.pass();
  loop.pass();
  client_channel_loop loop0(0, counting_hooks());
  // This job reaches the third way to a drop: the type is accepted, but its handler reports
  // failure.
  io.script.push_back({job_received, server, job_of(EVENT_TYPE_FORCE_DISCONNECT_CLIENT, 17)});
  loop0.pass();
  std::string trace = without_returns(stop_trace());
  ASSERT_EQ(io.disconnects.size(), 3u);
  EXPECT_EQ(io.disconnects[0].connection, peer);
  EXPECT_EQ(io.disconnects[1].connection, server);
  EXPECT_EQ(io.disconnects[2].connection, server);
  // A drop for a bad job is not immediate, unlike the one after a lost connection.
  for (const auto& d : io.disconnects) EXPECT_FALSE(d.immediate);
  EXPECT_NE(trace.find("channel=2  session=9 : received illegal job type 2001800 - disconnect\n"), std::string::npos);
  EXPECT_NE(trace.find("channel=2  session=3 : received illegal job type 0 - disconnect\n"), std::string::npos);
}

TEST_F(ClientChannelLoop, VoiceKeepsItsBeatAndRestartsAfterAStall) {
  fake_io_scope scope(io, server);
  client_channel_loop loop(0, counting_hooks());
  uint32_t start = io.now;
  // The steps run before the wait, so these passes look at the clock at start + 0, 16, 32, 48, 64
  // and 80. Voice is due every 40 ms: at 48 its tick moves to 40, not 48, so the next step is due
  // at 80 and the late one causes no drift. The first pass makes no move step, hence five.
  for (int i = 0; i < 6; ++i) loop.pass();  // time-outs of 16 ms each
  ASSERT_EQ(voice_steps.size(), 2u);
  EXPECT_EQ(voice_steps[0], start + 48);  // the tick becomes start + 40
  EXPECT_EQ(voice_steps[1], start + 80);
  EXPECT_EQ(move_steps, 5);
  // The clock stood at start + 96, so the next pass looks at 196.
  io.now += 100;  // a stall
  loop.pass();
  ASSERT_EQ(voice_steps.size(), 3u);
  uint32_t restart = voice_steps[2];
  EXPECT_EQ(restart, start + 196);
  for (int i = 0; i < 3; ++i) loop.pass();
  ASSERT_EQ(voice_steps.size(), 4u);
  // After the stall the beat counts from 196 and the missed steps are dropped. The passes at 212
  // and 228 are too early for 236, and the one at 244 steps. Catching up from the old tick would
  // have stepped at 212.
  EXPECT_EQ(voice_steps[3], restart + 48);
}

TEST_F(ClientChannelLoop, ChannelSevenStepsEvery200Ms) {
  fake_io_scope scope(io, server);
  client_channel_loop loop(7, counting_hooks());
  for (int i = 0; i < 4; ++i) loop.pass();
  // The first of the four passes runs at time 0, before any step is due.
  EXPECT_EQ(transfer_steps, 3);  // waits of 200 ms: steps at 200, 400, 600
}

}  // namespace
}  // namespace tavrin
