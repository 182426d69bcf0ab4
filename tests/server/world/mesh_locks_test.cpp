/*
 * Drives lock and unlock requests for the numbered parts of an object, and checks both the jobs
 * sent back and the rows left in the lock table. The first test runs its steps in sequence on one
 * database: a step's expected rows include what earlier steps left behind, so a step cannot be
 * moved or dropped without recomputing those after it. The second test checks the trace text for
 * an unknown and a deleted object.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "foundation/bytes.h"
#include "tests/server/core/trace_capture.h"
#include "tests/server/world/object_meshes_fixture.h"

namespace tavrin::test {
namespace {

using lock_row = std::tuple<uint32_t, uint32_t, uint32_t>;  // object, mesh number, session

std::vector<lock_row> lock_rows() {
  std::vector<lock_row> out;
  uint8_t row[locked_mesh_size] = {};
  uint16_t mode = search_first;
  // The buffer is both result and search key: the row just read tells search_greater where to go
  // on, so it must stay untouched between calls.
  while (find_row(server_tables[table_locked_meshes], row, sizeof row, mode, "id")) {
    out.push_back({get_u32le(row + locked_mesh_object), get_u32le(row + locked_mesh_number),
                   get_u32le(row + locked_mesh_session)});
    mode = search_greater;
  }
  return out;
}

struct lock_step {
  const char* name;
  uint32_t session;
  std::vector<uint8_t> job;
  std::vector<std::vector<uint8_t>> sent;  // the jobs sent to the session
  std::vector<lock_row> rows;              // every lock row after the step
};

// Thirteen bytes: type, object, one byte of mesh number, then the result at the unaligned offset
// 9. The steps expect result 0 for a lock taken and 7 for one already held.
std::vector<uint8_t> locked_event(uint32_t object, uint8_t mesh_nr, uint32_t result) {
  std::vector<uint8_t> event(13, 0);
  put_u32le(event.data(), EVENT_TYPE_MESH_LOCKED);
  put_u32le(event.data() + 4, object);
  event[8] = mesh_nr;
  put_u32le(event.data() + 9, result);
  return event;
}
// Twelve bytes: the event type, the type of the refused request, and the code. The steps expect 2
// for a missing right, 4 for an unknown object and 5 for a deleted one.
std::vector<uint8_t> error_event(uint32_t code) {
  std::vector<uint8_t> event(12, 0);
  put_u32le(event.data(), EVENT_TYPE_OBJECT_ERROR);
  put_u32le(event.data() + 4, REQUEST_TYPE_LOCK_MESH);
  put_u32le(event.data() + 8, code);
  return event;
}

using T = ObjectMeshesTest;

TEST_F(ObjectMeshesTest, LocksAreTakenOnceAndDroppedOnlyByTheirHolder) {
  store_mesh(1);
  plant_object({{1, false}, {1, false}, {1, false}});
  // Object 79 is stored as deleted while 78 is never stored, so the two refusals can be told
  // apart.
  put_object(object_record(area, 6, 79, false));
  log_in(5, stranger);
  constexpr uint32_t lock = REQUEST_TYPE_LOCK_MESH, unlock = REQUEST_TYPE_UNLOCK_MESH;
  const std::vector<lock_step> steps = {
      {"the first lock is taken", user, T::lock_job(lock, 2), {locked_event(id, 2, 0)}, {{id, 2, user}}},
      {"another session finds it held", other, T::lock_job(lock, 2), {locked_event(id, 2, 7)},
       {{id, 2, user}}},
      {"so does its holder", user, T::lock_job(lock, 2), {locked_event(id, 2, 7)}, {{id, 2, user}}},
      {"the number is not compared with the count", other, T::lock_job(lock, 40),
       {locked_event(id, 40, 0)}, {{id, 2, user}, {id, 40, other}}},
      {"no such object", user, T::lock_job(lock, 0, 78), {error_event(4)},
       {{id, 2, user}, {id, 40, other}}},
      {"a deleted object", user, T::lock_job(lock, 0, 79), {error_event(5)},
       {{id, 2, user}, {id, 40, other}}},
      {"a user without the right", 5, T::lock_job(lock, 0), {error_event(2)},
       {{id, 2, user}, {id, 40, other}}},
      {"only the holder unlocks", other, T::lock_job(unlock, 2), {}, {{id, 2, user}, {id, 40, other}}},
      {"the holder unlocks", user, T::lock_job(unlock, 2), {}, {{id, 40, other}}},
      {"a missing lock unlocks quietly", user, T::lock_job(unlock, 2), {}, {{id, 40, other}}},
      {"the part is free again", other, T::lock_job(lock, 2), {locked_event(id, 2, 0)},
       {{id, 2, other}, {id, 40, other}}},
  };
  for (const lock_step& s : steps) {
    SCOPED_TRACE(s.name);
    // Answers of the previous step must go first, or a step that expects silence, such as an
    // unlock, would compare against them.
    io.sent.clear();
    EXPECT_EQ(send(s.session, s.job), 0);
    std::vector<std::vector<uint8_t>> sent;
    for (const sent_job& j : io.sent) {
      EXPECT_EQ(j.session, s.session);
      EXPECT_EQ(j.channel, 6);
      sent.push_back(j.job);
    }
    EXPECT_EQ(sent, s.sent);
    EXPECT_EQ(lock_rows(), s.rows);
  }
  EXPECT_NE(session_of(user).u32(session_activity_mask) & (1u << 25), 0u);
  EXPECT_EQ(send(40, T::lock_job(lock, 0)), -1);  // a session that is gone
}

TEST_F(ObjectMeshesTest, LockTracesNameTheObject) {
  put_object(object_record(area, 6, 79, false));
  trace_capture trace;
  send(user, lock_job(REQUEST_TYPE_LOCK_MESH, 0, 78));
  send(user, lock_job(REQUEST_TYPE_LOCK_MESH, 0, 79));
  EXPECT_NE(trace.text().find("warning: treat_request_lock_mesh() : object 78 was not found\r\n"),
            std::string::npos);
  EXPECT_NE(trace.text().find("warning: treat_request_lock_mesh() : object 79 was deleted\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace tavrin::test
