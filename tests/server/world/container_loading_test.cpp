/*
 * Exercises the sending of stored containers to a client: requests on channels 6 and 7 put entries
 * in the session's queue, and later turns take them from it and send replies. A test stores
 * contents, calls request(), then turn() until `more` is false, and compares the sent job byte for
 * byte with one built by reply() and reply_entry(). The fake io supplies the clock and records
 * what is sent, so time limits are tested without waiting. Wishes for containers not yet stored
 * sit in a separate waiter list, which the fixture drains after a test.
 */
#include "server/world/container_loading.h"

#include <gtest/gtest.h>

#include "tests/support/dispatched_job.h"
#include "server/core/sessions.h"
#include "server/world/world_sessions.h"
#include "tests/server/core/trace_capture.h"
#include "transport/job_types.h"
#include "world_fixture.h"

namespace tavrin {
namespace {

using test::WorldDatabaseTest;

constexpr uint32_t user = 5;

// The order is kind, level, first signature byte, while store() takes the signature byte before
// the level: {1, 5, 0x31} asks for kind 1, level 5, signature 0x31.
struct wanted {
  uint8_t kind, level, first;
};

class ContainerLoading : public WorldDatabaseTest {
 protected:
  void SetUp() override {
    WorldDatabaseTest::SetUp();
    session_of(user).set_login_state(login_done);
  }
  void TearDown() override {
    release_world_session(user);
    release_session_container_queue(user);
    // The waiter list belongs to the process and not to a session, so a wish left here would be
    // seen by the next test. The upload of an unwanted signature removes wishes older than 20 s,
    // and each pass moves the clock 100 s on.
    while (container_waiter_count() > 0) {
      io.now += 100000;
      const uint8_t none[16] = {0xFF};
      serve_container_waiters(none);
    }
    reset_session_state(user);
    WorldDatabaseTest::TearDown();
  }

