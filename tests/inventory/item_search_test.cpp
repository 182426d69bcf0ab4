// The rows a search lists: matching rows with their ancestors in tree
// order, the same whether the table's keys are given in turn or spread far
// apart; Worn lists worn items only.
#include "inventory/item_search.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "inventory/default_tree.h"
#include "inventory/inventory_database.h"
#include "inventory/inventory_tree.h"
#include "inventory/item_lines.h"
#include "tests/inventory/inventory_fixture.h"

namespace tavrin::test {
namespace {

class ItemSearchTest : public InventoryTest {
 protected:
  // An empty INVENTORY.DB with the default tree.
  void fresh_database() {
    close_inventory_database();
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    ASSERT_EQ(open_inventory_database(path_), 0);
    create_default_tree();
  }
  int64_t add(uint8_t type, const std::string& name, int64_t parent, int64_t key, uint8_t worn = 0) {
    uint8_t sign[16] = {type, uint8_t(key), uint8_t(key >> 8), uint8_t(key >> 16)};
    uint8_t wear_data[20] = {worn};
    inventory_transaction transaction;
    const int64_t made = add_inventory_item(type, type == item_folder ? nullptr : sign, name, 0, parent, wear_data,
                                            1, key, 0);
    EXPECT_EQ(transaction.commit(), 0);
    return made;
  }
  // "depth:line" of each listed row.
  std::vector<std::string> listed(const std::string& typed, bool worn_only) {
    inventory_transaction transaction;
    std::vector<std::string> out;
    for (const search_line& line : list_search_matches(search_pattern_of(typed), worn_only))
      out.push_back(std::to_string(line.depth) + ":" + format_item_line(line.row));
    EXPECT_EQ(transaction.commit(), 0);
    return out;
  }
};

TEST_F(ItemSearchTest, MatchesComeWithTheirAncestorsWhateverTheKeys) {
  struct keys {
    const char* name;
    int64_t outer, inner, sky, cloud, skyline;
  };
  const keys rows[] = {
      {"keys given in turn", no_item, no_item, no_item, no_item, no_item},
      {"keys far apart", 900000000, 5000, 70000000, 2000000000, 3000},
  };
  for (const keys& k : rows) {
    fresh_database();
    const int64_t outer = add(item_folder, "outer", objects_folder, k.outer);
    const int64_t inner = add(item_folder, "inner", outer, k.inner);
    add(item_texture, "Sky", inner, k.sky);
    add(item_sound, "cloud", outer, k.cloud, 1);
    add(item_shape, "skyline", shapes_folder, k.skyline, 1);
    EXPECT_EQ(listed("sky", false),
              (std::vector<std::string>{"0:Inventory", "1:Objects", "2:outer", "3:inner", "4:TEX Sky", "1:Shapes",
                                        "2:SHP skyline (worn)"}))
        << k.name;
    EXPECT_EQ(listed("", true),
              (std::vector<std::string>{"0:Inventory", "1:Objects", "2:outer", "3:WAV cloud (worn)", "1:Shapes",
                                        "2:SHP skyline (worn)"}))
        << k.name;
    EXPECT_EQ(listed("nothing like it", false), std::vector<std::string>{}) << k.name;
    TearDown();
  }
  SetUp();
}

}  // namespace
}  // namespace tavrin::test
