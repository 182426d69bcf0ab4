// The channel-6 thread: which events the event cache holds, when it runs
// them in one cache transaction, what a lost connection, ready-to-send and
// idle passes do, and the activity report.
#include "client/core/cnet6_thread.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/core/client_login.h"
#include "client/core/client_state.h"
#include "client/core/cnet6_job_table.h"
#include "client/core/container_download_queue.h"
#include "client/core/event_cache.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "tests/client/core/cache_fixture.h"
#include "tests/client/core/fake_client_io.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

// The fixture binds the fake io to server. A result scripted for other plays a second connection,
// to show what the loop does only for its own.
constexpr uint32_t server = 3, other = 8;

// Gives a zero-filled job of exactly size bytes with the type first, little-endian. Below 4 bytes
// the type is left out, since writing it would run past the end of the vector.
std::vector<uint8_t> job_of(uint32_t type, uint32_t size) {
  std::vector<uint8_t> job(size);
  if (size >= 4) put_u32le(job.data(), type);
  return job;
}

// AREAS_ENTERED for one area (x, 0): held, and its handler writes the cache.
std::vector<uint8_t> areas_entered(uint8_t x) {
  // 18 bytes are a 16-byte head, with the area count at byte 12, and one area of two bytes. Byte
  // 17 stays zero, so areas_entered(64) names area (64, 0).
  std::vector<uint8_t> job = job_of(EVENT_TYPE_AREAS_ENTERED, 18);
  put_u64le(job.data() + 4, 1234);
  put_u32le(job.data() + 12, 1);
  job[16] = x;
  return job;
}

// A container reply of one 30-byte sound under the tag.
std::vector<uint8_t> containers(uint8_t tag) {
  std::vector<uint8_t> job = job_of(REPLY_TYPE_CONTAINERS, 5);
  job[4] = tag;
  uint8_t entry[22] = {};
  entry[0] = 12;
  // The signature follows the tag, so replies of different tags carry different containers: tag 7
  // gives sixteen bytes of 8, tag 3 sixteen of 4.
  std::memset(entry + 1, tag + 1, 16);
  // This length must equal the content appended below. The whole job is 5 + 22 + 30 = 57 bytes.
  put_u32le(entry + 18, 30);
  job.insert(job.end(), entry, entry + sizeof entry);
  job.insert(job.end(), 30, uint8_t(9));
  return job;
}

std::string without_returns(std::string text) {
  std::erase(text, '\r');
  return text;
}

// Runs the loop against a fake connection and a real cache database. The event cache's hooks are
// wrapped so that transactions are counted and still carried out; the number of lock waiters is
// set by the test.
class Cnet6Loop : public CacheFolder {
 protected:
  void SetUp() override {
    CacheFolder::SetUp();
    ASSERT_EQ(open_cache_database(cache_path()), 0);
    login_state().local_server_id = 1;
    event_cache_hooks probe = default_event_cache_hooks();
    // A second copy, held by value in the lambdas below. They call through it to the default
    // functions; calling through probe's own members would lead back to the lambdas themselves.
    event_cache_hooks real = probe;
    probe.begin_transaction = [this, real] {
      ++begins;
      real.begin_transaction();
    };
    probe.end_transaction = [this, real] {
      ++ends;
      real.end_transaction();
    };
    // Read through this at each call, so a test can change waiters between cases without setting
    // the hooks again.
    probe.lock_waiters = [this] { return waiters; };
    // Returns at once, so a time slice costs the test no real waiting.
    probe.sleep_ms = [](uint32_t) {};
    set_event_cache_hooks(probe);
    // The event cache is shared by the whole process, so each test starts by emptying it.
    clear_event_cache();
  }
  void TearDown() override {
    clear_event_cache();
    // The hooks installed in SetUp capture this, so they have to be replaced before the fixture is
    // destroyed.
    set_event_cache_hooks({});
    client_state = 0;
    CacheFolder::TearDown();
  }
  cnet6_hooks hooks() {
    cnet6_hooks h;
    h.periodic_steps = [this] { ++steps; };
    h.upload_steps = [this] { ++uploads; };
    h.frame_clock = [this] { return io.now; };
    return h;
  }
  // Appends the results to the fake's script and passes until they are taken. It adds no idle
  // pass, so events held by the last result are still held on return; a test that wants them run
  // calls loop.pass() once more.
  void run(std::vector<scripted_result> script) {
    for (scripted_result& r : script) io.script.push_back(std::move(r));
    while (!io.script.empty()) loop.pass();
  }
  fake_client_io io;
  // Takes io, so io must be declared before it. The loop comes last because hooks() captures the
  // fixture; being last, it is also destroyed before the counters and the io it uses.
  fake_io_scope scope{io, server};
  int begins = 0, ends = 0, uploads = 0, steps = 0, waiters = 1;
  cnet6_loop loop{hooks()};
};