  // Stores `length` bytes at (kind, signature first byte, level).
  std::vector<uint8_t> store(uint8_t kind, uint8_t first, uint8_t level, uint32_t length) {
    std::vector<uint8_t> content = bytes_of(length, uint8_t(first + level));
    uint8_t sig[16];
    signature_of(sig, first);
    server_transaction transaction;
    store_container(kind, sig, level, length, content.data());
    return content;
  }
  // The entries of a request after its tag.
  static std::vector<uint8_t> entries(std::initializer_list<wanted> list) {
    std::vector<uint8_t> out;
    for (const wanted& w : list) {
      uint8_t e[18];
      e[0] = w.kind;
      e[1] = w.level;
      signature_of(e + 2, w.first);
      out.insert(out.end(), e, e + 18);
    }
    return out;
  }
  // The entries live in a local vector that is gone on return, so a later turn() can work only
  // from what the handler put in the session's queue.
  int32_t request(uint8_t channel, uint8_t tag, std::initializer_list<wanted> list) {
    std::vector<uint8_t> e = entries(list);
    return channel == 6 ? treat_request_load_containers(6, user, tag, uint32_t(e.size()), e.data())
                        : treat_request_load_containers_slow(7, user, tag, uint32_t(e.size()),
                                                             e.data());
  }
  int32_t turn(uint8_t channel, bool& more) {
    return channel == 6 ? reply_load_containers(6, user, more)
                        : reply_load_containers_slow(7, user, more);
  }
  // The reply entry for a stored content.
  static std::vector<uint8_t> reply_entry(uint8_t kind, uint8_t level, uint8_t first,
                                          const std::vector<uint8_t>& content) {
    // The 22 bytes before a content: kind, level, 16 of signature, and the length at offset 18.
    // The level is the one found, which can be lower than the one asked for.
    std::vector<uint8_t> out(22);
    out[0] = kind;
    out[1] = level;
    signature_of(out.data() + 2, first);
    put_u32le(out.data() + 18, uint32_t(content.size()));
    out.insert(out.end(), content.begin(), content.end());
    return out;
  }
  // The parts keep the order given, so a comparison checks the order of the containers too. The 5
  // bytes of type and tag ahead of them do not count towards container_reply_capacity.
  static std::vector<uint8_t> reply(uint32_t type, uint8_t tag,
                                    std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out(5);
    put_u32le(out.data(), type);
    out[4] = tag;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }
  size_t queued() { return world_session_of(user).containers.size(); }
};

TEST_F(ContainerLoading, ASmallerLevelIsSentAndTheQueueKeepsIt) {
  std::vector<uint8_t> levels[4];
  for (uint8_t level = 0; level < 4; ++level) levels[level] = store(1, 0x31, level, 100 + level);
  auto big = store(12, 0x32, 0, 200);
  // The first entry leaves too little room for the picture's level 3, which
  // then waits for the next turn at the level found.
  auto picture = store(1, 0x33, 3, container_reply_capacity - 322);
  // The first two entries take 22 + 103 and 22 + 200 bytes, 347 together. The third needs
  // container_reply_capacity - 300, so it would overrun the reply by 47 bytes and stays queued.
  ASSERT_EQ(request(6, 9, {{1, 5, 0x31}, {12, 0, 0x32}, {1, 7, 0x33}}), 0);
  EXPECT_EQ(io.room_requests.size(), 1u);
  test::trace_capture trace;
  bool more = false;
  ASSERT_EQ(turn(6, more), 0);
  EXPECT_TRUE(more);
  ASSERT_EQ(io.sent.size(), 1u);
  EXPECT_EQ(io.sent[0].channel, 6);
  EXPECT_EQ(io.sent[0].job, reply(REPLY_TYPE_CONTAINERS, 9,
                                  {reply_entry(1, 3, 0x31, levels[3]), reply_entry(12, 0, 0x32, big)}));
  ASSERT_EQ(queued(), 1u);
  // The waiting entry asked for level 7. The level found while measuring it has been written back
  // to the queue, so the next turn starts from 3.
  EXPECT_EQ(world_session_of(user).containers[0].level, 3);
  std::string text = trace.text();
  EXPECT_NE(text.find("info: channel 6 : container typ=1 signature=310000 lod=5\r\n"), std::string::npos);
  EXPECT_NE(text.find("info: channel 6 : found and sending smaller lod 3\r\n"), std::string::npos);
  EXPECT_NE(text.find("info: channel 6 : begin reply_load_containers(2)"), std::string::npos);

  ASSERT_EQ(turn(6, more), 0);
  EXPECT_FALSE(more);
  ASSERT_EQ(io.sent.size(), 2u);
  EXPECT_EQ(io.sent[1].job, reply(REPLY_TYPE_CONTAINERS, 9, {reply_entry(1, 3, 0x33, picture)}));
  EXPECT_EQ(queued(), 0u);
  EXPECT_NE(trace.text().find("info: channel 6 : all containers sent for session 5"),
            std::string::npos);
  // An empty queue sends nothing.
  ASSERT_EQ(turn(6, more), 0);
  EXPECT_FALSE(more);
  EXPECT_EQ(io.sent.size(), 2u);
}

TEST_F(ContainerLoading, EachTagGetsItsOwnReplyInQueueOrder) {
  for (uint8_t channel : {6, 7}) {
    io.sent.clear();
    // `c` has no bytes at all. It is still a valid container, and its reply entry is the bare
    // 22-byte head with length 0.
    auto a = store(12, 0x41, 0, 10), b = store(12, 0x42, 0, 8000), c = store(12, 0x43, 0, 0);
    ASSERT_EQ(request(channel, 4, {{12, 0, 0x41}, {12, 0, 0x42}}), 0);
    ASSERT_EQ(request(channel, 14, {{12, 0, 0x43}}), 0);
    ASSERT_EQ(request(channel, 15, {}), 0);  // no entries: valid, nothing queued
    uint32_t type = channel == 6 ? REPLY_TYPE_CONTAINERS : REPLY_TYPE_CONTAINERS_SLOW;
    bool more = false;
    // One reply carries one tag, so the turn stops where tag 14 begins, although the 8054 bytes
    // gathered so far leave plenty of room.
    ASSERT_EQ(turn(channel, more), 0);
    EXPECT_TRUE(more);
    ASSERT_EQ(turn(channel, more), 0);
    EXPECT_FALSE(more);
    ASSERT_EQ(io.sent.size(), 2u) << int(channel);
    EXPECT_EQ(io.sent[0].channel, channel);
    EXPECT_EQ(io.sent[0].job, reply(type, 4, {reply_entry(12, 0, 0x41, a), reply_entry(12, 0, 0x42, b)}));
    EXPECT_EQ(io.sent[1].job, reply(type, 14, {reply_entry(12, 0, 0x43, c)}));
  }
}

TEST_F(ContainerLoading, TheLargestContainerFillsAReplyAndOneByteMoreIsDropped) {
  // With its 22-byte head this one is exactly container_reply_capacity bytes long; the next is one
  // byte longer and fits no reply.
  auto largest = store(12, 0x51, 0, container_reply_capacity - 22);
  store(12, 0x52, 0, container_reply_capacity - 21);
  auto small = store(12, 0x53, 0, 5);
  // The oversized entry comes first to show that dropping it does not end the turn: the 5-byte one
  // behind it is sent. The largest then needs a reply to itself, as 27 bytes are already used.
  ASSERT_EQ(request(6, 1, {{12, 0, 0x52}, {12, 0, 0x53}, {12, 0, 0x51}}), 0);
  test::trace_capture trace;
  bool more = false;
  ASSERT_EQ(turn(6, more), 0);
  EXPECT_TRUE(more);
  ASSERT_EQ(io.sent.size(), 1u);
  EXPECT_EQ(io.sent[0].job, reply(REPLY_TYPE_CONTAINERS, 1, {reply_entry(12, 0, 0x53, small)}));
  EXPECT_NE(trace.text().find("warning: channel 6 : container typ=12 signature=520000 of "
                              "10485739 bytes can never be sent - dropped"),
            std::string::npos);
  ASSERT_EQ(turn(6, more), 0);
  EXPECT_FALSE(more);
  ASSERT_EQ(io.sent.size(), 2u);
  EXPECT_EQ(io.sent[1].job.size(), 5u + container_reply_capacity);
  EXPECT_EQ(io.sent[1].job, reply(REPLY_TYPE_CONTAINERS, 1, {reply_entry(12, 0, 0x51, largest)}));
}

// A clock that moves 300 ms at each reading.
class stepping_io : public test::fake_server_io {
 public:
  // Reading the clock is what moves it, so the limit of 500 ms is passed at the second reading
  // after the start: 300 ms is below it and 600 ms above.
  uint32_t tick_count() override { return now += 300; }
};

TEST_F(ContainerLoading, ATurnStopsAfter500MsAnd256KiB) {
  for (uint8_t i = 0; i < 4; ++i) store(12, uint8_t(0x61 + i), 0, 100000);
  ASSERT_EQ(request(6, 1, {{12, 0, 0x61}, {12, 0, 0x62}, {12, 0, 0x63}, {12, 0, 0x64}}), 0);
  test::trace_capture trace;
  bool more = false;
  {
    stepping_io slow_clock;
    for (uint32_t i = 0; i < 64; ++i) slow_clock.active[i] = true;
    ASSERT_EQ(turn(6, more), 0);
    EXPECT_TRUE(more);
    ASSERT_EQ(slow_clock.sent.size(), 1u);
    EXPECT_EQ(slow_clock.sent[0].job.size(), 5u + 2 * 100022);
  }
  // slow_clock has just been destroyed, so the fixture's io must be installed again before the
  // next call that reads the clock or sends.
  set_server_io(&io);
  EXPECT_NE(trace.text().find("info: channel 6 : 500 msec elapsed - close this container"),
            std::string::npos);
  // Two left: both go, since the 256 KiB test comes before each container.
  ASSERT_EQ(request(6, 1, {{12, 0, 0x61}, {12, 0, 0x62}}), 0);
  // The two new entries have the same tag as the two left and join their reply. After two
  // containers 200044 bytes are below 262144, so a third is added; at 300066 the turn stops with
  // one of the four still queued.
  ASSERT_EQ(turn(6, more), 0);
  EXPECT_TRUE(more);
  ASSERT_EQ(io.sent.size(), 1u);
  EXPECT_EQ(io.sent[0].job.size(), 5u + 3 * 100022);
  EXPECT_NE(trace.text().find("info: channel 6 : more than 256 Kbytes - close this container"),
            std::string::npos);
  EXPECT_EQ(queued(), 1u);
}

int32_t two_waiting() { return 2; }

TEST_F(ContainerLoading, TheSlowTurnGivesWayToThreadsWaitingForTheDatabase) {
  for (uint8_t i = 0; i < 3; ++i) store(12, uint8_t(0x71 + i), 0, 10);
  ASSERT_EQ(request(7, 2, {{12, 0, 0x71}, {12, 0, 0x72}, {12, 0, 0x73}}), 0);
  EXPECT_EQ(io.room_requests.back(), (std::pair<uint8_t, uint32_t>{7, user}));
  test::trace_capture trace;
  set_lock_waiter_source(two_waiting);
  bool more = false;
  // One container of 22 + 10 bytes goes out although threads are waiting the whole time. Waiting
  // threads shorten a slow turn but do not stop the queue from moving.
  ASSERT_EQ(turn(7, more), 0);
  set_lock_waiter_source(nullptr);
  EXPECT_TRUE(more);
  ASSERT_EQ(io.sent.size(), 1u);
  EXPECT_EQ(io.sent[0].job.size(), 5u + 32);
  EXPECT_NE(trace.text().find("info: channel 7 : other threads waiting - close this container"),
            std::string::npos);
  ASSERT_EQ(turn(7, more), 0);
  EXPECT_FALSE(more);
  EXPECT_EQ(io.sent.back().job.size(), 5u + 2 * 32);
  EXPECT_NE(trace.text().find("info: channel 7 : all containers sent for session 5"),
            std::string::npos);
}

TEST_F(ContainerLoading, BadRequestsAndMissingContainersDisconnect) {
  std::vector<uint8_t> e = entries({{12, 0, 0x01}});
  test::trace_capture trace;
  // The buffer holds one whole entry of 18 bytes. A stated 19 lies beyond it, so the size has to
  // be refused before the entries are read.
  EXPECT_EQ(treat_request_load_containers(6, user, 1, 17, e.data()), -1);
  EXPECT_EQ(treat_request_load_containers_slow(7, user, 1, 19, e.data()), -1);
  EXPECT_NE(trace.text().find("error: treat_request_load_containers() : info[] has bad size 17"),
            std::string::npos);
  EXPECT_NE(
      trace.text().find("error: treat_request_load_containers_slow() : info[] has bad size 19"),
      std::string::npos);
  // From a connection that is not logged in, a well-sized request too.
  std::vector<uint8_t> load(5, 1);
  load.insert(load.end(), e.begin(), e.end());
  put_u32le(load.data(), REQUEST_TYPE_LOAD_CONTAINERS);
  EXPECT_EQ(test::dispatched_result(user + 1, load), -1);
  put_u32le(load.data(), REQUEST_TYPE_LOAD_CONTAINERS_SLOW);
  EXPECT_EQ(test::dispatched_result(user + 1, load), -1);
  EXPECT_EQ(queued(), 0u);
  EXPECT_TRUE(io.room_requests.empty());

  // Stored only at level 2: level 1 and another kind are not found.
  store(1, 0x01, 2, 10);
  for (uint8_t channel : {6, 7}) {
    // The search goes from the asked level downwards, so level 2 does not answer a wish for level
    // 1.
    ASSERT_EQ(request(channel, 1, {{1, 1, 0x01}}), 0);
    bool more = true;
    EXPECT_EQ(turn(channel, more), -1);
    EXPECT_FALSE(more);
  }
  EXPECT_TRUE(io.sent.empty());
  EXPECT_NE(trace.text().find("error: reply_load_containers() : typ 1 signature 010000 was not "
                              "found - abort"),
            std::string::npos);
  EXPECT_NE(trace.text().find("error: reply_load_containers_slow() : typ 1 signature 010000 was "
                              "not found - abort"),
            std::string::npos);
  // The turn's transaction was cancelled: a new one begins.
  {
    server_transaction transaction;
    EXPECT_FALSE(get_container_info(e.data() + 2, 12));
  }
  // A stored container that lost a page.
  release_world_session(user);
  store(12, 0x02, 0, 9000);
  {
    server_transaction transaction;
    // Page 1 is the second page of the 9000 bytes. Page 0 remains, so the turn finds the container
    // and meets the gap while reading it; nothing of the half-built reply may be sent.
    std::vector<uint8_t> row(container_row_size, 0);
    row[container_kind] = 12;
    signature_of(row.data() + container_signature, 0x02);
    put_u16le(row.data() + container_page, 1);
    delete_row(server_tables[table_container2], row.data(), row.size(), "PRIMARY");
  }
  ASSERT_EQ(request(6, 1, {{12, 0, 0x02}}), 0);
  bool more = true;
  EXPECT_EQ(turn(6, more), -1);
  EXPECT_TRUE(io.sent.empty());
  EXPECT_NE(trace.text().find("error: channel 6 : reply_load_containers() : signature 0 page 1 "
                              "was not found - abort"),
            std::string::npos);
}

TEST_F(ContainerLoading, ClientDataIsSearchedAtLevel0OnChannel6) {
  auto data = store(4, 0x05, 0, 40);
  ASSERT_EQ(request(6, 3, {{4, 6, 0x05}}), 0);
  bool more = false;
  ASSERT_EQ(turn(6, more), 0);
  ASSERT_EQ(io.sent.size(), 1u);
  EXPECT_EQ(io.sent[0].job, reply(REPLY_TYPE_CONTAINERS, 3, {reply_entry(4, 0, 0x05, data)}));
}

std::vector<uint8_t> wait_job(uint8_t tag, uint8_t kind, uint8_t level, uint8_t first) {
  // 4 bytes of type, then tag, kind, level and the 16-byte signature from offset 7: 23 in all.
  std::vector<uint8_t> job(23);
  put_u32le(job.data(), REQUEST_TYPE_WAIT_THEN_LOAD_CONTAINER);
  job[4] = tag;
  job[5] = kind;
  job[6] = level;
  WorldDatabaseTest::signature_of(job.data() + 7, first);
  return job;
}

TEST_F(ContainerLoading, WaitersAreServedByTheUploadOfTheirSignature) {
  uint8_t wanted_sig[16], other_sig[16];
  WorldDatabaseTest::signature_of(wanted_sig, 0x81);
  WorldDatabaseTest::signature_of(other_sig, 0x82);
  // Stored already: queued at once.
  store(12, 0x80, 0, 3);
  ASSERT_EQ(treat_request_wait_then_load_container(6, user, wait_job(7, 12, 0, 0x80).data()), 0);
  EXPECT_EQ(queued(), 1u);
  EXPECT_EQ(container_waiter_count(), 0u);
  release_world_session(user);

  // Served 21 s later when no other upload came in between.
  ASSERT_EQ(treat_request_wait_then_load_container(6, user, wait_job(8, 1, 4, 0x81).data()), 0);
  EXPECT_EQ(container_waiter_count(), 1u);
  EXPECT_EQ(queued(), 0u);
  // This is beyond the 20 s a wish is kept, yet it is served: a matching upload takes it whatever
  // its age, and old wishes are removed when another signature arrives.
  io.now += 21000;
  io.room_requests.clear();
  // Nothing is stored under 0x81 in this test, and the wish is queued all the same: serving moves
  // it to the session's queue and leaves finding the container to a later turn.
  serve_container_waiters(wanted_sig);
  EXPECT_EQ(container_waiter_count(), 0u);
  ASSERT_EQ(queued(), 1u);
  const container_queue_entry& e = world_session_of(user).containers[0];
  EXPECT_EQ(e.kind, 1);
  EXPECT_EQ(e.level, 4);
  EXPECT_EQ(e.request_tag, 8);
  EXPECT_EQ(io.room_requests, (std::vector<std::pair<uint8_t, uint32_t>>{{6, user}}));
  release_world_session(user);

  // An upload of another signature after the 20 s removes the waiter; the
  // wanted one then serves nobody.
  ASSERT_EQ(treat_request_wait_then_load_container(6, user, wait_job(8, 1, 4, 0x81).data()), 0);
  io.now += 19999;
  serve_container_waiters(other_sig);
  EXPECT_EQ(container_waiter_count(), 1u);
  io.now += 2;
  serve_container_waiters(other_sig);
  EXPECT_EQ(container_waiter_count(), 0u);
  serve_container_waiters(wanted_sig);
  EXPECT_EQ(queued(), 0u);

  // A waiter whose session slot has a new generation is removed unserved.
  ASSERT_EQ(treat_request_wait_then_load_container(6, user, wait_job(8, 1, 4, 0x81).data()), 0);
  session_generation(user) += 1024;
  serve_container_waiters(wanted_sig);
  // The generation was changed in the slot itself, so it has to be put back for later calls for
  // this user, those in TearDown included.
  session_generation(user) -= 1024;
  EXPECT_EQ(container_waiter_count(), 0u);
  EXPECT_EQ(queued(), 0u);

  EXPECT_EQ(test::dispatched_result(user + 1, wait_job(8, 1, 4, 0x81)), -1);
}

}  // namespace
}  // namespace tavrin
