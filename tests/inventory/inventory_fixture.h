// tests/inventory/inventory_fixture.h: what the inventory tests share: an
// open INVENTORY.DB in a scratch folder, a checker of the tree and the
// containers, a dump of every table's records, and helpers to build rows
// and contents.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "inventory/inventory_rows.h"

namespace tavrin::test {

// The records of every catalogue table, in catalogue order, each table's
// records in the order of its first index.
using inventory_dump = std::vector<std::vector<std::vector<uint8_t>>>;
inventory_dump dump_inventory();

// The tree's rules: walking from the root every row along the next links
// exists and carries the expected parent and previous sibling, folders are
// walked below, every row of the table is met exactly once. The
// containers' rules: every container has page 0 with a count of at least 1
// and exactly the pages its length needs. Returns the first broken rule,
// or an empty text.
std::string check_inventory_tree();

// The rows of INVENTORY13 by key and the pages of INCONTAINER6 in key
// order, read once for several checks.
struct inventory_snapshot {
  std::map<int64_t, item_row> items;
  std::vector<std::vector<uint8_t>> pages;
};
inventory_snapshot take_inventory_snapshot();
std::string check_inventory_tree(const inventory_snapshot& snapshot);

// The key, parent, prev, next, first_child of a row (it must exist).
struct item_links {
  int64_t key, parent, prev, next, first_child;
  bool operator==(const item_links&) const = default;
};
item_links links_of(int64_t key);
// The keys of a folder's children in order.
std::vector<int64_t> children_of(int64_t folder);
std::string name_of(int64_t key);

// A 16-byte signature from a number.
std::array<uint8_t, 16> test_sign(uint32_t n);
// Bytes derived from a seed.
std::vector<uint8_t> pattern_bytes(size_t length, uint32_t seed);
// The reference count of a container (0 when it is not stored).
uint32_t reference_count_of(uint8_t typ, const std::array<uint8_t, 16>& sign);
// The number of INCONTAINER6 pages stored for (typ, sign).
uint32_t page_count_of(uint8_t typ, const std::array<uint8_t, 16>& sign);

// An object container naming the given meshes (parts) and items
// {type, signature}.
std::vector<uint8_t> object_content(const std::vector<std::array<uint8_t, 16>>& meshes,
                                    const std::vector<std::pair<uint8_t, std::array<uint8_t, 16>>>& items);

// Where the scratch folders go.
std::filesystem::path scratch_root();

// A scratch folder with INVENTORY.DB open (created empty).
class InventoryTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  void reopen();
  std::filesystem::path folder_;
  std::string path_;
};

}  // namespace tavrin::test
