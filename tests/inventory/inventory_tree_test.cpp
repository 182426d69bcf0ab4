/*
 * Exercises the inventory's item tree through a database: the default folders, new rows, sibling
 * links, moves, notices, purging and script saving. The helpers add and move each commit a
 * transaction of their own, so a test can read the outcome at once through children_of, links_of,
 * name_of or a full dump. Steps that belong together, such as an unlink and its delete, share one
 * transaction in the test body. Tree tests call create_default_tree first, because the fixed
 * folder keys they use as parents need rows behind them. An empty string from check_inventory_tree
 * means that it found nothing to report.
 */
#include "inventory/inventory_tree.h"

#include <gtest/gtest.h>

#include "database/schema.h"
#include "foundation/crypto/signature.h"
#include "inventory/default_tree.h"
#include "inventory/inventory_containers.h"
#include "inventory/inventory_catalogue.h"
#include "inventory/inventory_notices.h"
#include "tests/inventory/inventory_fixture.h"

namespace tavrin {
namespace {

using test::children_of;
using test::links_of;
using test::name_of;

class InventoryTree : public test::InventoryTest {
 protected:
  // Passing no_item as the key leaves the choice of key to the table; any other value is the key
  // the row must get. The row names the content signature of test_sign(7), but no container is
  // stored for it, so tests about contents store one themselves.
  int64_t add(int64_t parent, std::string_view name, uint8_t type = item_texture,
              int64_t key = no_item) {
    inventory_transaction t;
    int64_t added = add_inventory_item(type, test::test_sign(7).data(), name, 0, parent, nullptr,
                                       0, key, 0);
    EXPECT_EQ(t.commit(), 0);
    return added;
  }
  // A refused move still has to commit with 0, so callers learn whether anything moved by
  // comparing the tree.
  void move(int64_t key, int64_t folder) {
    inventory_transaction t;
    move_item(key, folder);
    EXPECT_EQ(t.commit(), 0);
  }
};

TEST(InventoryItemLayout, FieldsFillTheSchemaRow) {
  table_definition definition{};
  const inventory_table_entry& items = inventory_catalogue[inventory_items];
  ASSERT_EQ(db_construct_table_definition(definition, items.schema), 0);
  EXPECT_EQ(definition.record_size, item_field::size);
  // The key column is the row's first eight bytes; the fields follow in order.
  EXPECT_EQ(definition.columns[0].offset, item_field::key);
  EXPECT_EQ(definition.columns[0].size, 8u);
  // Each pair is the end of one field and the start of the next. Equal numbers mean the fields
  // touch, with neither a gap nor an overlap, so resizing a field without shifting its successor
  // fails here.
  const size_t ends[][2] = {
      {item_field::created + item_field::created_size, item_field::added},
      {item_field::type + 1, item_field::sign},
      {item_field::sign + 16, item_field::parent},
      {item_field::first_child + 8, item_field::name},
      {item_field::name + item_field::name_size, item_field::origin},
      {item_field::extra + 4, item_field::attachment_data},
      {item_field::attachment_data + item_field::attachment_data_size, item_field::wear_data},
      {item_field::wear_data + item_field::wear_data_size, item_field::temporary}};
  for (auto& e : ends) EXPECT_EQ(e[0], e[1]);
  const inventory_table_entry& pages = inventory_catalogue[inventory_containers];
  // The same definition is filled again, so checks on the items table must stay above this call.
  ASSERT_EQ(db_construct_table_definition(definition, pages.schema), 0);
  EXPECT_EQ(definition.record_size, container_field::size);
  EXPECT_EQ(definition.columns[2].offset, container_field::page);
  // The codes stand in one string, three letters per type, with no separator: type n starts at
  // character 3 * n, so type 2 would start at 6.
  EXPECT_EQ(std::string_view(item_type_codes).substr(3 * item_script, 3), "SCR");
  EXPECT_EQ(std::string_view(item_type_codes).substr(3 * item_sound, 3), "WAV");
}

TEST_F(InventoryTree, ANewInventoryHoldsTheDefaultFoldersInOrder) {
  create_default_tree();
  EXPECT_EQ(children_of(root_folder),
            (std::vector<int64_t>{objects_folder, bvh_folder, shapes_folder, sounds_folder,
                                  textures_folder, library_folder, temporary_folder, trash_folder}));
  std::vector<std::string> names;
  // Names are gathered in child order, which ties each label to its key: the third key,
  // shapes_folder, must read "Shapes".
  for (int64_t key : children_of(root_folder)) names.push_back(name_of(key));
  EXPECT_EQ(names, (std::vector<std::string>{"Objects", "BVH", "Shapes", "Sounds", "Textures",
                                             "Library", "Temporary", "Trash"}));
  EXPECT_EQ(name_of(root_folder), "Inventory");
  EXPECT_EQ(test::check_inventory_tree(), "");
  // A second start adds nothing.
  test::inventory_dump before = test::dump_inventory();
  create_default_tree();
  EXPECT_EQ(test::dump_inventory(), before);
}

TEST_F(InventoryTree, AMissingFolderComesBackInItsPlace) {
  create_default_tree();
  int64_t item = add(objects_folder, "kept");
  {
    // An older inventory without Textures (its place after Sounds empty).
    inventory_transaction t;
    item_row row = require_item(textures_folder, "test");
    // Unlinking comes before deleting, because the neighbours still point at this row. Deleted
    // alone, it would leave Sounds and Library linked to a key that no longer exists.
    unlink_item(row);
    delete_item(textures_folder, "test");
    // Library hangs off Sounds now; the missing folder goes right after Objects.
    ASSERT_EQ(t.commit(), 0);
  }
  create_default_tree();
  // Textures is expected second here, not fifth as in a new inventory, while the other seven
  // folders keep their relative order.
  EXPECT_EQ(children_of(root_folder),
            (std::vector<int64_t>{objects_folder, textures_folder, bvh_folder, shapes_folder,
                                  sounds_folder, library_folder, temporary_folder, trash_folder}));
  EXPECT_EQ(children_of(objects_folder), std::vector<int64_t>{item});
  EXPECT_EQ(test::check_inventory_tree(), "");
}

TEST_F(InventoryTree, NewKeysNamesAndLinks) {
  create_default_tree();
  struct key_case {
    int64_t greatest;  // made to exist first (-1: none beyond the defaults)
    int64_t expected;
  };
  // The order of the cases matters. With the defaults alone the next key is 1024; then a row with
  // key 5000 is made and the next one is 5001. Once 5000 exists, 1024 can't be expected again.
  for (key_case c : {key_case{-1, 1024}, key_case{5000, 5001}}) {
    if (c.greatest >= 0) add(objects_folder, "high", item_texture, c.greatest);
    EXPECT_EQ(add(objects_folder, "x"), c.expected);
  }
  struct name_case {
    std::string given, stored;
  };
  // An empty name is replaced by a placeholder, and 40 letters are cut to the first 32.
  for (const name_case& c : {name_case{"", "no_name"}, name_case{std::string(40, 'n'), std::string(32, 'n')},
                             name_case{"Chair", "Chair"}})
    EXPECT_EQ(name_of(add(textures_folder, c.given)), c.stored) << c.given;
  // A new row becomes the first child; its old first child follows it.
  int64_t a = add(sounds_folder, "a");
  int64_t b = add(sounds_folder, "b");
  EXPECT_EQ(children_of(sounds_folder), (std::vector<int64_t>{b, a}));
  EXPECT_EQ(links_of(a).prev, b);
  item_row row = require_item(b, "test");
  EXPECT_EQ(row[item_field::added], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&row[item_field::created]), 2), "20");
  EXPECT_EQ(test::check_inventory_tree(), "");
}

