// Move jobs from the script to the world: the built-ins that build and
// submit them, the OBJECT_MOVE rows a submitted job becomes (checked
// against hand-computed due times), the queue behind finite and endless
// moves, stopping, and the world's executor placing the object where the
// job ends.
#include "script/machine/move_service.h"

#include <gtest/gtest.h>

#include "server/world/containers.h"
#include "server/world/object_moves.h"
#include "tests/script/machine/move_jobs_fixture.h"

namespace tavrin::script {
namespace {

using test::job_bytes;

// Due times count in units of 100 nanoseconds, so a millisecond is 10000 of them; a sum that mixes
// plain milliseconds with `now` would be off by that factor.
constexpr int64_t ms = 10000;

class MoveService : public test::MoveJobTest {
 public:
  // Submits for the script whose 64-bit id has the object id in its low half and 1 in its high
  // half; the finite-move test reads the same value back from the row. The job comes by value, so
  // the caller's bytes stay as built and can be compared afterwards.
  static int32_t submit(job_bytes job, std::string* error = nullptr) {
    std::string line;
    const int32_t rc = submit_move_job(uint64_t(id) | uint64_t(1) << 32, job.b, true, line);
    if (error) *error = line;
    return rc;
  }
  struct row_view {
    uint32_t kind;
    int64_t due;
    uint32_t queued;
  };
  // Keeps the order in which move_rows gives the rows, so the expected lists below have to name
  // them in that order too.
  static std::vector<row_view> rows() {
    std::vector<row_view> out;
    for (const std::vector<uint8_t>& r : move_rows())
      out.push_back({get_u32le(r.data() + object_move_kind), get_i64le(r.data() + object_move_due),
                     get_u32le(r.data() + object_move_queued)});
    return out;
  }
};

// GoogleTest needs this operator to compare the row vectors, and finds PrintTo by argument lookup;
// without PrintTo a mismatch would be shown as raw bytes.
bool operator==(const MoveService::row_view& a, const MoveService::row_view& b) {
  return a.kind == b.kind && a.due == b.due && a.queued == b.queued;
}
void PrintTo(const MoveService::row_view& r, std::ostream* os) {
  *os << "{kind " << r.kind << ", due " << r.due << ", queued " << r.queued << "}";
}

TEST_F(MoveService, TheBuiltinsThatBuildAJob) {
  server_transaction transaction;
  place_object(10, 10, 1000, 100, 2000);
  struct row {
    const char* body;
    const char* outcome;
    const char* error;
  };
  // The same empty job ends the run with E_BAD_SEQUENCE through end_move and with E_BAD_ARGUMENT
  // through end_move2. The last two rows belong together: a job_duration directly after a move_job
  // with a sync delay is refused as a duplicate wait, and a colour command between the two makes
  // it pass. A duration of 15 is refused and 16 is the least accepted.
  const row rows[] = {
      {"begin_move(); end_move();", "E_BAD_SEQUENCE", "error: at least 1 job required\n"},
      {"begin_move(); r = end_move2(); say(itos(r));", "E_BAD_ARGUMENT",
       "error: at least 1 job required\n"},
      {"begin_move(); begin_move();", "E_MISSING_END_MOVE", "error: begin_move() called twice\n"},
      {"move_job();", "E_BAD_SEQUENCE", "error: missing begin_job()\n"},
      {"end_move();", "E_BAD_SEQUENCE", "error: missing begin_job()\n"},
      {"begin_move(); move_job(false, true);", "E_BAD_SEQUENCE",
       "error: option sync only allowed for repeating\n"},
      {"begin_move(); move_job(true, false, 5);", "E_BAD_SEQUENCE",
       "error: option sync_delay only allowed if sync\n"},
      {"begin_move(); job_duration(16);", "E_BAD_SEQUENCE", "error: missing move_job()\n"},
      {"begin_move(); move_job(true); job_duration(15);", "E_BAD_SEQUENCE",
       "error: minimum duration is 16 msec\n"},
      {"begin_move(); move_job(); stop_move();", "E_BAD_SEQUENCE",
       "error: stop_move() not allowed between begin_job() and end_job()\n"},
      {"begin_move(); move_job(); job_duration(16); job_duration(16); end_move();", "E_BAD_SEQUENCE",
       "error: duplicate command wait_duration in job 1\n"},
      {"begin_move(); move_job(); job_duration(16); r = end_move2();", "E_BAD_ARGUMENT",
       "error: command wait_duration is not allowed at the end of non-repeating job 1\n"},
      {"begin_move(); move_job(true, true, 5); job_duration(16); end_move();", "E_BAD_SEQUENCE",
       "error: duplicate command wait_duration in job 1\n"},
      {"begin_move(); move_job(true, true, 5); set_mesh_color(1, 5); job_duration(16); end_move(); "
       "say(itos(nb_queued_moves()));",
       "SUCCESS | said 2", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.body);
    const script_run s = run(r.body);
    EXPECT_EQ(s.outcome, r.outcome);
    EXPECT_EQ(s.error, r.error);
    // Clears the queue between cases, since the last script leaves a repeating move behind that a
    // case added after it would otherwise count.
    remove_object_moves(false, id);
  }
}

TEST_F(MoveService, ASecondJobFollowsASeparatorAndTheFirstDoesNot) {
  server_transaction transaction;
  place_object(10, 10, 1000, 100, 2000);
  // There is no end_move, so the job stays open and its bytes can be compared as they stand,
  // separator included, with those the helper builds for two jobs.
  const script_run s = run("begin_move(); move_job(true, true, -3); job_duration(20); move_job();");
  job_bytes expected = job_bytes().job(true, true, -3).wait(20).job();
  EXPECT_EQ(s.open_job, expected.b);
}

TEST_F(MoveService, AWornObjectMovesNothing) {
  server_transaction transaction;
  struct row {
    const char* body;
    const char* outcome;
    const char* error;
  };
  // The commands are refused with a line about the worn object, while the two queries answer zero
  // and let the run succeed. A lone begin_move still ends as E_MISSING_END_MOVE, so outcome and
  // error line tell different things there.
  const row rows[] = {
      {"begin_move();", "E_MISSING_END_MOVE", "error: not allowed for worn object\n"},
      {"move_job();", "E_BAD_SEQUENCE", "error: not allowed for worn object\n"},
      {"r = end_move2();", "E_BAD_ARGUMENT", "error: not allowed for worn object\n"},
      {"stop_move();", "E_BAD_SEQUENCE", "error: not allowed for worn object\n"},
      {"say(ftos(rest_move_duration())); say(itos(nb_queued_moves()));", "SUCCESS | said 0.00000 | said 0", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.body);
    // This id, with its top bit set, is what makes the run one of a worn object; no object is
    // placed for it.
    const script_run s = run(r.body, 0x80000105u);
    EXPECT_EQ(s.outcome, r.outcome);
    EXPECT_EQ(s.error, r.error);
  }
}

TEST_F(MoveService, AFiniteMoveIntoTheNextAreaBecomesFourRows) {
  server_transaction transaction;
  place_object(10, 10, 60000, 100, 2000);
  // 62 bytes: sent in 400 ms, so the clients start at now + 400 ms and the
  // job lasts 40 s; the path enters area 11 at 22.5 s.
  job_bytes job = job_bytes().job().wait(40000).position(11, 5000, 10, 2000, 100);
  ASSERT_EQ(submit(job), 0);
  const int64_t start = now + 400 * ms;
  // The attach row is due at once. The step is due 300 ms before the clients reach area 11, the
  // placement 10 s before the 40 s job ends, and the end row 5 s after that end.
  const std::vector<row_view> expected = {
      {move_kind_attach, now, 1},
      {move_kind_step, start + 22500 * ms - 300 * ms, 1},
      {move_kind_placement, start + 30000 * ms, 1},
      {move_kind_end, start + 40000 * ms + 5000 * ms, 1},
  };
  EXPECT_EQ(rows(), expected);
  const std::vector<std::vector<uint8_t>> r = move_rows();
  ASSERT_EQ(r.size(), 4u);
  const uint8_t* first = r[0].data();
  EXPECT_EQ(get_i64le(first + object_move_start), start);
  EXPECT_EQ(get_i64le(first + object_move_stop_time), start + 30000 * ms);
  EXPECT_EQ(get_i64le(first + object_move_end_time), start + 40000 * ms);
  EXPECT_EQ(get_u32le(first + object_move_max_duration), 40000u);
  EXPECT_EQ(get_u64le(first + object_move_script), uint64_t(id) | uint64_t(1) << 32);
  EXPECT_EQ(get_u16le(first + object_move_property_masks), 0xFFFE);  // the position only
  EXPECT_EQ(get_u16le(first + object_move_property_masks + 2), 0xFFFF);
  // The attach row also holds the place where the job ends: area 11 and 5000 mm along x.
  EXPECT_EQ(first[object_move_area], 11);
  EXPECT_EQ(get_u16le(first + object_move_placement), 5000);
  const uint8_t* step = r[1].data();
  EXPECT_EQ(get_u32le(step + object_move_step_time), 22500u);
  // The move covers 65536 + 5000 - 60000 = 10536 mm in 40 s. After 22.5 s it has done 5926 mm and
  // stands at 65926, which is 390 mm into area 11. Each word has the area in its high half and the
  // millimetres in its low half; the height has no area.
  EXPECT_EQ(get_u32le(step + object_move_step_position), 11u << 16 | 390);
  EXPECT_EQ(get_u32le(step + object_move_step_position + 4), 10u << 16 | 2000);
  EXPECT_EQ(get_u32le(step + object_move_step_position + 8), 100u);

  // The stored job carries its start and stop times.
  const std::vector<uint8_t> stored =
      retrieve_container(move_container_kind, first + object_move_container, 0);
  ASSERT_EQ(stored.size(), job.b.size());
  EXPECT_EQ(get_i64le(stored.data() + move_job_header_start), start);
  // The stop time in the job's header is the full 40 s, unlike the row's stop time above, which is
  // 30 s.
  EXPECT_EQ(get_i64le(stored.data() + move_job_header_stop), start + 40000 * ms);

  // The world plays the rows: the object ends where the job leaves it.
  test::fake_filetime = uint64_t(start + 46000 * ms);
  // The clock stands at 46 s, one second past the end row's due time of 45 s, so one call plays
  // the four rows and leaves the queue empty.
  run_due_object_moves();
  EXPECT_TRUE(move_rows().empty());
  const std::vector<uint8_t> object = object_row();
  EXPECT_EQ(object[object_x], 11);
  EXPECT_EQ(object[object_y], 10);
  EXPECT_EQ(get_u16le(object.data() + object_x_mm), 5000);
  EXPECT_EQ(get_u16le(object.data() + object_y_mm), 2000);
  EXPECT_EQ(get_u16le(object.data() + object_z_mm), 100);
}

TEST_F(MoveService, ARepeatingMoveIsEndlessAndTheNextOneCutsIt) {
  server_transaction transaction;
  place_object(10, 10, 1000, 100, 2000);
  ASSERT_EQ(submit(job_bytes().job(true).colour(1).wait(1000)), 0);  // 54 bytes: 400 ms
  const int64_t start = now + 400 * ms;
  // An endless move has no end row, and its placement gets the `endless` due time until another
  // move cuts it.
  EXPECT_EQ(rows(), (std::vector<row_view>{{move_kind_attach, now, 1}, {move_kind_placement, endless, 1}}));
  // An endless move reports a fixed 86400 seconds, one day, and counts as two queued moves even
  // when it is alone.
  EXPECT_EQ(remaining_move_seconds(id), 86400.0f);
  EXPECT_EQ(queued_move_count(id), 2u);

  // The next move starts one period on and the endless row ends 400 ms
  // before it.
  ASSERT_EQ(submit(job_bytes().job().colour(1, 3)), 0);
  // Counted from now, the first move starts at 400 ms and its period ends at 1400 ms. The next job
  // takes 400 ms to send, so the cut falls at 1000 ms and the next start at 1400 ms plus one tick.
  const int64_t cut = start + 1000 * ms - 400 * ms;
  const int64_t next_start = cut + 1 + 400 * ms;
  // The second job lasts no time, so its placement is due two ticks after its attach and its end
  // row 5 s after its start. The due times still rise strictly from row to row.
  const std::vector<row_view> expected = {
      {move_kind_attach, now, 1},
      {move_kind_placement, cut, 1},
      {move_kind_attach, cut + 1, 2},
      {move_kind_placement, cut + 3, 2},
      {move_kind_end, next_start + 5000 * ms, 2},
  };
  EXPECT_EQ(rows(), expected);
  EXPECT_EQ(queued_move_count(id), 3u);
  // The rest is the time until the second move starts, 1.4 s, because that job has no length of
  // its own; 1e-7 turns 100-nanosecond units into seconds.
  EXPECT_FLOAT_EQ(remaining_move_seconds(id), float(double(next_start - now) * 1e-7));
}

TEST_F(MoveService, AMoveAfterAFiniteOneStartsWhenItEnds) {
  server_transaction transaction;
  place_object(10, 10, 1000, 100, 2000);
  // 70 bytes: sent in 401 ms.
  ASSERT_EQ(submit(job_bytes().job().rotation(1).wait(20000).rotation(2)), 0);
  const int64_t start = now + 401 * ms;
  ASSERT_EQ(submit(job_bytes().job().colour(1)), 0);
  // The placement comes 10 s before the end of the 20 s job, as it does for the 40 s job above.
  const int64_t stop = start + 10000 * ms;
  // The second move attaches one tick after the first one's placement, although it starts when the
  // first ends at 20 s. The first move has no end row any more; the second one's closes the queue,
  // 5 s after that moment.
  const std::vector<row_view> expected = {
      {move_kind_attach, now, 1},
      {move_kind_placement, stop, 1},
      {move_kind_attach, stop + 1, 2},
      {move_kind_placement, stop + 3, 2},
      {move_kind_end, start + 20000 * ms + 5000 * ms, 2},
  };
  EXPECT_EQ(rows(), expected);
}

TEST_F(MoveService, AtMost128MovesWait) {
  server_transaction transaction;
  place_object(10, 10, 1000, 100, 2000);
  // One row with queue number 128 is enough to reach the limit, so the number in the row decides
  // and not how many rows there are.
  put_move_row(move_kind_end, now + 1000 * ms, 128);
  std::string error;
  EXPECT_EQ(submit(job_bytes().job().colour(1), &error), -99);
  EXPECT_EQ(error, "error: too many pending moves\n");
  EXPECT_EQ(move_rows().size(), 1u);
  remove_object_moves(false, id);
  // With 127 as the highest queue number there is still room for one more move.
  put_move_row(move_kind_end, now + 1000 * ms, 127);
  EXPECT_EQ(submit(job_bytes().job().colour(1)), 0);
}

TEST_F(MoveService, AMoveIntoAnAreaWithoutRightsQueuesNothing) {
  server_transaction transaction;
  place_object(10, 10, 60000, 100, 2000);
  // The area row names domain 9, in which the test gives the object's owner no rank. The
  // finite-move test makes the same crossing without this row and is accepted.
  put_area(11, 10, 1, 9, 0, 100000);
  std::string error;
  EXPECT_EQ(submit(job_bytes().job().wait(1000).position(11, 5000, 10, 2000, 100), &error), -1);
  EXPECT_EQ(error, "error: no rezz rights on area 11,10\n");
  EXPECT_TRUE(move_rows().empty());
}

TEST_F(MoveService, EndMove2GivesTheScriptTheRefusalOfAnArea) {
  server_transaction transaction;
  place_object(10, 10, 60000, 100, 2000);
  put_area(11, 10, 1, 9, 0, 100000);
  // A world coordinate has the area in its top byte and the millimetres from bit 8 up, hence the
  // shifts by 24 and 8. The refusal comes back as the value -1 and the script runs on, unlike the
  // malformed jobs above, which end the run.
  const script_run s = run(
      "p.x = (11 << 24) + (5000 << 8); p.y = (10 << 24) + (2000 << 8); p.z = 100 << 8; "
      "begin_move(); move_job(); job_duration(1000); r = set_object_world_position(5, p); "
      "say(itos(end_move2())); say(itos(nb_queued_moves()));");
  EXPECT_EQ(s.outcome, "SUCCESS | said -1 | said 0");
  EXPECT_EQ(s.error, "error: no rezz rights on area 11,10\n");
  EXPECT_TRUE(move_rows().empty());
  EXPECT_TRUE(s.open_job.empty());  // released whatever the outcome
}

TEST_F(MoveService, StopMoveLeavesTheObjectWhereItsMovesBroughtIt) {
  server_transaction transaction;
  place_object(10, 10, 1000, 100, 2000);
  ASSERT_EQ(submit(job_bytes().job(true).rotation(9).wait(1000)), 0);
  // Property 1 is the rotation and 0 the position; the job turns the object without moving it.
  EXPECT_TRUE(is_object_property_animated(id, 1));
  EXPECT_FALSE(is_object_property_animated(id, 0));
  const script_run s = run("stop_move(); say(itos(nb_queued_moves())); say(ftos(rest_move_duration()));");
  EXPECT_EQ(s.outcome, "SUCCESS | said 0 | said 0.00000");
  EXPECT_TRUE(move_rows().empty());
  // The rotation stands before the wait in the job, and stopping writes it into the object's row
  // although the test's clock has not moved.
  EXPECT_EQ(object_row()[object_rotation], 9);
  EXPECT_EQ(object_row()[object_move_signature], 0);
}

TEST_F(MoveService, TheMasksMarkWhatAJobAnimates) {
  // Entry 0 is for the object itself and entry n for mesh n. The masks start as all ones and an
  // animated property clears its bit.
  uint16_t masks[33];
  compute_move_property_masks(job_bytes().job().colour(3).wait(20).position(1, 1, 1, 1, 1).job().rotation(1).b,
                              masks);
  // Both jobs count: the position clears bit 0 and the rotation of the second job bit 1, which
  // gives 0xFFFC. The colour of mesh 3 clears bit 3 of its own entry, which gives 0xFFF7, and mesh
  // 1 stays untouched.
  EXPECT_EQ(masks[0], 0xFFFC);
  EXPECT_EQ(masks[3], 0xFFF7);
  EXPECT_EQ(masks[1], 0xFFFF);
}

}  // namespace
}  // namespace tavrin::script
