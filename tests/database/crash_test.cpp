// Crash and I/O-error safety of commits: a transaction is stopped at every
// write and flush it makes (a forked copy of the process ends there, or the
// step fails), and the file must then hold exactly the state before the
// transaction or the state after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "database/block_allocation.h"
#include "database/database_file.h"
#include "database/db_header.h"
#include "database/page_cipher.h"
#include "database/transaction.h"
#include "db_test_support.h"
#include "platform/child_process.h"
#include "platform/file.h"

namespace tavrin {
namespace {

using test::fill_pattern;
using test::put_block;
using test::step_record;
using test::step_recorder;
using state = std::vector<std::vector<uint8_t>>;

struct change_plan {
  std::vector<std::pair<int64_t, uint64_t>> writes;  // existing block, pattern seed
  int allocations = 0;
  std::vector<int64_t> releases;
  uint64_t seed = 0;
  uint32_t cache_size = 32;
};

// The plan's changes inside the caller's transaction; the new blocks' numbers
// go to `added`.
int apply_plan(open_database& db, const change_plan& plan, std::vector<int64_t>* added) {
  uint8_t content[512];
  for (auto& [block, seed] : plan.writes) {
    fill_pattern(content, seed);
    if (int rc = put_block(db, block, content, false); rc < 0) return rc;
  }
  for (int i = 0; i < plan.allocations; ++i) {
    int64_t block = allocate_db_block(db, 0, 1);
    if (block < 0) return int(block);
    fill_pattern(content, plan.seed + uint64_t(i));
    if (int rc = put_block(db, block, content, true); rc < 0) return rc;
    if (added) added->push_back(block);
  }
  for (int64_t block : plan.releases) {
    if (int rc = release_db_block(db, block); rc < 0) return rc;
  }
  return 0;
}

int run_plan(open_database& db, const change_plan& plan, std::vector<int64_t>* added) {
  db.cache_size = plan.cache_size;
  int rc = begin_explicit_transaction(db);
  if (rc < 0) return rc;
  leave_operation(db, apply_plan(db, plan, added), true);
  return end_explicit_transaction(db);
}

state state_of(const std::string& path) {
  open_database db;
  EXPECT_EQ(open_db_file(db, path, false, true), 0);
  state s = test::snapshot(db);
  close_db_file(db);
  return s;
}

struct child_job {
  std::string path;
  const change_plan* plan;
  size_t exit_at;
  bool lose_unsynced;
};

void run_plan_in_child(void* context) {
  auto* job = static_cast<child_job*>(context);
  open_database db;
  if (open_db_file(db, job->path, false, true) < 0) std::_Exit(3);
  step_recorder recorder;
  recorder.exit_at = job->exit_at;
  recorder.lose_unsynced = job->lose_unsynced;
  recorder.file = db.file;
  recorder.loss_seed = job->exit_at;
  int rc = run_plan(db, *job->plan, nullptr);
  std::_Exit(rc == 0 ? 0 : 4);
}

struct recovery_job {
  std::string path;
  size_t exit_at;
  uint64_t loss_seed;
};

// Opens the database (replaying its journal), ending the process before the
// given step with a power cut.
void recover_in_child(void* context) {
  auto* job = static_cast<recovery_job*>(context);
  step_recorder recorder;
  recorder.exit_at = job->exit_at;
  recorder.lose_unsynced = true;
  recorder.loss_seed = job->loss_seed;
  // The recorder reads the contents it may take back through a handle of its own.
  int file = file_open(job->path, file_access::read_write, file_disposition::open_existing);
  recorder.file = file;
  open_database db;
  int rc = open_db_file(db, job->path, false, true);
  std::_Exit(rc == 0 ? 0 : 5);
}

class CrashSafety : public testing::Test {
 protected:
  void SetUp() override {
    install_default_db_page_cipher();
    base_ = test::scratch_path("base");
    work_ = test::scratch_path("work");
    ASSERT_EQ(create_db_file(base_), 0);
  }
  void TearDown() override {
    test::remove_scratch(base_);
    test::remove_scratch(work_);
    remove_db_page_cipher();
  }