TEST_F(InventoryTree, UnlinkingTheFirstChildPromotesItsNextSibling) {
  create_default_tree();
  int64_t c = add(shapes_folder, "c");
  int64_t b = add(shapes_folder, "b");
  int64_t a = add(shapes_folder, "a");
  inventory_transaction t;
  // Rows were added as c, b, a, so the chain reads a, b, c. Each row is fetched just before it is
  // unlinked, since a copy read earlier would carry links that later changes have made stale.
  unlink_item(require_item(a, "test"));
  EXPECT_EQ(links_of(shapes_folder).first_child, b);
  EXPECT_EQ(links_of(b).prev, no_item);
  unlink_item(require_item(c, "test"));  // the last one
  EXPECT_EQ(links_of(b).next, no_item);
  EXPECT_EQ(t.commit(), 0);
}

TEST_F(InventoryTree, AFolderNeverMovesIntoItselfOrBelowItself) {
  create_default_tree();
  int64_t outer = add(objects_folder, "outer", item_folder);
  int64_t inner = add(outer, "inner", item_folder);
  int64_t deepest = add(inner, "deepest", item_folder);
  int64_t item = add(deepest, "item");
  test::inventory_dump before = test::dump_inventory();
  // The targets are the folder itself, its child and its grandchild, so a check of the direct
  // parent alone would not be enough. The whole dump is compared, which also catches a half-done
  // move.
  for (int64_t target : {outer, inner, deepest}) {
    move(outer, target);
    EXPECT_EQ(test::dump_inventory(), before) << target;
  }
  // The first argument is the item looked for, the second the folder that may hold it at any
  // depth.
  EXPECT_TRUE(is_inside(deepest, outer));
  EXPECT_FALSE(is_inside(outer, deepest));
  EXPECT_FALSE(is_inside(deepest, item));  // an item holds nothing
  // A real move: the item goes to the front of the Trash, the folder too.
  move(item, trash_folder);
  // The item arrived first and inner is put in front of it, hence the order inner, item. Folder
  // deepest has no move of its own; it stays below inner.
  move(inner, trash_folder);
  EXPECT_EQ(children_of(trash_folder), (std::vector<int64_t>{inner, item}));
  EXPECT_TRUE(children_of(outer).empty());
  EXPECT_EQ(test::check_inventory_tree(), "");
}

