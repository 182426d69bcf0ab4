// Crash and I/O-error safety of the default body parts and of the old
// object conversion: each transaction (an old inventory written, then
// converted, then a male profile's first start with its four parts)
// is stopped inside its file steps in a forked copy of the process, which
// ends there or whose step fails. The reopened file must hold exactly the
// records before or after that transaction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "database/fault_points.h"
#include "foundation/bytes.h"
#include "inventory/client_seam.h"
#include "inventory/default_tree.h"
#include "inventory/inventory_containers.h"
#include "inventory/inventory_database.h"
#include "inventory/object_conversion.h"
#include "platform/child_process.h"
#include "tests/inventory/inventory_fixture.h"

#ifdef TAVRIN_TEST_HOOKS
namespace tavrin {
namespace {

// The records of every table, an item's creation time left out.
uint64_t hash_of(const test::inventory_dump& dump) {
  uint64_t h = 1469598103934665603ull;
  for (size_t position = 0; position < dump.size(); ++position) {
    for (const auto& record : dump[position]) {
      for (size_t i = 0; i < record.size(); ++i) {
        bool clock = position == inventory_items && i >= item_field::created &&
                     i < item_field::created + item_field::created_size;
        h = (h ^ (clock ? 0 : record[i])) * 1099511628211ull;
      }
      h = (h ^ 0xFF) * 1099511628211ull;
    }
    h = (h ^ 0xFE) * 1099511628211ull;
  }
  return h;
}

struct step_hook {
  size_t seen = 0;
  std::vector<size_t> syncs;
  size_t stop_at = 0;  // 0: never
  bool fail = false;
  static int hook(void* context, const char* step, int64_t) {
    auto* self = static_cast<step_hook*>(context);
    ++self->seen;
    if (std::strstr(step, "sync")) self->syncs.push_back(self->seen);
    if (self->seen != self->stop_at) return 0;
    if (self->fail) return -5;
    std::_Exit(77);
  }
};

using operation = std::function<void()>;

struct child_run {
  std::string path;
  const operation* op;
  size_t stop_at;
  bool fail;
};

constexpr int exit_committed = 0, exit_not_opened = 3;

void run_operation_in_child(void* context) {
  auto* run = static_cast<child_run*>(context);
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
  std::vector<size_t> out{1, 2, count / 3, 2 * count / 3};
  for (size_t k : syncs) out.insert(out.end(), {k, k + 1});
  for (size_t k = count > 3 ? count - 2 : 1; k <= count; ++k) out.push_back(k);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  std::erase_if(out, [&](size_t k) { return k == 0 || k > count; });
  return out;
}

std::vector<uint8_t> old_object(uint32_t seed, const std::vector<std::array<uint8_t, 16>>& objects) {
  std::vector<uint8_t> out = test::pattern_bytes(2639, seed);
  out[142] = 0;
  for (const auto& sign : objects) {
    std::vector<uint8_t> entry(46, 0);
    entry[4] = item_object;
    std::memcpy(&entry[26], sign.data(), 16);
    out.insert(out.end(), entry.begin(), entry.end());
  }
  return out;
}

void write_old_inventory() {
  inventory_transaction transaction;
  item_row root{};
  for (size_t link : {item_field::parent, item_field::prev, item_field::next, item_field::first_child})
    set_item_link(root, link, no_item);
  insert_item(root, "test");
  // Nested objects, one of them 9000 bytes long (two pages).
  const auto inner = test::test_sign(1), middle = test::test_sign(2), outer = test::test_sign(3);
  std::vector<uint8_t> big = old_object(1, {});
  big.resize(2639 + 46 * 139, 0);
  store_inventory_object_container(inner.data(), big.data(), uint32_t(big.size()), 2);
  const auto m = old_object(2, {inner}), o = old_object(3, {middle, inner});
  store_inventory_object_container(middle.data(), m.data(), uint32_t(m.size()), 1);
  store_inventory_object_container(outer.data(), o.data(), uint32_t(o.size()), 1);
  for (int64_t key : {1, 2}) {
    item_row row = root;
    set_item_link(row, item_field::key, key);
    row[item_field::type] = item_object;
    std::memcpy(&row[item_field::sign], (key == 1 ? outer : middle).data(), 16);
    insert_item(row, "test");
  }
  commit_or_fail(transaction, "write_old_inventory");
}

void convert_in_transaction() {
  inventory_transaction transaction;
  convert_object_containers_once();
  commit_or_fail(transaction, "convert");
}

class BodyAndConversionCrash : public test::InventoryTest {
 protected:
  void SetUp() override {
    test::InventoryTest::SetUp();
    inventory_client_calls calls;
    calls.has_installation_keys = [] { return true; };
    calls.has_valid_avatar_name = [] { return true; };
    calls.profile_gender = [] { return uint8_t(0); };
    set_inventory_client_calls(calls);
  }
  void TearDown() override {
    set_inventory_client_calls({});
    test::InventoryTest::TearDown();
  }
};

TEST_F(BodyAndConversionCrash, EachTransactionIsWholeOrAbsent) {
  const std::vector<operation> ops = {write_old_inventory, convert_in_transaction, create_default_tree};
  const std::string work = path_ + ".work";
  std::vector<std::string> files;
  std::vector<uint64_t> hashes;
  std::vector<size_t> steps;
  std::vector<std::vector<size_t>> syncs;
  for (size_t t = 0; t < ops.size(); ++t) {
    hashes.push_back(hash_of(test::dump_inventory()));
    close_inventory_database();
    files.push_back(path_ + "." + std::to_string(t));
    std::filesystem::copy_file(path_, files.back());
    ASSERT_EQ(open_inventory_database(path_), 0);
    step_hook counter;
    set_db_fault_hook(step_hook::hook, &counter);
    ops[t]();
    set_db_fault_hook(nullptr, nullptr);
    steps.push_back(counter.seen);
    syncs.push_back(counter.syncs);
  }
  hashes.push_back(hash_of(test::dump_inventory()));
  EXPECT_EQ(test::children_of(library_folder).size(), 4u);
  close_inventory_database();

  for (size_t t = 1; t < ops.size(); ++t) {  // the first one only writes the old inventory
    for (bool fail : {false, true}) {
      for (size_t k : chosen_steps(steps[t], syncs[t])) {
        std::filesystem::copy_file(files[t], work, std::filesystem::copy_options::overwrite_existing);
        child_run run{work, &ops[t], k, fail};
        const int code = run_in_child_process(run_operation_in_child, &run);
        ASSERT_NE(code, exit_not_opened);
        ASSERT_EQ(open_inventory_database(work), 0);
        const uint64_t now = hash_of(test::dump_inventory());
        const std::string at = "transaction " + std::to_string(t) + " step " + std::to_string(k) +
                               (fail ? " failed" : " stopped") + " exit " + std::to_string(code);
        if (code == exit_committed) {
          EXPECT_EQ(now, hashes[t + 1]) << at;
        } else {
          EXPECT_TRUE(now == hashes[t] || now == hashes[t + 1]) << at;
        }
        close_inventory_database();
        if (HasFailure()) return;
      }
    }
  }
}

}  // namespace
}  // namespace tavrin
#endif  // TAVRIN_TEST_HOOKS
