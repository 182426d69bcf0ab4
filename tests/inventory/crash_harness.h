// tests/inventory/crash_harness.h: crash and I/O-error safety of a row of
// INVENTORY.DB transactions. Each transaction runs once to count its file
// steps; then, from a copy of the file before it, it is stopped inside
// chosen steps in a forked copy of the process, which ends there or whose
// step fails. The reopened file must hold exactly the records before or
// after that transaction (an item's creation time left out).
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace tavrin::test {

using inventory_operation = std::function<void()>;

// INVENTORY.DB at `path` is open and stays open after the first runs, for
// `after_runs`; it is closed when the checks run. Transactions before
// `first_checked` only prepare the file.
void expect_each_transaction_whole(const std::string& path, const std::vector<inventory_operation>& ops,
                                   size_t first_checked, const std::function<void()>& after_runs);

}  // namespace tavrin::test
