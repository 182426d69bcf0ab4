/*
 * Checks the bookkeeping of which sessions listen to which areas and domains, as rows in two
 * tables plus a pending list per session. Requests go through the dispatcher, except that area
 * rows are planted directly; areas() and domains() then read the tables back in index order, so
 * that the tests can compare whole contents. The last test calls the clean-up functions for a
 * released session and for a server start.
 */
#include "server/services/listeners.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/dispatched_job.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "server/core/sessions.h"
#include "tests/server/core/core_db_fixture.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

using pair_list = std::vector<std::pair<uint32_t, uint32_t>>;

class ListenerTest : public test::CoreDatabaseTest {
 protected:
  void SetUp() override {
    CoreDatabaseTest::SetUp();
    // Just these three sessions are logged in. The tests use session 9 as the one whose requests
    // must be refused with -1.
    for (uint32_t s : {4u, 5u, 6u}) session_of(s).set_login_state(login_done);
  }
  void TearDown() override {
    for (uint32_t s = 0; s < session_count; ++s) {
      reset_session_state(s);
      // The pending lists are emptied in a step of their own beside the session reset, so entries
      // planted by one test cannot reach the next.
      pending_area_list(s).clear();
    }
    CoreDatabaseTest::TearDown();
  }
  // Plants the listener row directly, without an enter request: x, y, then the session as a 32-bit
  // number from byte 2.
  void add_area(uint8_t x, uint8_t y, uint32_t session) {
    uint8_t row[area_notif_record_size] = {x, y};
    put_i32le(row + 2, int32_t(session));
    ASSERT_EQ(db_insert(server_tables[table_area_notif], row, sizeof row), 0);
  }
  // (x * 256 + y, session) of every AREA_NOTIF row, in "area" order.
  pair_list areas() {
    pair_list out;
    uint8_t row[area_notif_record_size] = {};
    uint16_t mode = search_first;
    // Walks the index with one buffer that is both result and search key: after the first row,
    // each search asks for the next one greater than the row just read. Changing the buffer inside
    // the loop would make the walk skip or repeat rows.
    while (db_retrieve(server_tables[table_area_notif], row, sizeof row, mode, "area") == 0) {
      out.push_back({uint32_t(row[0]) * 256 + row[1], uint32_t(get_i32le(row + 2))});
      mode = search_greater;
    }
    return out;
  }
  pair_list domains() {
    pair_list out;
    uint8_t row[domain_notif_record_size] = {};
    uint16_t mode = search_first;
    while (db_retrieve(server_tables[table_domain_notif], row, sizeof row, mode, "domain") == 0) {
      out.push_back({get_u32le(row), uint32_t(get_i32le(row + 4))});
      mode = search_greater;
    }
    return out;
  }
  // The job is the type followed by two bytes per area, with no count, so the number of areas
  // follows from the job's length: the five bytes 1, 2, 9, 9, 3 are two areas and a leftover.
  int32_t leave_areas(uint32_t session, std::vector<uint8_t> pairs) {
    std::vector<uint8_t> job(4);
    put_u32le(job.data(), REQUEST_TYPE_LEAVE_AREAS);
    job.insert(job.end(), pairs.begin(), pairs.end());
    return test::dispatched_result(session, job);
  }
  int32_t domain_request(uint32_t type, uint32_t session, uint32_t domain) {
    uint8_t job[8];
    put_u32le(job, type);
    put_u32le(job + 4, domain);
    return test::dispatched_result(session, job, sizeof job);
  }
};

TEST_F(ListenerTest, LeaveAreasDeletesTheSessionsRowsAndPendingEntries) {
  add_area(1, 2, 4);
  add_area(1, 2, 5);
  add_area(3, 4, 4);
  auto& pending = pending_area_list(4);
  // Two entries for area (1,2) with different third bytes, so that the checks below can tell which
  // of them was removed.
  pending = {{1, 2, 9}, {7, 7}, {1, 2, 8}};
  EXPECT_EQ(leave_areas(4, {}), 0);  // no area
  EXPECT_EQ(areas().size(), 3u);
  // Areas (1,2) and (9,9) (not listened to); the odd last byte is ignored.
  EXPECT_EQ(leave_areas(4, {1, 2, 9, 9, 3}), 0);
  // 258 is 1 * 256 + 2 and 772 is 3 * 256 + 4: session 5 keeps its row for the same area, and
  // session 4 keeps the area it did not name.
  EXPECT_EQ(areas(), (pair_list{{258, 5}, {772, 4}}));
  // Only the first pending entry of the area went.
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0][0], 7);
  EXPECT_EQ(pending[1][2], 8);
  // Not logged in; more areas than a request may hold.
  EXPECT_EQ(leave_areas(9, {3, 4}), -1);
  // 4096 areas, 8192 bytes of pairs, are the most that is accepted; one more pair turns the result
  // into -1.
  EXPECT_EQ(leave_areas(4, std::vector<uint8_t>(2 * 4096, 3)), 0);
  EXPECT_EQ(leave_areas(4, std::vector<uint8_t>(2 * 4097, 3)), -1);
}