  // Commits `count` blocks into the base file and returns their numbers.
  void fill_base(int count) {
    change_plan plan;
    plan.allocations = count;
    plan.seed = 1;
    open_database db;
    ASSERT_EQ(open_db_file(db, base_, false, true), 0);
    ASSERT_EQ(run_plan(db, plan, &live_), 0);
    close_db_file(db);
  }

  change_plan random_plan(std::mt19937_64& random, uint64_t seed) {
    change_plan plan;
    plan.seed = seed;
    const int writes = int(random() % 12) + 1;
    for (int i = 0; i < writes; ++i) {
      plan.writes.emplace_back(live_[random() % live_.size()], seed + 100 + uint64_t(i));
    }
    plan.allocations = int(random() % 4);
    const int releases = int(random() % 3);
    for (int i = 0; i < releases && live_.size() > 10; ++i) {
      size_t at = random() % live_.size();
      plan.releases.push_back(live_[at]);
      live_.erase(live_.begin() + long(at));
    }
    return plan;
  }

  // Runs the plan cleanly on a copy (learning its steps and its new state),
  // then stops it before each chosen step (all, or `samples` spread over the
  // steps plus the last few and both sides of every flush and header write).
  // The base then becomes the committed copy.
  void check_plan(const change_plan& plan, size_t samples, bool lose_unsynced = false) {
    const state before = state_of(base_);
    test::copy_file(base_, work_);
    std::vector<step_record> steps;
    {
      open_database db;
      ASSERT_EQ(open_db_file(db, work_, false, true), 0);
      step_recorder recorder;
      std::vector<int64_t> added;
      ASSERT_EQ(run_plan(db, plan, &added), 0);
      steps = recorder.steps;
      close_db_file(db);
      live_.insert(live_.end(), added.begin(), added.end());
    }
    const state after = state_of(work_);
    ASSERT_NE(before, after);
    const std::string committed = test::read_file_bytes(work_);

    std::vector<size_t> stops;
    for (size_t k = 1; k <= steps.size(); ++k) stops.push_back(k);
    if (samples && stops.size() > samples) {
      std::vector<size_t> chosen;
      for (size_t i = 0; i < samples; ++i) chosen.push_back(1 + i * steps.size() / samples);
      for (size_t k = steps.size() - 5; k <= steps.size(); ++k) chosen.push_back(k);
      // and both sides of every flush and header write
      for (size_t k = 1; k <= steps.size(); ++k) {
        if (steps[k - 1].step == "sync" || steps[k - 1].block == 0) {
          chosen.push_back(k);
          if (k < steps.size()) chosen.push_back(k + 1);
        }
      }
      std::sort(chosen.begin(), chosen.end());
      chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
      stops = chosen;
    }
    bool seen_new = false;
    for (size_t k : stops) {
      test::copy_file(base_, work_);
      child_job job{work_, &plan, k, lose_unsynced};
      ASSERT_EQ(run_in_child_process(run_plan_in_child, &job), 77) << "stop " << k;
      const state now = state_of(work_);
      const bool is_old = now == before, is_new = now == after;
      ASSERT_TRUE(is_old || is_new) << "stopped before step " << k << " of " << steps.size() << " ("
                                    << steps[k - 1].step << " " << steps[k - 1].block << ")";
      EXPECT_TRUE(k != 1 || is_old);
      // Without lost writes, once the new state is on disk it stays.
      EXPECT_FALSE(!lose_unsynced && seen_new && is_old) << "old state came back at step " << k;
      seen_new = seen_new || is_new;
    }
    // Stopped before its last flush, the commit's header is already written.
    EXPECT_TRUE(lose_unsynced || seen_new);
    // Go on from the committed copy.
    int handle = file_open(base_, file_access::read_write, file_disposition::create_always);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(file_write_at(handle, committed.data(), committed.size(), 0), int64_t(committed.size()));
    file_close(handle);
  }

