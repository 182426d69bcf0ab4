// tests/inventory/crash_harness.h: crash and I/O-error safety of a row of
// INVENTORY.DB transactions. Each transaction runs once to count its file
// steps; then, from a copy of the file before it, it is stopped inside
// chosen steps in a forked copy of the process, which ends there or whose
// step fails. The reopened file must hold exactly the records before or
// after that transaction (an item's creation time left out).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/inventory/inventory_fixture.h"

namespace tavrin::test {

using inventory_operation = std::function<void()>;

// The records of every table, an item's creation time (the clock's, not
// the sequence's) left out.
uint64_t hash_of(const inventory_dump& dump);

// The database's fault hook that counts a transaction's file steps, notes
// those that flush, and ends the process (or fails the step) at `stop_at`.
struct step_hook {
  size_t seen = 0;
  std::vector<size_t> syncs;  // the steps that flush
  size_t stop_at = 0;         // 0: never
  bool fail = false;          // fail the step instead of ending the process
  static int hook(void* context, const char* step, int64_t);
};

// INVENTORY.DB at `path` is open and stays open after the first runs, for
// `after_runs`; it is closed when the checks run. Transactions before
// `first_checked` only prepare the file. Every step is tried with
// `every_step`, else a chosen few (the first, the flushes, the last ...).
void expect_each_transaction_whole(const std::string& path, const std::vector<inventory_operation>& ops,
                                   size_t first_checked, const std::function<void()>& after_runs,
                                   bool every_step = false);

}  // namespace tavrin::test
