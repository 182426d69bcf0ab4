// Crash and I/O-error safety of the default body parts and of the old
// object conversion: each transaction (an old inventory written, then
// converted, then a male profile's first start with its four parts)
// is stopped inside its file steps in a forked copy of the process, which
// ends there or whose step fails. The reopened file must hold exactly the
// records before or after that transaction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "foundation/bytes.h"
#include "inventory/client_seam.h"
#include "inventory/default_tree.h"
#include "inventory/inventory_containers.h"
#include "inventory/inventory_database.h"
#include "inventory/object_conversion.h"
#include "tests/inventory/crash_harness.h"
#include "tests/inventory/inventory_fixture.h"

#ifdef TAVRIN_TEST_HOOKS
namespace tavrin {
namespace {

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
  // The first one only writes the old inventory.
  test::expect_each_transaction_whole(path_, {write_old_inventory, convert_in_transaction, create_default_tree}, 1,
                                      [] { EXPECT_EQ(test::children_of(library_folder).size(), 4u); });
}

}  // namespace
}  // namespace tavrin
#endif  // TAVRIN_TEST_HOOKS