  std::string base_, work_;
  std::vector<int64_t> live_;
};

TEST_F(CrashSafety, EveryStopInSmallTransactionsLeavesOldOrNewState) {
  TAVRIN_REQUIRE_FAULT_POINTS();
  fill_base(40);
  std::mt19937_64 random(12345);
  for (uint64_t t = 0; t < 12; ++t) {
    change_plan plan = random_plan(random, 1000 * (t + 1));
    SCOPED_TRACE(t);
    check_plan(plan, 0);
    if (HasFatalFailure()) return;
  }
}

// A power cut: the process ends and the writes since the last flush are
// partly lost.
TEST_F(CrashSafety, PowerCutsLoseOnlyUnflushedWritesSafely) {
  TAVRIN_REQUIRE_FAULT_POINTS();
  fill_base(40);
  std::mt19937_64 random(4242);
  for (uint64_t t = 0; t < 8; ++t) {
    change_plan plan = random_plan(random, 3000 * (t + 1));
    SCOPED_TRACE(t);
    check_plan(plan, 0, true);
    if (HasFatalFailure()) return;
  }
}

// Changed blocks that lie next to each other go to the file as one run per
// write; a stop before any block of a run (new blocks, journal groups, old
// blocks in place), or a power cut after it, still leaves old or new state.
change_plan run_plan_of(const std::vector<int64_t>& live, uint64_t seed) {
  change_plan plan;
  plan.seed = seed;
  for (size_t i = 3; i < 30; ++i) plan.writes.emplace_back(live[i], seed + i);
  plan.allocations = 9;
  return plan;
}

TEST_F(CrashSafety, StopsInsideRunsOfConsecutiveBlocksLeaveOldOrNewState) {
  TAVRIN_REQUIRE_FAULT_POINTS();
  fill_base(40);
  check_plan(run_plan_of(live_, 60000), 0);
  if (HasFatalFailure()) return;
  check_plan(run_plan_of(live_, 61000), 0, true);
}

// A plan that touches more blocks than a one-chunk cache holds, so that
// intermediate flushes write the journal and blocks in place before the commit.
change_plan large_plan(const std::vector<int64_t>& live) {
  change_plan plan;
  plan.cache_size = 1;
  plan.seed = 50000;
  for (int64_t block : live) plan.writes.emplace_back(block, uint64_t(block) + 90000);
  plan.allocations = 3;
  plan.releases = {live[5], live[700]};
  return plan;
}

TEST_F(CrashSafety, StopsDuringIntermediateFlushesLeaveOldOrNewState) {
  TAVRIN_REQUIRE_FAULT_POINTS();
  fill_base(1300);
  check_plan(large_plan(live_), 24);
}

TEST_F(CrashSafety, PowerCutsDuringIntermediateFlushesLeaveOldOrNewState) {
  TAVRIN_REQUIRE_FAULT_POINTS();
  fill_base(1300);
  check_plan(large_plan(live_), 24, true);
}

// A crash during the recovery of a crashed commit: the next opening still
// finds the old state.
TEST_F(CrashSafety, StopsDuringRecoveryStillRecover) {
  TAVRIN_REQUIRE_FAULT_POINTS();
  fill_base(40);
  std::mt19937_64 random(31337);
  for (int t = 0; t < 3; ++t) {
    change_plan plan = random_plan(random, 9000 + 1000 * uint64_t(t));
    const state before = state_of(base_);
    test::copy_file(base_, work_);
    std::vector<step_record> steps;
    {
      open_database db;
      ASSERT_EQ(open_db_file(db, work_, false, true), 0);
      step_recorder recorder;
      ASSERT_EQ(run_plan(db, plan, nullptr), 0);
      steps = recorder.steps;
      close_db_file(db);
    }
    // Stop just before the commit clears the flag: every block is in place.
    size_t commit_header = 0;
    for (size_t k = 1; k <= steps.size(); ++k) {
      if (steps[k - 1].step == "write" && steps[k - 1].block == 0) commit_header = k;
    }
    const std::string crashed = test::scratch_path("crashed");
    test::copy_file(base_, crashed);
    child_job job{crashed, &plan, commit_header, false};
    ASSERT_EQ(run_in_child_process(run_plan_in_child, &job), 77);
    for (uint64_t loss_seed : {17, 18, 19, 20}) {
      for (size_t j = 1;; ++j) {
        test::copy_file(crashed, work_);
        recovery_job recovery{work_, j, loss_seed + j};
        const int code = run_in_child_process(recover_in_child, &recovery);
        ASSERT_TRUE(code == 77 || code == 0) << code;
        EXPECT_TRUE(state_of(work_) == before) << "recovery stopped before step " << j;
        if (code == 0) {
          EXPECT_GT(j, 3u);  // the recovery wrote images and the header
          break;
        }
      }
    }
    test::remove_scratch(crashed);
    // Go on from the committed state.
    open_database db;
    ASSERT_EQ(open_db_file(db, base_, false, true), 0);
    std::vector<int64_t> added;
    ASSERT_EQ(run_plan(db, plan, &added), 0);
    close_db_file(db);
    live_.insert(live_.end(), added.begin(), added.end());
  }
}

// A write or flush that fails: the transaction reports the error, the file
// keeps the old state (or the new one when only the steps after the commit's
// header failed), and the same handle goes on working.
TEST_F(CrashSafety, FailedStepRollsBackAndTheFileStaysUsable) {
  TAVRIN_REQUIRE_FAULT_POINTS();
  fill_base(30);
  std::mt19937_64 random(99);
  for (int t = 0; t < 3; ++t) {
    const change_plan plan = random_plan(random, 7000 + 100 * uint64_t(t));
    const state before = state_of(base_);
    test::copy_file(base_, work_);
    std::vector<step_record> steps;
    {
      open_database db;
      ASSERT_EQ(open_db_file(db, work_, false, true), 0);
      step_recorder recorder;
      ASSERT_EQ(run_plan(db, plan, nullptr), 0);
      steps = recorder.steps;
      close_db_file(db);
    }
    const state after = state_of(work_);
    // The commit's header is the last write of block 0.
    size_t commit_header = 0;
    for (size_t k = 1; k <= steps.size(); ++k) {
      if (steps[k - 1].step == "write" && steps[k - 1].block == 0) commit_header = k;
    }
    for (size_t k = 1; k <= steps.size(); ++k) {
      test::copy_file(base_, work_);
      open_database db;
      ASSERT_EQ(open_db_file(db, work_, false, true), 0);
      {
        step_recorder recorder;
        recorder.fail_at = k;
        EXPECT_EQ(run_plan(db, plan, nullptr), -5) << "step " << k;
      }
      const state now = test::snapshot(db);
      EXPECT_TRUE(now == (k <= commit_header ? before : after)) << "step " << k;
      // Still usable: a new transaction commits and is seen after reopening.
      change_plan next;
      next.writes = {{live_[0], 424242}};
      EXPECT_EQ(run_plan(db, next, nullptr), 0);
      close_db_file(db);
      uint8_t content[512], expected[512];
      open_database reopened;
      ASSERT_EQ(open_db_file(reopened, work_, false, true), 0);
      ASSERT_EQ(test::read_committed_block(reopened, live_[0], content), 0);
      fill_pattern(expected, 424242);
      EXPECT_EQ(std::memcmp(content, expected, 508), 0) << "step " << k;
      close_db_file(reopened);
    }
    test::copy_file(base_, work_);
    open_database db;
    ASSERT_EQ(open_db_file(db, base_, false, true), 0);
    std::vector<int64_t> added;
    ASSERT_EQ(run_plan(db, plan, &added), 0);
    close_db_file(db);
    live_.insert(live_.end(), added.begin(), added.end());
  }
}

}  // namespace
}  // namespace tavrin