// The limit is seen from both sides: 64 events stay held with no transaction begun, and the
// arrival of one more empties the cache.
TEST_F(Cnet6Loop, SixtyFiveHeldEventsRunAsOneTransactionThenOneAlone) {
  std::vector<scripted_result> script;
  for (uint8_t i = 0; i < 64; ++i) script.push_back({job_received, server, areas_entered(i)});
  run(script);
  EXPECT_EQ(held_event_count(), 64u);
  EXPECT_EQ(begins, 0);
  run({{job_received, server, areas_entered(64)}});
  EXPECT_EQ(held_event_count(), 0u);
  EXPECT_EQ(begins, 2) << "the 64 together, then the 65th in its own transaction";
  EXPECT_EQ(ends, 2);
  EXPECT_TRUE(io.disconnects.empty());
  // Every area was stamped.
  uint8_t row[130] = {};
  // The key sought is the local server id 1 set in SetUp, then area x = 64 with the byte after it
  // zero. That is the area of the 65th event, the one that ran alone.
  put_u32le(row, 1);
  row[4] = 64;
  EXPECT_EQ(db_retrieve(cache_tables[cache_area_changes], row, sizeof row, search_equal, "PRIMARY"), 0);
}

// One scripted exchange and its result. transactions counts calls of the begin hook, and the parts
// of trace_in_order must appear in that order, with other text allowed between them.
struct cache_case {
  const char* what;
  std::vector<scripted_result> script;
  uint32_t held_after;
  int transactions;
  std::vector<std::string> trace_in_order;
};

TEST_F(Cnet6Loop, WhatIsHeldAndWhenItRuns) {
  const std::vector<uint8_t> move = job_of(EVENT_TYPE_MOVE_OBJECTS_STATIC, 10);
  const cache_case cases[] = {
      {"a tag-7 container reply is held among object events",
       {{job_received, server, move}, {job_received, server, containers(7)}, {job_received, server, move}},
       3, 0, {"store event 6002101 in event_cache"}},
      {"another tag runs the held events first, then itself",
       {{job_received, server, move}, {job_received, server, containers(3)}},
       0, 1, {"store event 6000300", "begin executing event cache", "end executing event cache", "begin   REPLY_TYPE_CONTAINERS"}},
      {"a non-holdable event runs after the held ones",
       {{job_received, server, move}, {job_received, server, move},
        {job_received, server, job_of(EVENT_TYPE_UPDATE_OBJECT_ATTRIBUTES, 6)}},
       0, 2, {"end executing event cache", "begin   EVENT_TYPE_UPDATE_OBJECT_ATTRIBUTES"}},  // it takes its own
      {"a lost connection releases held events unexecuted",
       {{job_received, server, move}, {job_connection_lost, server, {}}},
       0, 0, {"store event", "channel=6  session=3 : disconnected"}},
      {"ready-to-send of another connection runs the held events, no upload",
       {{job_received, server, move}, {job_room_to_send, other, {}}},
       0, 1, {"end executing event cache", "session=8 : begin READY_TO_SEND", "session=8 : end READY_TO_SEND"}},
      {"an idle pass runs the held events",
       {{job_received, server, move}, {job_time_out, server, {}}},
       0, 1, {"begin executing event cache"}},
  };
  for (const cache_case& c : cases) {
    SCOPED_TRACE(c.what);
    start_trace();
    // The fixture lives through the whole table, so the counters are set back for each case.
    begins = ends = uploads = 0;
    io.disconnects.clear();
    run(c.script);
    // A case that expects held events gets no idle pass, since that would run them. For the lost
    // connection the extra pass proves the event is gone: had it still been held, begins would
    // become 1 instead of 0.
    if (c.held_after == 0) loop.pass();  // nothing queued: idle
    EXPECT_EQ(held_event_count(), c.held_after);
    EXPECT_EQ(begins, c.transactions);
    EXPECT_EQ(uploads, 0);
    std::string trace = without_returns(stop_trace());
    size_t at = 0;
    for (const std::string& part : c.trace_in_order) {
      // Each search starts where the previous part was found, so a part that appears only earlier
      // in the trace fails the case.
      at = trace.find(part, at);
      ASSERT_NE(at, std::string::npos) << part << "\n" << trace;
    }
    // The first case ends with three events held; left there, they would be counted and run in the
    // next one.
    clear_event_cache();
  }
}

