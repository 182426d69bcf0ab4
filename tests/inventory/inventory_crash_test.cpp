// Crash and I/O-error safety of the inventory's transactions: a sequence of
// operations (the default tree, 100 items with contents of up to 40,000
// bytes, a folder moved, the Trash purged, an object held with what it
// names) is stopped inside its transactions' file steps (every transaction
// but the item additions, and every tenth of those), in a forked copy
// of the process that ends there or whose step fails. The reopened file
// must then hold exactly the records before or after that transaction,
// and its tree must check out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "database/fault_points.h"
#include "foundation/crash_report.h"
#include "inventory/inventory_database.h"
#include "platform/child_process.h"
#include "tests/inventory/crash_harness.h"
#include "tests/inventory/inventory_fixture.h"
#include "tests/inventory/inventory_model.h"

#ifdef TAVRIN_TEST_HOOKS
namespace tavrin {
namespace {

using operation = std::function<bool(test::inventory_model&)>;

using test::hash_of;
using test::step_hook;

struct child_run {
  std::string path;
  const test::inventory_model* model;
  const operation* op;
  size_t stop_at;
  bool fail;
};

constexpr int exit_committed = 0, exit_reported = 5, exit_not_opened = 3;

void run_operation_in_child(void* context) {
  auto* run = static_cast<child_run*>(context);
  if (open_inventory_database(run->path) != 0) std::_Exit(exit_not_opened);
  test::inventory_model model = *run->model;
  step_hook hook;
  hook.stop_at = run->stop_at;
  hook.fail = run->fail;
  set_db_fault_hook(step_hook::hook, &hook);
  bool committed = (*run->op)(model);
  set_db_fault_hook(nullptr, nullptr);
  std::_Exit(committed ? exit_committed : exit_reported);
}

// The steps to stop at among a transaction's `count`: the first two, every
// flush and the step after it, the last three, and two more whose place moves with
// the transaction's number, so that the whole sequence sees every kind of
// step without a child for each of its thousands of block writes.
std::vector<size_t> chosen_steps(size_t count, const std::vector<size_t>& syncs, size_t number) {
  std::vector<size_t> out{1, 2, count / 3 + number % 7, 2 * count / 3 + number % 11};
  for (size_t k : syncs) out.insert(out.end(), {k, k + 1});
  for (size_t k = count > 3 ? count - 2 : 1; k <= count; ++k) out.push_back(k);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  std::erase_if(out, [&](size_t k) { return k == 0 || k > count; });
  return out;
}

class InventoryCrash : public test::InventoryTest {
 protected:
  void SetUp() override {
    test::InventoryTest::SetUp();
    pool_.build(5, 0);
    for (int i = 0; i < 100; ++i) {
      test::container_name name{item_data, test::test_sign(9000 + uint32_t(i))};
      pool_.contents[name] = test::pattern_bytes(size_t(i) * 40000 / 99, uint32_t(i));
      items_.push_back(name);
    }
  }

  std::vector<operation> sequence() {
    std::vector<operation> ops;
    ops.push_back([](test::inventory_model& m) { m.create_default_tree(); return true; });
    ops.push_back([](test::inventory_model& m) { return m.add_item(objects_folder, item_folder, {}, false, "box"); });
    for (size_t i = 0; i < items_.size(); ++i) {
      ops.push_back([this, i](test::inventory_model& m) {
        return m.add_item(i % 2 ? objects_folder : first_user_key, item_data, items_[i], i == 7,
                          "item " + std::to_string(i));
      });
    }
    ops.push_back([](test::inventory_model& m) { return m.move(first_user_key, trash_folder); });
    ops.push_back([](test::inventory_model& m) { return m.purge_trash(); });
    ops.push_back([this](test::inventory_model& m) { return m.hold_container(pool_.objects[1]); });
    return ops;
  }

  test::content_pool pool_;
  std::vector<test::container_name> items_;
};

TEST_F(InventoryCrash, EveryTransactionIsWholeOrAbsentAfterACrashOrAFailedStep) {
  const std::vector<operation> ops = sequence();
  const std::string work = path_ + ".work";
  // The clean run: the file, the records and the model before each
  // transaction, and the number of file steps it takes.
  std::vector<test::inventory_model> models;
  std::vector<std::string> files;
  std::vector<uint64_t> hashes;
  std::vector<size_t> steps;
  std::vector<std::vector<size_t>> syncs;
  test::inventory_model model(pool_);
  for (size_t t = 0; t < ops.size(); ++t) {
    models.push_back(model);
    hashes.push_back(hash_of(test::dump_inventory()));
    close_inventory_database();
    files.push_back(path_ + "." + std::to_string(t));
    std::filesystem::copy_file(path_, files.back());
    ASSERT_EQ(open_inventory_database(path_), 0);
    step_hook counter;
    set_db_fault_hook(step_hook::hook, &counter);
    ASSERT_TRUE(ops[t](model)) << "transaction " << t;
    set_db_fault_hook(nullptr, nullptr);
    steps.push_back(counter.seen);
    syncs.push_back(counter.syncs);
    ASSERT_EQ(test::check_inventory_tree(), "") << "transaction " << t;
  }
  hashes.push_back(hash_of(test::dump_inventory()));
  close_inventory_database();

  size_t runs = 0;
  for (size_t t = 0; t < ops.size(); ++t) {
    // Every transaction but the item additions, and every tenth of those.
    if (t > 3 && t + 3 < ops.size() && t % 10 != 0) continue;
    for (bool fail : {false, true}) {
      for (size_t k : chosen_steps(steps[t], syncs[t], t)) {
        std::filesystem::copy_file(files[t], work, std::filesystem::copy_options::overwrite_existing);
        child_run run{work, &models[t], &ops[t], k, fail};
        int code = run_in_child_process(run_operation_in_child, &run);
        ++runs;
        ASSERT_NE(code, exit_not_opened);
        ASSERT_EQ(open_inventory_database(work), 0) << "transaction " << t << " step " << k;
        uint64_t now = hash_of(test::dump_inventory());
        std::string at = "transaction " + std::to_string(t) + " step " + std::to_string(k) +
                         (fail ? " failed" : " stopped") + " exit " + std::to_string(code);
        if (fail) {
          EXPECT_NE(code, exit_committed) << at;
          if (code == exit_committed) {
            EXPECT_EQ(now, hashes[t + 1]) << at;
          }
        } else {
          EXPECT_EQ(code, 77) << at;
        }
        EXPECT_TRUE(now == hashes[t] || now == hashes[t + 1]) << at;
        if (now != hashes[0]) {  // an empty file has no tree yet
          EXPECT_EQ(test::check_inventory_tree(), "") << at;
        }
        close_inventory_database();
        if (HasFailure()) return;
      }
    }
  }
  EXPECT_GT(runs, 100u);
}

}  // namespace
}  // namespace tavrin
#endif  // TAVRIN_TEST_HOOKS: the file steps can be stopped only in test builds
