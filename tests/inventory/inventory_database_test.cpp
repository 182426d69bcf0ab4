/*
 * Tests the inventory as a file on disk: its creation, its locking against another process, and
 * its replacement by a restored copy waiting beside it under the suffix .NEW. A one-byte mark in a
 * parameters row tells the files apart, written by make_inventory and read by mark_of, so a test
 * can see which file ended up under which name. The open inventory is shared state in
 * inventory_tables, so both helpers close it before they return and the next path can be opened.
 */
#include "inventory/inventory_database.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "database/database_slots.h"
#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "inventory/inventory_restore.h"
#include "inventory/layout_parameters.h"
#include "platform/system_info.h"

namespace tavrin {
namespace {

class InventoryFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    install_default_db_page_cipher();
    // The process id keeps test processes running side by side out of each other's folder; a
    // folder left by an earlier run with the same id is emptied first.
    folder_ = std::filesystem::path(testing::TempDir()) /
              ("tavrin_inventory_" + std::to_string(process_id()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    path_ = (folder_ / "INVENTORY.DB").string();
  }
  void TearDown() override {
    // Closes before the folder is deleted, for tests that stop early with the inventory open.
    close_inventory_database();
    std::filesystem::remove_all(folder_);
  }

  // A closed inventory file whose PARAMETERS record 7 holds the mark.
  void make_inventory(const std::string& path, uint8_t mark) {
    ASSERT_EQ(open_inventory_database(path), 0);
    uint8_t row[parameters_row::size] = {};
    put_u32le(&row[parameters_row::nr], 7);
    row[parameters_row::data] = mark;
    ASSERT_EQ(db_insert(inventory_tables.tables[inventory_parameters], row, sizeof row), 0);
    close_inventory_database();
  }
  // The mark of the inventory at the path (-1 when it does not open).
  int mark_of(const std::string& path) {
    if (open_inventory_database(path) != 0) return -1;
    uint8_t row[parameters_row::size] = {};
    // The row goes in with only its key set and comes back filled by the retrieve.
    put_u32le(&row[parameters_row::nr], 7);
    int32_t rc = db_retrieve(inventory_tables.tables[inventory_parameters], row, sizeof row,
                             search_equal, "PRIMARY");
    close_inventory_database();
    // The mark is a byte, 0 to 255, so -1 cannot be mistaken for one; a missing record gives -1
    // too.
    return rc == 0 ? row[parameters_row::data] : -1;
  }

  std::filesystem::path folder_;
  std::string path_;
};

TEST_F(InventoryFolder, FirstOpenCreatesTheCatalogueWithPrivateMode) {
  ASSERT_EQ(open_inventory_database(path_), 0);
  std::set<std::string> names;
  uint32_t indexes = 0;
  // Tables and indexes are asked for by ordinal from 0, and the first nonzero code ends each loop.
  for (uint32_t n = 0;; ++n) {
    char name[db_name_size + 1] = {};
    if (db_query_table_name(inventory_tables.database, n, name) != 0) break;
    names.insert(name);
    for (uint32_t i = 0;; ++i) {
      char index[db_name_size + 1] = {};
      if (db_query_index_name(inventory_tables.database, name, i, index) != 0) break;
      ++indexes;
    }
  }
  EXPECT_EQ(names.size(), 15u);
  EXPECT_EQ(indexes, 19u);
  for (const inventory_table_entry& table : inventory_catalogue) {
    EXPECT_TRUE(names.count(std::string(table.name))) << table.name;
    table_definition definition{};
    ASSERT_EQ(db_query_table_definition(inventory_tables.database, table.name, &definition), 0);
    EXPECT_EQ(definition.record_size, table.record_size) << table.name;
  }
  for (table_handle handle : inventory_tables.tables) EXPECT_GT(handle, 0);
  close_inventory_database();
  EXPECT_EQ(inventory_tables.database, -1);
  struct stat info{};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(InventoryFolder, AnotherProcessHoldingTheFileGivesItsCode) {
  make_inventory(path_, 1);
  // Opened below the inventory layer, so that inventory_tables stays closed and the child's open
  // really tries the file.
  db_handle holder = intern_db_open_database(path_, true, true);
  ASSERT_GE(holder, 0);
  pid_t child = ::fork();
  // An exit status carries only 0 to 255, so the negative code is negated: -32 arrives as 32.
  // _exit keeps the child from running the test program's own exit handlers.
  if (child == 0) ::_exit(-open_inventory_database(path_));
  int status = 0;
  ::waitpid(child, &status, 0);
  // Closed only after the child has ended, so the file is held during its whole attempt, and
  // before the ASSERT, which could return early.
  db_close_database(holder);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_TRUE(WEXITSTATUS(status) == 32 || WEXITSTATUS(status) == 33) << WEXITSTATUS(status);
}

TEST_F(InventoryFolder, ValidRestoreReplacesTheInventoryAndKeepsTheOldOne) {
  make_inventory(path_, 1);
  make_inventory(path_ + ".NEW", 2);
  EXPECT_TRUE(take_restored_inventory(path_));
  // The marks show the exchange: the waiting file, 2, now has the main name and the former
  // inventory, 1, is kept as .OLD.
  EXPECT_EQ(mark_of(path_), 2);
  EXPECT_EQ(mark_of(path_ + ".OLD"), 1);
  EXPECT_FALSE(std::filesystem::exists(path_ + ".NEW"));
  // Nothing waiting: nothing happens.
  EXPECT_FALSE(take_restored_inventory(path_));
  EXPECT_EQ(mark_of(path_), 2);
}

TEST_F(InventoryFolder, DamagedRestoreIsSetAside) {
  make_inventory(path_, 1);
  // Not a database at all.
  std::ofstream(path_ + ".NEW") << std::string(4096, 'x');
  EXPECT_FALSE(take_restored_inventory(path_));
  EXPECT_EQ(mark_of(path_), 1);
  EXPECT_TRUE(std::filesystem::exists(path_ + ".NEW.BAD"));
  EXPECT_FALSE(std::filesystem::exists(path_ + ".NEW"));
  // A database whose blocks after the header are damaged.
  make_inventory(path_ + ".NEW", 2);
  {
    // Opening for both reading and writing keeps the existing bytes, and the block closes the
    // stream so the damage is written out before the restore reads it.
    std::fstream f(path_ + ".NEW", std::ios::in | std::ios::out | std::ios::binary);
    auto size = std::filesystem::file_size(path_ + ".NEW");
    // Starts at 612, 100 bytes into the second 512-byte block, then 1124 and so on. The first
    // block stays whole, so a look at the header alone would not find the damage.
    for (std::streamoff offset = 512 + 100; offset + 20 < std::streamoff(size); offset += 512) {
      f.seekp(offset);
      f.write("damage damage damage", 20);
    }
  }
  EXPECT_FALSE(take_restored_inventory(path_));
  EXPECT_EQ(mark_of(path_), 1);
}

TEST_F(InventoryFolder, ARestoreCutAtAnyPointLeavesAnInventoryThatOpens) {
  // The fixed seed repeats the delays, but where the kill lands still depends on scheduling.
  std::mt19937 random(12345);
  for (int round = 0; round < 20; ++round) {
    std::filesystem::remove(path_);
    std::filesystem::remove(path_ + ".OLD");
    make_inventory(path_, 1);
    make_inventory(path_ + ".NEW", 2);
    // Both files are closed by now, so the child inherits no open inventory.
    pid_t child = ::fork();
    if (child == 0) {
      take_restored_inventory(path_);
      ::_exit(0);
    }
    // Waits 0 to 19999 microseconds, so that the kill may fall before, during or after the
    // exchange.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Either mark is right, depending on how far the child got; -1 would mean that no readable
    // inventory was left.
    int mark = mark_of(path_);
    EXPECT_TRUE(mark == 1 || mark == 2) << "round " << round << " mark " << mark;
    // The next start completes or repeats the exchange.
    take_restored_inventory(path_);
    // The result of the call above is not checked, since it depends on whether the child had
    // already finished; the mark must be 2 either way.
    EXPECT_EQ(mark_of(path_), 2) << "round " << round;
  }
}

}  // namespace
}  // namespace tavrin
