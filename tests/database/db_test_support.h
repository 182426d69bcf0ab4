// Helpers shared by the database tests: scratch files, block patterns,
// whole-state snapshots and a recorder of the engine's file steps.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "database/open_database.h"

namespace tavrin::test {

// A fresh path in the temporary folder, unique to this test and process.
std::string scratch_path(const std::string& name);
void remove_scratch(const std::string& path);
void copy_file(const std::string& from, const std::string& to);
std::string read_file_bytes(const std::string& path);

// 508 content bytes derived from a seed (the checksum slot stays zero).
void fill_pattern(uint8_t* block, uint64_t seed);

// A test that fails in the middle of a transaction (an assertion in a
// helper returns early) leaves the global database lock held by this
// thread, and a forked child of a later test would wait for it forever.
// After every test of the binary this releases what the thread still
// holds (with a line on stderr); it returns how many holds there were.
int32_t release_abandoned_global_lock(const char* test_name);

// Creates and opens a database; fails the test on error.
void create_and_open(open_database& db, const std::string& path);

// Every block below the block count as the database's committed state shows
// it (block 0 is the header without its checksum slot), read in a transaction.
std::vector<std::vector<uint8_t>> snapshot(open_database& db);

// Reads one block in its own transaction; negative on error.
int read_committed_block(open_database& db, int64_t block, uint8_t* out);

// Writes content into a block of the current transaction.
int put_block(open_database& db, int64_t block, const uint8_t* content, bool is_new);

// Tests that stop or fail the engine's file steps need the fault points of
// test builds; elsewhere they are skipped.
#ifdef TAVRIN_TEST_HOOKS
#define TAVRIN_REQUIRE_FAULT_POINTS() ((void)0)
#else
#define TAVRIN_REQUIRE_FAULT_POINTS() GTEST_SKIP() << "built without TAVRIN_TEST_HOOKS"
#endif

// The engine's file steps ("write"/"sync"/...) seen by the fault hook.
struct step_record {
  std::string step;
  int64_t block;
};

// Records every step while alive; `fail_at` (1-based) makes that step fail
// with -5, `exit_at` ends the process there with code 77 (0: never).
// With `lose_unsynced`, the process first takes back block writes made to
// `file` since its last flush, as a power cut might: a random choice of them
// (each such block keeps one of the contents it had since that flush), or,
// when `loss_seed` is odd, all but the newest write (the disk wrote the last
// request first).
class step_recorder {
 public:
  step_recorder();
  ~step_recorder();
  std::vector<step_record> steps;
  size_t fail_at = 0;
  size_t exit_at = 0;
  bool lose_unsynced = false;
  int file = -1;
  uint64_t loss_seed = 0;

 private:
  struct unsynced_write {
    int64_t block;
    std::vector<uint8_t> old_content;
  };
  std::vector<unsynced_write> unsynced_;
  void remember_write(int64_t block);
  void lose_writes();

 private:
  static int hook(void* context, const char* step, int64_t block);
};

// A new database file at a scratch path named `name`, the origin the runs
// of a comparison copy; fails the test when it cannot be made.
std::string create_origin(const std::string& name);

// The file a test's work left and every file step it took. The work runs
// on a copy of `origin` made at `path` (so that runs to compare start from
// the same file: the commit check of a new file differs from one creation
// to the next), opened with a cache of one chunk, so that flushes come
// within its transactions; `prepare` runs before that, unrecorded, with the
// cache as opened. The copy is removed afterwards.
struct recorded_file_run {
  std::string bytes;
  std::vector<step_record> steps;
};
recorded_file_run record_work_on_copy(const std::string& origin, const std::string& path,
                                      const std::function<void(open_database&)>& work,
                                      const std::function<void(open_database&)>& prepare = nullptr);

// Fails the test unless both runs took the same steps, in the same order.
void expect_same_steps(const std::vector<step_record>& got, const std::vector<step_record>& expected);

}  // namespace tavrin::test
