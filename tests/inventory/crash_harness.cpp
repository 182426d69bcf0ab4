/*
 * Runs a row of database operations twice over. The first pass runs them in order in this process,
 * saving the file and a hash of the records before each one and counting its file steps through
 * the fault hook. The second pass takes a saved file, runs one operation on it in a child process
 * that is stopped at step k, and compares the reopened records with the two hashes around that
 * operation. Step numbers carry over only if an operation takes the same steps on the copy as it
 * did when counted.
 */
#include "tests/inventory/crash_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "database/fault_points.h"
#include "inventory/inventory_database.h"
#include "inventory/layout_inventory_item.h"
#include "platform/child_process.h"
#include "tests/inventory/inventory_fixture.h"

#ifdef TAVRIN_TEST_HOOKS
namespace tavrin::test {

namespace {

// What the child needs, handed over through an untyped context pointer. `op` is borrowed from the
// caller's vector, which outlives the child's run.
struct child_run {
  std::string path;
  const inventory_operation* op;
  size_t stop_at;
  bool fail;
};

// The parent tells these two codes apart; any other, such as the hook's 77, counts as an
// interrupted run.
constexpr int exit_committed = 0, exit_not_opened = 3;

void run_operation_in_child(void* context) {
  auto* run = static_cast<child_run*>(context);
  // Opening comes before the hook is set, as in the counting pass, so the file steps of opening
  // are not numbered.
  if (open_inventory_database(run->path) != 0) std::_Exit(exit_not_opened);
  step_hook hook;
  hook.stop_at = run->stop_at;
  hook.fail = run->fail;
  set_db_fault_hook(step_hook::hook, &hook);
  (*run->op)();  // a failed step ends the process as a program error
  set_db_fault_hook(nullptr, nullptr);
  std::_Exit(exit_committed);
}

// The first two steps, every flush and the step after it, the last three,
// and two in the middle.
std::vector<size_t> chosen_steps(size_t count, const std::vector<size_t>& syncs) {
  // With 12 steps and flushes at 5 and 11 the choice is 1, 2, 4, 5, 6, 8, 10, 11, 12.
  std::vector<size_t> out{1, 2, count / 3, 2 * count / 3};
  for (size_t k : syncs) out.insert(out.end(), {k, k + 1});
  for (size_t k = count > 3 ? count - 2 : 1; k <= count; ++k) out.push_back(k);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  // Short transactions give numbers out of range: a count of 2 makes count / 3 zero, and a flush
  // at the last step adds count + 1.
  std::erase_if(out, [&](size_t k) { return k == 0 || k > count; });
  return out;
}

std::vector<size_t> every_step_of(size_t count) {
  std::vector<size_t> out;
  for (size_t k = 1; k <= count; ++k) out.push_back(k);
  return out;
}

}  // namespace

uint64_t hash_of(const inventory_dump& dump) {
  uint64_t h = 1469598103934665603ull;
  for (size_t position = 0; position < dump.size(); ++position) {
    for (const auto& record : dump[position]) {
      for (size_t i = 0; i < record.size(); ++i) {
        // The clock's bytes are hashed as zeros, so two runs at different times compare equal.
        bool clock = position == inventory_items && i >= item_field::created &&
                     i < item_field::created + item_field::created_size;
        h = (h ^ (clock ? 0 : record[i])) * 1099511628211ull;
      }
      // The marks after each record and each table make the hash depend on where bytes are
      // divided, not just on their sequence.
      h = (h ^ 0xFF) * 1099511628211ull;
    }
    h = (h ^ 0xFE) * 1099511628211ull;
  }
  return h;
}

int step_hook::hook(void* context, const char* step, int64_t) {
  auto* self = static_cast<step_hook*>(context);
  // Counting comes before the comparison, so steps start at 1 and a stop_at of 0 never matches.
  // With `fail`, one step fails and later ones go through.
  ++self->seen;
  if (std::strstr(step, "sync")) self->syncs.push_back(self->seen);
  if (self->seen != self->stop_at) return 0;
  if (self->fail) return -5;
  std::_Exit(77);
}

void expect_each_transaction_whole(const std::string& path, const std::vector<inventory_operation>& ops,
                                   size_t first_checked, const std::function<void()>& after_runs,
                                   bool every_step) {
  const std::string work = path + ".work";
  std::vector<std::string> files;
  std::vector<uint64_t> hashes;
  std::vector<size_t> steps;
  std::vector<std::vector<size_t>> syncs;
  for (size_t t = 0; t < ops.size(); ++t) {
    hashes.push_back(hash_of(dump_inventory()));
    // The file is closed before it is copied, so the copy starts from a database at rest.
    close_inventory_database();
    files.push_back(path + "." + std::to_string(t));
    std::filesystem::copy_file(path, files.back(), std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(open_inventory_database(path), 0);
    step_hook counter;
    set_db_fault_hook(step_hook::hook, &counter);
    ops[t]();
    set_db_fault_hook(nullptr, nullptr);
    steps.push_back(counter.seen);
    syncs.push_back(counter.syncs);
  }
  // This makes one hash more than there are operations: hashes[t] is the state before operation t
  // and hashes[t + 1] the state after it.
  hashes.push_back(hash_of(dump_inventory()));
  if (after_runs) after_runs();
  close_inventory_database();

  for (size_t t = first_checked; t < ops.size(); ++t) {
    for (bool fail : {false, true}) {
      for (size_t k : every_step ? every_step_of(steps[t]) : chosen_steps(steps[t], syncs[t])) {
        // The last child has changed the work file, so each step starts from a fresh copy.
        std::filesystem::copy_file(files[t], work, std::filesystem::copy_options::overwrite_existing);
        child_run run{work, &ops[t], k, fail};
        const int code = run_in_child_process(run_operation_in_child, &run);
        ASSERT_NE(code, exit_not_opened);
        ASSERT_EQ(open_inventory_database(work), 0);
        const uint64_t now = hash_of(dump_inventory());
        const std::string at = "transaction " + std::to_string(t) + " step " + std::to_string(k) +
                               (fail ? " failed" : " stopped") + " exit " + std::to_string(code);
        // A child that reports success must have left the new records. One that was stopped may
        // have passed the commit or not, so either state is right, but no mixture.
        if (code == exit_committed) {
          EXPECT_EQ(now, hashes[t + 1]) << at;
        } else {
          EXPECT_TRUE(now == hashes[t] || now == hashes[t + 1]) << at;
        }
        close_inventory_database();
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

}  // namespace tavrin::test
#endif  // TAVRIN_TEST_HOOKS