std::vector<inventory_notice> seen_notices;
std::vector<uint32_t> seen_values;
// The listener has no fixture object to write to, so it collects into a variable shared by the
// whole file, which the test must clear before use.
void record_value(uint32_t value) { seen_values.push_back(value); }

TEST_F(InventoryTree, NoticesQueueOnlyWhileTheWindowListens) {
  create_default_tree();
  seen_values.clear();
  int64_t first = add(objects_folder, "first");
  EXPECT_TRUE(take_inventory_notices().empty());
  set_inventory_notice_listener(record_value);
  int64_t second = add(objects_folder, "second");
  move(first, trash_folder);
  std::vector<inventory_notice> notices = take_inventory_notices();
  set_inventory_notice_listener(nullptr);
  // One notice comes from adding second, which lands in front of first, and one from first leaving
  // Objects. The earlier add left nothing, as no listener was set then.
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].kind, notice_insert_line);
  EXPECT_EQ(notices[0].key, second);
  EXPECT_EQ(notices[0].before, first);
  EXPECT_EQ(notices[1].kind, notice_remove_line);  // the move into an empty Trash inserts no line
  EXPECT_EQ(notices[1].key, first);
  EXPECT_EQ(seen_values, (std::vector<uint32_t>{100, 100}));
  move(second, trash_folder);
  EXPECT_TRUE(take_inventory_notices().empty());
}