// These jobs are turned away in the pass that receives them, so one pass is enough to see the
// disconnect. It must not be immediate.
TEST_F(Cnet6Loop, RefusedJobsDropTheConnectionWithLinger) {
  const std::vector<std::vector<uint8_t>> refused = {
      {1, 2, 3},                                            // fewer than 4 bytes: type 0
      job_of(REQUEST_TYPE_LEAVE_AREAS, 6),                  // a request type
      job_of(EVENT_TYPE_AREA_OPEN, 18),                     // a known type of another size
      job_of(EVENT_TYPE_INSERT_UPDATE_OR_DELETE_MESH_PART, 25),
  };
  for (const std::vector<uint8_t>& job : refused) {
    io.disconnects.clear();
    run({{job_received, server, job}});
    ASSERT_EQ(io.disconnects.size(), 1u) << job.size();
    EXPECT_FALSE(io.disconnects[0].immediate);
  }
  // Too many areas for one event, and a count that does not match the size.
  std::vector<uint8_t> crowded = job_of(EVENT_TYPE_AREAS_ENTERED, 16 + 2 * 1301);
  put_u32le(crowded.data() + 12, 1301);
  std::vector<uint8_t> short_list = areas_entered(1);
  // The job has room for one area, 18 bytes, while a count of 2 would need 20.
  put_u32le(short_list.data() + 12, 2);
  for (const auto& job : {crowded, short_list}) {
    io.disconnects.clear();
    run({{job_received, server, job}});
    // AREAS_ENTERED is a held type, so an idle pass is added to have its handler run before the
    // disconnects are counted.
    loop.pass();
    EXPECT_EQ(io.disconnects.size(), 1u);
  }
}

// The counterpart of the table's case for connection 8, where the same result starts no upload.
TEST_F(Cnet6Loop, ReadyToSendOfTheServerRunsTheUploads) {
  run({{job_room_to_send, server, {}}});
  EXPECT_EQ(uploads, 1);
}

// A commit in the middle is due when more than one waiter remains after leaving out the announced
// channel-7 writer. With 3 waiters and the flag set, 2 remain and it commits; with 2 and the flag,
// 1 remains and it does not.
TEST_F(Cnet6Loop, TheTimeSliceIgnoresTheAnnouncedChannelSevenWriter) {
  struct slice_case {
    int32_t waiters;
    bool channel7;
    int expected_commits;
  } cases[] = {{1, false, 0}, {2, false, 1}, {2, true, 0}, {3, true, 1}};
  for (const slice_case& c : cases) {
    waiters = c.waiters;
    channel7_waiting_for_cache = c.channel7;
    begins = ends = 0;
    event_cache_transactions().begin_transaction();
    cnet6_give_time_slice();
    event_cache_transactions().end_transaction();
    // The closing end_transaction counts once itself, so ends - 1 is the number of commits made by
    // the time slice.
    EXPECT_EQ(ends - 1, c.expected_commits) << c.waiters << " " << c.channel7;
  }
  // The flag is global, so it must not stay set for later tests.
  channel7_waiting_for_cache = false;
}

// A report needs three things at once: a full period since the last check, the state WORLD_RUNNING
// and a mask that is not zero. A check that sends nothing still clears the mask.
TEST_F(Cnet6Loop, TheActivityMaskGoesOutOncePerMinuteInTheWorld) {
  struct activity_case {
    uint32_t state;
    uint32_t mask;
    bool sent;
  } cases[] = {{WORLD_RUNNING, 5, true}, {WORLD_RUNNING, 0, false}, {IN_WORLD, 5, false}};
  uint32_t clock = 100000;
  // Gives the period a known start at 100000. What this call does with the mask is not examined.
  send_client_activity(clock);
  for (const activity_case& c : cases) {
    io.puts.clear();
    client_state = c.state;
    client_activity_mask = c.mask;
    send_client_activity(clock + 1000);  // too early: nothing, the mask stays
    EXPECT_EQ(client_activity_mask.load(), c.mask);
    // One period after the last full check, not after the early call. The early call must
    // therefore leave the period's start alone, or this one would come 1000 ms too soon.
    clock += activity_period_ms;
    send_client_activity(clock);
    EXPECT_EQ(client_activity_mask.load(), 0u) << "cleared after every check";
    auto sent = io.jobs_of(REQUEST_TYPE_CLIENT_ACTIVITY);
    ASSERT_EQ(sent.size(), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_EQ(get_u32le(sent[0].data() + 4), c.mask);
    }
  }
}

TEST(Cnet6JobTable, FiftyFourTypesFourteenHeld) {
  EXPECT_EQ(cnet6_job_table().size(), cnet6_table_size);
  uint32_t held = 0;
  for (const cnet6_row& row : cnet6_job_table()) {
    EXPECT_NE(row.handler, nullptr);
    if (is_cached_event_type(row.type)) ++held;
  }
  EXPECT_EQ(held, 14u);
  // A container reply is holdable by its tag at byte 4: 7 is, 4 is not. With a size of 4 the tag
  // is absent, and the job must be refused although the buffer behind it holds a 7.
  uint8_t reply[5] = {};
  put_u32le(reply, REPLY_TYPE_CONTAINERS);
  reply[4] = 7;
  EXPECT_TRUE(is_holdable_job(reply, 5));
  EXPECT_FALSE(is_holdable_job(reply, 4));
  reply[4] = 4;
  EXPECT_FALSE(is_holdable_job(reply, 5));
}

}  // namespace
}  // namespace tavrin
