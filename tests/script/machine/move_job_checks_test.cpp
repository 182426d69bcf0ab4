// The check of a move job before it is queued: the refusals of the jobs'
// rules, damaged jobs from a stored suspension, and the areas the path
// enters with the owner's rights and the areas' room.
#include "script/machine/move_job_checks.h"

#include <gtest/gtest.h>

#include <random>

#include "script/machine/move_service.h"
#include "tests/script/machine/move_jobs_fixture.h"

namespace tavrin::script {
namespace {

using test::job_bytes;

// Checks what validate_move_job() reports for jobs built byte by byte: the status, the error line,
// the summary, the object's state afterwards and the areas entered. A test places object 5 first,
// because check() loads that object's stored state and hands it to the validator, which updates it
// in place. Some tests compare exact outcomes for hand-written jobs, while others sweep cut,
// malformed and random ones. The property masks are compared with those
// compute_move_property_masks() derives from the same bytes.
class MoveJobChecks : public test::MoveJobTest {
 public:
  struct checked {
    int32_t status = 0;
    std::string error;
    move_summary summary;
    move_state state{};
    std::vector<move_area_entry> areas;
  };
  static checked check(const job_bytes& job, bool rights = true) {
    checked c;
    EXPECT_TRUE(load_move_state(id, c.state));
    c.status = validate_move_job(job.b, {id, rights}, c.summary, c.state, c.areas, c.error);
    return c;
  }
};

TEST_F(MoveJobChecks, TheRulesOfAJob) {
  server_transaction transaction;
  place_object(10, 10, 1000, 100, 2000);
  struct row {
    const char* what;
    job_bytes job;
    int32_t status;
    const char* error;
  };
  // Duplicates are judged between waits, so a wait in between makes the same colour legal. In a
  // repeating job the end runs into the start of the next pass: commands after the last wait share
  // a moment with those before the first, and a closing wait meets an opening one. A sync_delay
  // may equal the duration in either direction, so 40 and -40 pass for a wait of 40 and 41 does
  // not.
  const row rows[] = {
      {"no job", job_bytes(), -99, "error: at least 1 job required\n"},
      {"an empty job", job_bytes().job(), 0, ""},
      {"two waits in a row", job_bytes().job().colour(1).wait(20).wait(20).colour(1), -99,
       "error: duplicate command wait_duration in job 1\n"},
      {"a finite job ending with a wait", job_bytes().job().colour(1).wait(20), -99,
       "error: command wait_duration is not allowed at the end of non-repeating job 1\n"},
      {"the same colour twice before a wait", job_bytes().job().colour(3).colour(3), -99,
       "error: duplicate MOVE_ACTION_MESH_COLOR for mesh 3 in job 1\n"},
      {"the same colour before and after a wait", job_bytes().job().colour(3).wait(20).colour(3), 0, ""},
      {"a rotation twice in job 2",
       job_bytes().job().colour(1).job().rotation(1).rotation(2), -99,
       "error: duplicate MOVE_ACTION_OBJECT_ROTATION in job 2\n"},
      {"a repeating job setting the position after its last wait and before its first",
       job_bytes().job(true).position(10, 3000, 10, 2000, 100).wait(20).position(10, 4000, 10, 2000, 100),
       -99, "error: duplicate MOVE_ACTION_OBJECT_POSITION in job 1\n"},
      {"a repeating job beginning and ending with a wait",
       job_bytes().job(true).wait(20).colour(1).wait(20), -99,
       "error: duplicate command wait_duration in job 1\n"},
      {"a position in job 2", job_bytes().job().colour(1).job().position(10, 3000, 10, 2000, 100),
       -99, "error: set_object_world_position() is only allowed in first job\n"},
      {"a repeating job without a wait", job_bytes().job(true).colour(1), -99,
       "error: at least one command wait duration expected\n"},
      {"sync_delay equal to the duration", job_bytes().job(true, true, 40).colour(1).wait(40), 0, ""},
      {"sync_delay equal to minus the duration", job_bytes().job(true, true, -40).colour(1).wait(40), 0, ""},
      {"sync_delay past the duration", job_bytes().job(true, true, 41).colour(1).wait(40), -99,
       "error: sync_delay out of job duration range\n"},
      {"a second job after a repeating one", job_bytes().job(true).colour(1).wait(20).job().colour(2), 0, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const checked c = check(r.job);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.error, r.error);
  }
}

TEST_F(MoveJobChecks, TheSummaryAndTheStateAfterTheJobs) {
  server_transaction transaction;
  place_object(10, 10, 1000, 100, 2000);
  // Job 1 repeats: its first pass applies both colours, the second pass
  // applies only what comes before its first wait (colour 5 again).
  const checked c = check(job_bytes()
                              .job(true, true, -10)
                              .colour(1, 5)
                              .wait(30)
                              .colour(1, 6)
                              .wait(20)
                              .job()
                              .rotation(3)
                              .wait(70)
                              .colour(2, 1));
  // Stops here on a refusal, since the values below are those of an accepted job.
  ASSERT_EQ(c.status, 0) << c.error;
  EXPECT_TRUE(c.summary.any_repeating);
  EXPECT_TRUE(c.summary.sync);
  EXPECT_EQ(c.summary.first_duration, 50u);
  // The delay of -10 is brought into the job's duration of 30 + 20: -10 + 50 = 40.
  EXPECT_EQ(c.summary.sync_offset, 40u);
  // Job 2 waits 70 against 50 for job 1; the durations are compared, not added up.
  EXPECT_EQ(c.summary.max_duration, 70u);
  EXPECT_EQ(c.state[move_state_meshes + state_mesh_colour], 5);
  EXPECT_EQ(c.state[move_state_rotation], 3);
}

TEST_F(MoveJobChecks, DamagedJobsAreRefused) {
  server_transaction transaction;
  place_object(10, 10, 1000, 100, 2000);
  job_bytes whole = job_bytes().job().colour(1).wait(20).colour(2);
  std::vector<job_bytes> damaged;
  // The job is 62 bytes: a header of 32, a job head of 6 and three commands of 8. The cuts leave
  // 61 down to 33 bytes, so the header always stays complete.
  for (size_t cut = 1; cut < whole.b.size() - 32; ++cut) {
    job_bytes j = whole;
    j.b.resize(whole.b.size() - cut);
    const size_t n = j.b.size();
    // At 38, 46 and 54 bytes the cut falls between commands, so nothing is torn. The 54-byte job
    // would break the rule about a closing wait, but that is not damage.
    if (n != 32 + 6 && n != 32 + 6 + 8 && n != 32 + 6 + 16) damaged.push_back(j);  // whole jobs
  }
  damaged.push_back(job_bytes().job().colour(0));
  damaged.push_back(job_bytes().job().colour(33));
  job_bytes unknown = job_bytes().job();
  // The codes walked in these tests end at 14, so 15 is the first unknown one.
  unknown.u32(15);
  damaged.push_back(unknown);
  job_bytes old_version = job_bytes().job();
  put_u32le(old_version.b.data(), 1);
  damaged.push_back(old_version);
  damaged.push_back(job_bytes().job().wait(15).colour(1));
  damaged.push_back(job_bytes().job().wait(-100).colour(1));
  std::mt19937 random(17);
  for (int n = 0; n < 200; ++n) {
    job_bytes j = job_bytes().job();
    for (int k = 0; k < 40; ++k) j.b.push_back(uint8_t(random()));
    // Overwrites the first command code, which lies at 38, after the header of 32 and the job head
    // of 6, with a value from 5 to 104.
    put_u32le(j.b.data() + 38, 5 + uint32_t(random() % 100));  // a code that says nothing whole
    damaged.push_back(j);
  }
  for (const job_bytes& j : damaged) {
    const checked c = check(j);
    // Accepted jobs are skipped here without a failure, so this loop alone would not notice a
    // damaged job being let through. The exact checks below it pin down the cases that must be
    // refused.
    if (c.status == 0) continue;  // random bytes that happen to be a whole job
    EXPECT_EQ(c.status, -99);
    EXPECT_EQ(c.error.rfind("error: ", 0), 0u);
  }
  // The first eight entries are the cuts by 1 to 7 and by 9 bytes, the cut by 8 having been left
  // out as whole. All of them end inside a command.
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(check(damaged[i]).error, "error: damaged move job\n") << i;
  EXPECT_EQ(check(job_bytes().job().colour(0)).error, "error: damaged move job\n");
  EXPECT_EQ(check(job_bytes().job().colour(33)).error, "error: damaged move job\n");
  EXPECT_EQ(check(unknown).error, "error: damaged move job\n");
}

// Every code is walked with its own payload size and property: a job
// ending with the command whole is not damaged and clears the code's mask
// bit, one byte short or one byte over it is damaged, and so is a mesh
// number outside 1..32.
TEST_F(MoveJobChecks, EveryCodeIsWalkedWithItsPayloadSize) {
  server_transaction transaction;
  place_object(10, 10, 1000, 100, 2000);
  const struct {
    uint32_t code;
    uint32_t size;
    bool mesh;
  } codes[] = {{1, 4, false},  {2, 7, true},  {3, 9, true},   {4, 2, true},  {5, 4, true},
               {6, 2, true},   {7, 7, true},  {8, 10, true},  {9, 12, false}, {10, 8, false},
               {11, 8, true},  {12, 4, true}, {13, 2, true},  {14, 17, true}};
  for (const auto& k : codes) {
    SCOPED_TRACE(k.code);
    job_bytes whole = job_bytes().job();
    whole.u32(k.code);
    // Offset of the first payload byte, taken after the code has been written; for mesh commands
    // that byte is the mesh number.
    const size_t payload = whole.b.size();
    whole.b.resize(payload + k.size, 0);
    if (k.mesh) whole.b[payload] = 32;
    if (k.code == move_wait) put_u32le(whole.b.data() + payload, 20);
    if (k.code == move_object_position) {
      // The high 16 bits are the area and the low 16 the millimetres within it, so this stays in
      // the area where the object was placed.
      put_u32le(whole.b.data() + payload, 10u << 16 | 3000);
      put_u32le(whole.b.data() + payload + 4, 10u << 16 | 2000);
    }
    EXPECT_TRUE(move_job_is_whole(whole.b));
    const checked c = check(whole);
    // Compares the text and not the status, because a whole job may still break a rule: code 1
    // alone is a wait at the end of a job that does not repeat.
    EXPECT_NE(c.error, "error: damaged move job\n");
    uint16_t masks[move_mask_count];
    compute_move_property_masks(whole.b, masks);
    // Runs for refused jobs too, so the masks have to be filled in even when the status is not 0.
    for (uint32_t i = 0; i < move_mask_count; ++i) EXPECT_EQ(c.summary.property_masks[i], masks[i]) << i;
    // One byte less tears the payload. One byte more is the start of a next command whose
    // four-byte code is incomplete.
    job_bytes short_one = whole, long_one = whole;
    short_one.b.pop_back();
    long_one.b.push_back(0);
    EXPECT_EQ(check(short_one).error, "error: damaged move job\n");
    EXPECT_EQ(check(long_one).error, "error: damaged move job\n");
    if (!k.mesh) continue;
    for (const uint8_t mesh : {0, 33}) {
      job_bytes wrong_mesh = whole;
      wrong_mesh.b[payload] = mesh;
      EXPECT_EQ(check(wrong_mesh).error, "error: damaged move job\n") << int(mesh);
    }
  }
}

// The structure is checked on the same walk as the rules: damage after a
// broken rule is still reported as damage.
TEST_F(MoveJobChecks, DamageAfterABrokenRuleIsReportedAsDamage) {
  server_transaction transaction;
  place_object(10, 10, 1000, 100, 2000);
  job_bytes unknown_code = job_bytes().job().colour(3).colour(3);
  unknown_code.u32(15);
  job_bytes cut_head = job_bytes().job(true, true, 41).colour(1).wait(40);
  // Code 0 ends a job and announces the next one, whose head takes 6 bytes; the single byte pushed
  // afterwards leaves it torn.
  cut_head.u32(0);
  cut_head.b.push_back(1);
  job_bytes cut_payload = job_bytes().job().colour(1).job().position(10, 3000, 10, 2000, 100).colour(2);
  cut_payload.b.pop_back();
  const struct {
    const char* what;
    job_bytes job;
  } rows[] = {
      {"a duplicate colour, then an unknown code", unknown_code},
      {"a sync_delay out of range, then a cut head", cut_head},
      {"a position in job 2, then a cut payload", cut_payload},
      {"a wait at the end of job 1, then mesh 33 in job 2",
       job_bytes().job().colour(1).wait(20).job().colour(33)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // Each job breaks a rule before its damage, so a walk that returned at the first broken rule
    // would report the wrong line here.
    const checked c = check(r.job);
    EXPECT_EQ(c.status, -99);
    EXPECT_EQ(c.error, "error: damaged move job\n");
  }
}

TEST_F(MoveJobChecks, TheSummaryHoldsTheMasksOfTheJobBytes) {
  server_transaction transaction;
  place_object(10, 10, 1000, 100, 2000);
  // The cases cover an empty job, a property that appears in several jobs, an empty job between
  // two others, and mesh 32, the highest number allowed.
  const job_bytes jobs[] = {
      job_bytes().job(),
      job_bytes().job().colour(3).wait(20).position(10, 3000, 10, 2000, 100).job().rotation(1),
      job_bytes().job(true).colour(1).colour(32).wait(20).colour(2).job().colour(17).rotation(4),
      job_bytes().job().wait(20).colour(2).job().job().colour(2),
  };
  for (size_t n = 0; n < std::size(jobs); ++n) {
    const checked c = check(jobs[n]);
    ASSERT_EQ(c.status, 0) << n << ": " << c.error;
    uint16_t expected[move_mask_count];
    compute_move_property_masks(jobs[n].b, expected);
    for (uint32_t i = 0; i < move_mask_count; ++i) EXPECT_EQ(c.summary.property_masks[i], expected[i]) << n << " " << i;
  }
}

TEST_F(MoveJobChecks, TheAreasOfThePath) {
  server_transaction transaction;
  struct row {
    const char* what;
    uint8_t from_x;
    uint16_t from_mm;
    job_bytes job;
    std::vector<std::pair<uint32_t, uint8_t>> entries;  // time, area x
  };
  // The move spreads over the wait before it and is halved until a step is under a metre; an entry
  // gets the time of the first step in the new area. From 10:60000 to 11:5000 is 10536 mm, so 16
  // steps of 658 mm. The border at 5536 mm is passed in step 9, and 40000 * 9 / 16 = 22500. The
  // 136708 mm to area 13 takes 256 steps, and step 11 gives 42.
  const row rows[] = {
      {"a 10 m step inside an area records nothing", 10, 1000,
       job_bytes().job().wait(1000).position(10, 11000, 10, 2000, 100), {{0, 10}}},
      {"over the world's edge the short way", 255, 65000,
       job_bytes().job().wait(1000).position(0, 500, 10, 2000, 100), {{0, 255}, {1000, 0}}},
      {"back over the edge", 0, 500,
       job_bytes().job().wait(1000).position(255, 65000, 10, 2000, 100), {{0, 0}, {500, 255}}},
      {"into the next area, located within a metre", 10, 60000,
       job_bytes().job().wait(40000).position(11, 5000, 10, 2000, 100), {{0, 10}, {22500, 11}}},
      {"three areas on", 10, 60000,
       job_bytes().job().wait(1000).position(13, 100, 10, 2000, 100),
       {{0, 10}, {42, 11}, {523, 12}, {1000, 13}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    place_object(r.from_x, 10, r.from_mm, 100, 2000);
    const checked c = check(r.job);
    ASSERT_EQ(c.status, 0) << c.error;
    std::vector<std::pair<uint32_t, uint8_t>> entries;
    // The upper bits of a coordinate hold the area; an area is 65536 mm wide, so its millimetres
    // fill the lower 16.
    for (const move_area_entry& e : c.areas) entries.push_back({e.time, uint8_t(e.position.x >> 16)});
    EXPECT_EQ(entries, r.entries);
    // Removes the object so that the next row can place it again under the same id at another
    // start.
    delete_row(server_tables[table_object4], object_row().data(), object_row_size, "id");
  }
}

TEST_F(MoveJobChecks, TheOwnersRightsAndTheAreasRoom) {
  server_transaction transaction;
  place_object(10, 10, 60000, 100, 2000, 2000);
  const job_bytes into_11 = job_bytes().job().wait(1000).position(11, 5000, 10, 2000, 100);
  put_area(11, 10, 1, 9, 0, 100000);
  checked c = check(into_11);
  // Refusals over rights or room give -1, apart from the -99 of broken rules and damage.
  EXPECT_EQ(c.status, -1);
  EXPECT_EQ(c.error, "error: no rezz rights on area 11,10\n");
  EXPECT_EQ(check(into_11, false).status, 0);  // a stop move does not ask
  put_member(9, owner, 1);
  EXPECT_EQ(check(into_11).status, 0);
  // 99500 plus the object's weight of 2000 goes past the area's limit, so the move is refused
  // although the owner now has the right to enter.
  put_area(11, 10, 1, 9, 99500, 100000);
  c = check(into_11);
  EXPECT_EQ(c.status, -1);
  EXPECT_EQ(c.error, "error: move: area 11,10 is FULL\n");
  put_area(11, 10, 1, 9, 99000, 100000);  // 99000 + 2000 = the ceiling
  EXPECT_EQ(check(into_11).status, 0);
}

// Random jobs over the rules that the walk's clocks and seen flags decide:
// waits (too short, doubled, at the end), repeated properties, positions
// across areas in job 1 and later jobs, repeating and synchronised jobs
// and cut tails. The outcome of each (status, line, summary, state, areas)
// is folded into one digest, recorded from the walk that kept its clocks
// in the walk's own structure; the masks are also checked against the
// bytes on their own.
struct random_job_maker {
  // The seed is fixed because the test expects recorded counts and a digest. Adding, dropping or
  // moving a draw changes the jobs that follow, and those values would have to be recorded again.
  std::mt19937 random{66};
  uint32_t below(uint32_t n) { return uint32_t(random() % n); }
  job_bytes make() {
    job_bytes j;
    const uint32_t jobs = 1 + below(3);
    for (uint32_t n = 0; n < jobs; ++n) {
      j.job(below(3) == 0, below(4) == 0, below(4) == 0 ? int32_t(below(81)) - 40 : 0);
      const uint32_t commands = below(9);
      for (uint32_t k = 0; k < commands; ++k) {
        switch (below(6)) {
          case 0:
          case 1: j.wait(below(32) == 0 ? 15 : int32_t(16 + below(3) * 7)); break;
          // Draws from six meshes only, so that the same colour often turns up twice between
          // waits; the default case covers all 32.
          case 2: j.colour(uint8_t(1 + below(6)), uint8_t(below(256))); break;
          case 3: j.rotation(uint8_t(below(256))); break;
          case 4:
            // Later jobs keep about one position in four. A dropped one still uses up its turn, so
            // such a job can have fewer commands than were drawn.
            if (n > 0 && below(4) != 0) break;  // a position is only allowed in job 1
            j.position(uint8_t(9 + below(3)), uint16_t(below(65536)), uint8_t(9 + below(3)),
                       uint16_t(below(65536)), int32_t(below(4000)));
            break;
          default: j.colour(uint8_t(1 + below(32)));
        }
      }
    }
    // One job in 16 loses 1 to 3 bytes. The shortest piece at the end is a job head of 6 bytes, so
    // the cut always lands inside a piece and never between two.
    if (below(16) == 0) j.b.resize(j.b.size() - 1 - below(3));
    return j;
  }
};

// This is 64-bit FNV-1a: each byte is XORed in and the value is then multiplied by the prime. The
// result depends on the order of the bytes, so the order of the add() calls is part of the
// recorded value.
struct outcome_digest {
  uint64_t value = 14695981039346656037ull;
  void add(const void* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) value = (value ^ static_cast<const uint8_t*>(bytes)[i]) * 1099511628211ull;
  }
  // Hashes the object's bytes as they lie in memory, padding included. That is why callers pass a
  // structure field by field.
  template <class T>
  void add(const T& v) {
    add(&v, sizeof v);
  }
};

TEST_F(MoveJobChecks, RandomJobsGiveTheRecordedOutcomes) {
  server_transaction transaction;
  place_object(10, 10, 1000, 100, 2000);
  random_job_maker maker;
  outcome_digest digest;
  uint32_t accepted = 0, damaged = 0;
  for (int n = 0; n < 3000; ++n) {
    const job_bytes j = maker.make();
    const checked c = check(j);
    digest.add(c.status);
    digest.add(c.error.data(), c.error.size());
    // State and areas go into the digest before the status is looked at, so what a refused check
    // leaves in them counts too.
    digest.add(c.state.data(), c.state.size());
    // The number of areas goes in first, so that lists of different lengths stay distinct from the
    // bytes that follow them.
    digest.add(uint32_t(c.areas.size()));
    for (const move_area_entry& e : c.areas) {
      digest.add(e.time);
      digest.add(e.position.x), digest.add(e.position.y), digest.add(e.position.z);
      digest.add(uint8_t(e.repeats));
    }
    if (c.status != 0) {
      // Adds 1 when the comparison holds, which separates damaged jobs from those refused by a
      // rule.
      damaged += c.error == "error: damaged move job\n";
      continue;
    }
    ++accepted;
    const move_summary& s = c.summary;
    digest.add(uint8_t(s.any_repeating)), digest.add(uint8_t(s.sync));
    digest.add(s.sync_offset), digest.add(s.max_duration), digest.add(s.first_duration);
    uint16_t masks[move_mask_count];
    compute_move_property_masks(j.b, masks);
    for (uint32_t i = 0; i < move_mask_count; ++i) ASSERT_EQ(s.property_masks[i], masks[i]) << n << " " << i;
  }
  // 368 + 430 + 2202 gives the 3000 jobs made. These counts show which kind of outcome has shifted
  // when the digest no longer matches.
  EXPECT_EQ(accepted, 368u);  // the rest: 430 damaged, 2202 refused by a rule
  EXPECT_EQ(damaged, 430u);
  EXPECT_EQ(digest.value, 12938354180611906689ull);
}

TEST_F(MoveJobChecks, APathOfTooManyAreasIsRefusedWhole) {
  server_transaction transaction;
  place_object(10, 10, 65000, 100, 2000);
  job_bytes zigzag = job_bytes().job();
  // Each pass crosses the border between areas 10 and 11 and comes back, so the path enters about
  // 4200 areas. The waits keep the positions apart; without them the job would be refused as a
  // duplicate position.
  for (int k = 0; k < 2100; ++k)
    zigzag.position(11, 500, 10, 2000, 100).wait(20).position(10, 65000, 10, 2000, 100).wait(20);
  // A job that does not repeat may not end with a wait, so this command keeps that rule from
  // hiding the refusal under test.
  zigzag.colour(1);
  const checked c = check(zigzag);
  EXPECT_EQ(c.status, -99);
  EXPECT_EQ(c.error, "error: move path is too long\n");
}

}  // namespace
}  // namespace tavrin::script