TEST_F(InventoryTree, PurgeDeletesBelowKeepsWornItemsAndReleasesContents) {
  create_default_tree();
  auto sign = test::test_sign(7);
  std::vector<uint8_t> content = test::pattern_bytes(9000, 1);
  int64_t folder = add(trash_folder, "folder", item_folder);
  int64_t sub = add(folder, "sub", item_folder);
  int64_t worn = 0;
  {
    inventory_transaction t;
    for (int i = 0; i < 3; ++i) {
      // The same content is stored once per item, so the three calls make one container with three
      // references.
      store_inventory_container(item_texture, sign.data(), content.data(), uint32_t(content.size()));
      add_inventory_item(item_texture, sign.data(), "t", 0, i == 0 ? sub : folder, nullptr, 0, -1, 0);
    }
    uint8_t wear[20] = {1};
    worn = add_inventory_item(item_object, nullptr, "worn", 0, sub, wear, 0, -1, 0);
    ASSERT_EQ(t.commit(), 0);
  }
  EXPECT_EQ(test::reference_count_of(item_texture, sign), 3u);
  int64_t outside = add(objects_folder, "outside");
  {
    inventory_transaction t;
    item_row trash = require_item(trash_folder, "test");
    int64_t first = item_link(trash, item_field::first_child);
    // The first child is read before the link is cleared, or the purge would have no starting
    // point. The link must go because it names a folder that the purge deletes, and the worn item
    // is then hung under the Trash.
    set_item_link(trash, item_field::first_child, no_item);
    update_item(trash, "test");
    purge_items(first);
    ASSERT_EQ(t.commit(), 0);
  }
  EXPECT_EQ(children_of(trash_folder), std::vector<int64_t>{worn});
  EXPECT_FALSE(item_exists(folder));
  EXPECT_FALSE(item_exists(sub));
  EXPECT_TRUE(item_exists(outside));
  // Three references less three purged textures leaves 0, and the pages go too. The item outside
  // has the same signature yet keeps nothing alive: references are counted by storing content, not
  // by adding a row.
  EXPECT_EQ(test::reference_count_of(item_texture, sign), 0u);
  EXPECT_EQ(test::page_count_of(item_texture, sign), 0u);
  EXPECT_EQ(test::check_inventory_tree(), "");
}

TEST_F(InventoryTree, SavingAScriptReplacesItsContentAndName) {
  create_default_tree();
  const std::string old_text = "old text";
  signature old_sign;
  compute_signature(old_text.data(), old_text.size(), old_sign);
  int64_t script = 0;
  {
    inventory_transaction t;
    store_inventory_container(item_script, old_sign.bytes,
                              reinterpret_cast<const uint8_t*>(old_text.data()), uint32_t(old_text.size()));
    script = add_inventory_item(item_script, old_sign.bytes, "s", 0, objects_folder, nullptr, 0, -1, 0);
    ASSERT_EQ(t.commit(), 0);
  }
  const std::string text = "new text of the script";
  // The last argument says that the text has changed. The old signature then loses its one
  // reference and the new one gains one, while the script keeps its key.
  EXPECT_EQ(save_inventory_script(script, "renamed", reinterpret_cast<const uint8_t*>(text.data()),
                                  uint32_t(text.size()), true), 0);
  EXPECT_EQ(name_of(script), "renamed");
  signature sign;
  compute_signature(text.data(), text.size(), sign);
  std::array<uint8_t, 16> old_key, new_key;
  std::memcpy(old_key.data(), old_sign.bytes, 16);
  std::memcpy(new_key.data(), sign.bytes, 16);
  EXPECT_EQ(test::reference_count_of(item_script, old_key), 0u);
  EXPECT_EQ(test::reference_count_of(item_script, new_key), 1u);
  item_row row = require_item(script, "test");
  EXPECT_EQ(std::memcmp(&row[item_field::sign], sign.bytes, 16), 0);
  // Only the name when unchanged; a folder is left alone.
  EXPECT_EQ(save_inventory_script(script, "again", nullptr, 0, false), 0);
  // Still 1, not 2: a save that only renames must not store the content again.
  EXPECT_EQ(test::reference_count_of(item_script, new_key), 1u);
  EXPECT_EQ(name_of(script), "again");
  // Success is returned for a folder as well, so the unchanged name is the evidence that nothing
  // was written.
  EXPECT_EQ(save_inventory_script(objects_folder, "no", nullptr, 0, true), 0);
  EXPECT_EQ(name_of(objects_folder), "Objects");
}

}  // namespace
}  // namespace tavrin
