/*
 * Tests the steps that bring an existing inventory into shape: moving old containers to the new
 * layout, repairing the tree once, and resetting the backup reminder. Each test first commits the
 * state it needs, often by writing raw rows, then runs a step and reads the tables back. Where a
 * step must do its work only once, the whole dump is compared before and after a further run.
 */
#include "inventory/inventory_start.h"

#include <gtest/gtest.h>

#include "database/database.h"
#include "inventory/backup_reminder.h"
#include "inventory/inventory_containers.h"
#include "inventory/inventory_database.h"
#include "inventory/inventory_tree.h"
#include "inventory/parameters_record.h"
#include "tests/inventory/inventory_fixture.h"

namespace tavrin {
namespace {

using test::test_sign;
using sign16 = std::array<uint8_t, 16>;

class InventoryStart : public test::InventoryTest {
 protected:
  // Writes an old-layout container of `length` bytes in 500-byte pages.
  void write_old_container(uint8_t typ, const sign16& sign, const std::vector<uint8_t>& content,
                           uint32_t count) {
    inventory_transaction t;
    std::array<uint8_t, old_container_field::size> row{};
    size_t done = 0;
    // Page 0 is written even for empty content, since it carries the count and the length.
    for (uint16_t page = 0; page == 0 || done < content.size(); ++page) {
      // Without this, a short last page would keep bytes of the page before it.
      row.fill(0);
      row[0] = typ;
      std::memcpy(&row[1], sign.data(), 16);
      put_u16le(&row[old_container_field::page], page);
      size_t at = page == 0 ? old_container_field::first_content : old_container_field::content;
      size_t room = page == 0 ? old_container_field::first_content_size : old_container_field::content_size;
      if (page == 0) {
        put_u32le(&row[old_container_field::reference_count], count);
        put_u32le(&row[old_container_field::length], uint32_t(content.size()));
      }
      size_t part = std::min(room, content.size() - done);
      // An empty vector may return a null pointer, which memcpy must not be given even for zero
      // bytes.
      if (part) std::memcpy(&row[at], content.data() + done, part);
      done += part;
      ASSERT_EQ(db_insert(inventory_tables.tables[inventory_old_containers], row.data(), row.size()), 0);
    }
    ASSERT_EQ(t.commit(), 0);
  }
  size_t old_rows() { return test::dump_inventory()[inventory_old_containers].size(); }
};

TEST_F(InventoryStart, OldContainersMoveToTheNewLayout) {
  struct old_case {
    uint32_t length, pages;
  };
  // 7972 bytes still fit one new page and 7973 need a second. The length also serves as signature
  // number and pattern seed, and 3 more than it is the count, so length 0 is stored with count 3.
  const old_case cases[] = {{0, 1}, {1000, 1}, {7972, 1}, {7973, 2}};
  for (const old_case& c : cases)
    write_old_container(item_texture, test_sign(c.length), test::pattern_bytes(c.length, c.length),
                        c.length + 3);
  // A stray later page without its page 0.
  write_old_container(item_sound, test_sign(9), {}, 1);
  {
    inventory_transaction t;
    std::array<uint8_t, old_container_field::size> row{};
    row[0] = item_sound;
    std::memcpy(&row[1], test_sign(9).data(), 16);
    // The page field of the row is still 0, so this removes the page 0 written above. The same
    // buffer then goes in as page 2, which leaves a container without a beginning.
    ASSERT_EQ(db_delete(inventory_tables.tables[inventory_old_containers], row.data(), row.size(), "PRIMARY"), 0);
    put_u16le(&row[old_container_field::page], 2);
    ASSERT_EQ(db_insert(inventory_tables.tables[inventory_old_containers], row.data(), row.size()), 0);
    ASSERT_EQ(t.commit(), 0);
  }
  convert_old_containers();
  EXPECT_EQ(old_rows(), 0u);
  for (const old_case& c : cases) {
    sign16 sign = test_sign(c.length);
    EXPECT_EQ(test::page_count_of(item_texture, sign), c.pages) << c.length;
    EXPECT_EQ(test::reference_count_of(item_texture, sign), c.length + 3) << c.length;
    std::vector<uint8_t> back;
    inventory_transaction t;
    ASSERT_TRUE(read_inventory_container(item_texture, sign.data(), back));
    EXPECT_EQ(back, test::pattern_bytes(c.length, c.length)) << c.length;
    EXPECT_EQ(t.commit(), 0);
  }
  // The stray page is gone from the old table and has produced no container in the new one.
  EXPECT_EQ(test::page_count_of(item_sound, test_sign(9)), 0u);
  // Nothing left: the next start changes nothing.
  test::inventory_dump before = test::dump_inventory();
  convert_old_containers();
  EXPECT_EQ(test::dump_inventory(), before);
}

TEST_F(InventoryStart, TheRepairRunsOnceAndTrashesUnreachableRows) {
  create_default_tree();
  int64_t lost = 0, lost_child = 0;
  {
    inventory_transaction t;
    lost = add_inventory_item(item_folder, nullptr, "lost", 0, objects_folder, nullptr, 0, -1, 0);
    lost_child = add_inventory_item(item_texture, nullptr, "child", 7, lost, nullptr, 0, -1, 0);
    // Cut the folder loose as a broken write would leave it.
    unlink_item(require_item(lost, "test"));
    ASSERT_EQ(t.commit(), 0);
  }
  parameters_row_bytes marker;
  // With this record already present, the first repair below must leave everything as it is.
  key_parameters_row(marker, parameters_start_data);
  {
    inventory_transaction t;
    insert_parameters_record(marker, "test");
    ASSERT_EQ(t.commit(), 0);
  }
  test::inventory_dump before = test::dump_inventory();
  repair_tree_once();
  EXPECT_EQ(test::dump_inventory(), before);  // the marker keeps the row where it is
  {
    inventory_transaction t;
    ASSERT_EQ(db_delete(inventory_tables.tables[inventory_parameters], marker, sizeof marker, "PRIMARY"), 0);
    ASSERT_EQ(t.commit(), 0);
  }
  repair_tree_once();
  // Both rows end up directly in the Trash, the child no longer inside its folder, and the one
  // added later stands first.
  EXPECT_EQ(test::children_of(trash_folder), (std::vector<int64_t>{lost_child, lost}));
  EXPECT_EQ(test::check_inventory_tree(), "");
  EXPECT_EQ(get_u32le(&require_item(lost_child, "test")[item_field::extra]), 0u);
  parameters_row_bytes row;
  // The repair has written its marker again, so a further run would be skipped.
  EXPECT_TRUE(read_parameters_record(parameters_start_data, row, "test"));
}

TEST_F(InventoryStart, ARestoreResetsTheReminder) {
  create_default_tree();
  backup_reminder reminder{};
  put_u32le(&reminder[backup_reminder_field::next_day], 40000);
  put_u32le(&reminder[backup_reminder_field::postpone_days], 7);
  save_backup_reminder(reminder);
  {
    inventory_transaction t;
    add_inventory_item(item_texture, nullptr, "x", 0, objects_folder, nullptr, 0, 7000, 0);
    ASSERT_EQ(t.commit(), 0);
  }
  reset_backup_reminder(45000);
  reminder = load_backup_reminder();
  // The new day is 14 after the one passed in: 45000 gives 45014, whatever day was stored before.
  // The reference key becomes 7000, the highest key in the inventory.
  EXPECT_EQ(get_u32le(&reminder[backup_reminder_field::next_day]), 45014u);
  EXPECT_EQ(get_u32le(&reminder[backup_reminder_field::postpone_days]), 0u);
  EXPECT_EQ(get_u64le(&reminder[backup_reminder_field::reference_key]), 7000u);
  EXPECT_EQ(get_highest_inventory_key(), 7000);
}

TEST_F(InventoryStart, DeepFoldersAreWalkedWithoutTheThreadStack) {
  create_default_tree();
  // Each folder lies inside the one before, so a walk that called itself once per level would need
  // 100000 nested calls.
  constexpr int depth = 100000;
  {
    inventory_transaction t;
    int64_t parent = objects_folder;
    for (int i = 0; i < depth; ++i)
      parent = add_inventory_item(item_folder, nullptr, "d", 0, parent, nullptr, 0, -1, 0);
    ASSERT_EQ(t.commit(), 0);
  }
  repair_tree_once();
  EXPECT_EQ(test::check_inventory_tree(), "");
  inventory_transaction t;
  item_row objects = require_item(objects_folder, "test");
  int64_t first = item_link(objects, item_field::first_child);
  // The chain is cut from its folder before the purge, so Objects is not left pointing at a
  // deleted row.
  set_item_link(objects, item_field::first_child, no_item);
  update_item(objects, "test");
  purge_items(first);
  ASSERT_EQ(t.commit(), 0);
  // What remains is the root and its eight default folders.
  EXPECT_EQ(test::dump_inventory()[inventory_items].size(), 9u);
}

}  // namespace
}  // namespace tavrin