TEST_F(ListenerTest, EnterDomainTwiceKeepsOneRowAndSendsTwoEvents) {
  test::trace_capture trace;
  EXPECT_EQ(domain_request(REQUEST_TYPE_ENTER_DOMAIN, 5, 77), 0);
  EXPECT_EQ(domain_request(REQUEST_TYPE_ENTER_DOMAIN, 5, 77), 0);
  // The second enter adds no row but still sends its event, hence one pair here and two events
  // below.
  EXPECT_EQ(domains(), (pair_list{{77, 5}}));
  ASSERT_EQ(io.sent.size(), 2u);
  EXPECT_EQ(io.sent[0].channel, 6);
  EXPECT_EQ(io.sent[0].session, 5u);
  ASSERT_EQ(io.sent[0].job.size(), 251u);
  EXPECT_EQ(get_u32le(io.sent[0].job.data()), uint32_t(EVENT_TYPE_DOMAIN_ENTER_INFO_CHANGED));
  EXPECT_EQ(get_u32le(io.sent[0].job.data() + 4), 77u);
  EXPECT_NE(trace.text().find("info: enter domain id=77 rank=0 name="), std::string::npos);
  EXPECT_EQ(domain_request(REQUEST_TYPE_LEAVE_DOMAIN, 5, 77), 0);
  EXPECT_EQ(domain_request(REQUEST_TYPE_LEAVE_DOMAIN, 5, 77), 0);  // already gone
  EXPECT_TRUE(domains().empty());
  EXPECT_EQ(domain_request(REQUEST_TYPE_ENTER_DOMAIN, 9, 77), -1);
  EXPECT_EQ(domain_request(REQUEST_TYPE_LEAVE_DOMAIN, 9, 77), -1);
}

TEST_F(ListenerTest, ReleasedSessionLosesOnlyItsRowsAndStartEmptiesBoth) {
  for (uint32_t s : {4u, 5u, 6u}) {
    add_area(1, 1, s);
    add_area(2, 3, s);
    ASSERT_EQ(domain_request(REQUEST_TYPE_ENTER_DOMAIN, s, 10), 0);
    ASSERT_EQ(domain_request(REQUEST_TYPE_ENTER_DOMAIN, s, 20), 0);
  }
  // Session 5 lies between 4 and 6 in each area and domain, so a deletion that runs too far in
  // either direction would show up in the lists.
  forget_session_area_listeners(5);
  forget_session_domain_listeners(5);
  EXPECT_EQ(areas(), (pair_list{{257, 4}, {257, 6}, {515, 4}, {515, 6}}));
  EXPECT_EQ(domains(), (pair_list{{10, 4}, {10, 6}, {20, 4}, {20, 6}}));
  forget_session_area_listeners(6);  // the last session of the index
  EXPECT_EQ(areas(), (pair_list{{257, 4}, {515, 4}}));
  uint8_t lock[12] = {1, 0, 0, 0, 2};
  ASSERT_EQ(db_insert(server_tables[table_locked_meshes], lock, sizeof lock), 0);
  clear_area_listeners();
  clear_domain_listeners();
  clear_locked_meshes();
  EXPECT_TRUE(areas().empty());
  EXPECT_TRUE(domains().empty());
  // The planted lock row must be gone as well: a search for the first row of the table finds
  // nothing.
  EXPECT_EQ(db_retrieve(server_tables[table_locked_meshes], lock, sizeof lock, search_first, "id"),
            db_error_not_found);
}

}  // namespace
}  // namespace tavrin
