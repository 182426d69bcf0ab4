// Crash and I/O-error safety of wearing: wearing and taking off an object
// (the wearing code and the row's worn flag in one transaction) and the
// skin composition (the new textures and PARAMETERS record 12 in one
// transaction), each stopped inside its file steps, leave the records
// before or after it: a worn flag never without its composed skin record
// step, nor a record naming textures that were not stored.
#include <gtest/gtest.h>

#include "inventory/inventory_rows.h"
#include "inventory/skin_composition.h"
#include "inventory/worn_objects.h"
#include "tests/inventory/crash_harness.h"
#include "tests/inventory/wearing_fixture.h"

#ifdef TAVRIN_TEST_HOOKS
namespace tavrin {
namespace {

using test::WearingTest;

TEST_F(WearingTest, WearingAndComposingAreWholeOrAbsentAfterACrash) {
  object_item hat{};
  int64_t texture = 0;
  // The wearing code's table is memory: each run reads it from the rows.
  auto reread = [] {
    clear_worn_objects();
    inventory_transaction transaction;
    collect_worn_objects(root_folder);
    transaction.commit();
  };
  auto take_texture_off = [&] {
    inventory_transaction transaction;
    item_row row = require_item(texture, "test");
    row[item_field::wear_data] = 0;
    update_item(row, "test");
    commit_or_fail(transaction, "test");
  };
  const std::vector<test::inventory_operation> ops = {
      [&] { hat = add_object(1, 100); },
      [&] { texture = add_worn_texture(textures_folder, 1, 4, 0, 32, 3); },
      [&] { reread(); wear(hat, true); },
      [] { compose_skin_textures(); },
      take_texture_off,
      [] { compose_skin_textures(); },
      [&] { reread(); wear(hat, false); },
  };
  test::expect_each_transaction_whole(path_, ops, 2, [&] {
    EXPECT_FALSE(row_worn(hat.key));
    EXPECT_EQ(worn_objects().count, 0);
  });
}

}  // namespace
}  // namespace tavrin
#endif  // TAVRIN_TEST_HOOKS
