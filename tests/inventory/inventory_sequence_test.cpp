// A long random sequence of tree and container operations checked, after
// every one, against a plain model of the tree and the counts.
#include <gtest/gtest.h>

#include "inventory/inventory_tree.h"
#include "tests/inventory/inventory_fixture.h"
#include "tests/inventory/inventory_model.h"

namespace tavrin {
namespace {

class InventorySequence : public test::InventoryTest {};

TEST_F(InventorySequence, TwentyThousandOperationsKeepTheTreeAndTheCounts) {
  test::content_pool pool;
  pool.build(77, 16000);
  test::inventory_model model(pool);
  model.create_default_tree();
  std::mt19937 random(2024);
  for (int step = 0; step < 20000; ++step) {
    model.random_step(random);
    test::inventory_snapshot snapshot = test::take_inventory_snapshot();
    std::string tree = test::check_inventory_tree(snapshot);
    ASSERT_EQ(tree, "") << "after step " << step;
    std::string difference =
        step % 1000 == 0 ? model.compare_with_database(true) : model.compare_with(snapshot);
    ASSERT_EQ(difference, "") << "after step " << step;
  }
  EXPECT_EQ(model.compare_with_database(true), "");
}

}  // namespace
}  // namespace tavrin
