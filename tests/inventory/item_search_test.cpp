// The rows a search lists: matching rows with their ancestors in tree
// order, the same whether the table's keys are given in turn or spread far
// apart; Worn lists worn items only.
#include "inventory/item_search.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/bytes.h"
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

// Matches at every depth, folders matching themselves with nothing below,
// names that match only once folded, deleted rows in the Trash, and typed
// wildcards: each listed row once, ancestors first, siblings in chain order
// (a new row comes first in its folder).
TEST_F(ItemSearchTest, EveryDepthFoldedNamesAndTheTrashKeepTheirOrder) {
  fresh_database();
  const int64_t blue = add(item_folder, "Blue SKY", objects_folder, no_item);
  add(item_object, "stone", blue, no_item);
  const int64_t deep = add(item_folder, "deep", blue, no_item);
  const int64_t deeper = add(item_folder, "deeper", deep, no_item);
  add(item_texture, "skylight", deeper, no_item);
  add(item_sound, "wind", deeper, no_item);
  add(item_sound, "SKYE", deep, no_item, 1);
  add(item_folder, "sky room", textures_folder, no_item);  // matches with nothing below
  add(item_texture, "\xc9t\xe9 sky", textures_folder, no_item);
  add(item_texture, "spy", textures_folder, no_item);
  add(item_object, "old sky", trash_folder, no_item);
  add(item_object, "old ground", trash_folder, no_item);

  EXPECT_EQ(listed("sky", false),
            (std::vector<std::string>{"0:Inventory", "1:Objects", "2:Blue SKY", "3:deep", "4:WAV SKYE (worn)",
                                      "4:deeper", "5:TEX skylight", "1:Textures", "2:TEX \xc9t\xe9 sky",
                                      "2:sky room", "1:Trash", "2:OBJ old sky"}));
  EXPECT_EQ(listed("\xc9T\xc9", false),
            (std::vector<std::string>{"0:Inventory", "1:Textures", "2:TEX \xc9t\xe9 sky"}));
  EXPECT_EQ(listed("s?y", false),
            (std::vector<std::string>{"0:Inventory", "1:Objects", "2:Blue SKY", "3:deep", "4:WAV SKYE (worn)",
                                      "4:deeper", "5:TEX skylight", "1:Textures", "2:TEX spy",
                                      "2:TEX \xc9t\xe9 sky", "2:sky room", "1:Trash", "2:OBJ old sky"}));
  EXPECT_EQ(listed("old*d", false), (std::vector<std::string>{"0:Inventory", "1:Trash", "2:OBJ old ground"}));
  EXPECT_EQ(listed("", true), (std::vector<std::string>{"0:Inventory", "1:Objects", "2:Blue SKY", "3:deep",
                                                        "4:WAV SKYE (worn)"}));
}

// Rows added, renamed and moved to the Trash earlier in the search's own
// transaction are listed as they now stand.
TEST_F(ItemSearchTest, ASearchSeesTheChangesOfItsOwnTransaction) {
  fresh_database();
  const int64_t old_sky = add(item_texture, "old sky", textures_folder, no_item);
  const int64_t renamed = add(item_texture, "ground", textures_folder, no_item);
  inventory_transaction transaction;
  uint8_t sign[16] = {item_texture, 1};
  add_inventory_item(item_texture, sign, "Sky blue", 0, textures_folder, nullptr, 1, no_item, 0);
  item_row row = require_item(renamed, "test");
  std::memcpy(&row[item_field::name], "skyline\0", 8);
  update_item(row, "test");
  move_item(old_sky, trash_folder);
  std::vector<std::string> lines;
  for (const search_line& line : list_search_matches(search_pattern_of("sky"), false))
    lines.push_back(std::to_string(line.depth) + ":" + format_item_line(line.row));
  EXPECT_EQ(transaction.commit(), 0);
  EXPECT_EQ(lines, (std::vector<std::string>{"0:Inventory", "1:Textures", "2:TEX Sky blue", "2:TEX skyline",
                                             "1:Trash", "2:TEX old sky"}));
}

// A pattern without a star at each end is matched against the whole line.
TEST(ItemSearchPatterns, OnlyStarsAtBothEndsLetTheTextStandAnywhere) {
  item_row row{};
  put_i64le(&row[item_field::key], 5000);
  row[item_field::type] = item_texture;
  std::memcpy(&row[item_field::name], "Sky Blue", 8);
  struct pattern_case {
    const char* pattern;
    bool found;
  };
  const pattern_case cases[] = {
      {"*sky*", true}, {"sky*", false},   {"*sky", false}, {"tex sky blue", true}, {"*blue", true},
      {"**", true},    {"*y b*", true},   {"*yb*", false}, {"*s?y*", true},        {"*s*e*", true},
  };
  for (const pattern_case& c : cases) EXPECT_EQ(line_matches(row, c.pattern), c.found) << c.pattern;
}

}  // namespace
}  // namespace tavrin::test
