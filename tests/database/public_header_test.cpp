// The public interface alone: this file includes database.h and nothing else
// of the engine, and uses it end to end. The aliases below would clash with
// the engine's internal records and the platform's types if database.h
// pulled in their headers, so this file compiles only while it does not.
#include "database/database.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace tavrin {
using open_database = void;
using block_cache = void;
using block_buffer = void;
using backup_tracker = void;
using file_handle = void;
using critical_section = void;
using index_descriptor = void;
}  // namespace tavrin

namespace tavrin {
namespace {

TEST(PublicHeader, ServesADatabaseThroughTheInterfaceAlone) {
  const std::string path = testing::TempDir() + "tavrin_public_header_" +
                           std::to_string(reinterpret_cast<uintptr_t>(&path)) + ".db";
  ASSERT_EQ(db_create_database(path), 0);
  db_handle db = db_open_database(path);
  ASSERT_GE(db, 0);
  table_definition definition;
  ASSERT_EQ(db_construct_table_definition(definition, "uint4 id string12 name"), 0);
  ASSERT_EQ(db_create_table(db, "people", definition), 0);
  index_definition index;
  ASSERT_EQ(db_construct_index_definition(index, "id"), 0);
  ASSERT_EQ(db_create_index(db, "people", "PRIMARY", index), 0);
  table_handle table = db_open_table(db, "people", &definition);
  ASSERT_GT(table, 0);
  uint8_t record[16] = {7, 0, 0, 0, 'a', 'd', 'a'};
  ASSERT_EQ(db_insert(table, record, sizeof record), 0);
  std::memset(record + 4, 0, 12);
  ASSERT_EQ(db_retrieve(table, record, sizeof record, search_equal, "PRIMARY"), 0);
  EXPECT_EQ(std::memcmp(record + 4, "ada", 4), 0);
  EXPECT_EQ(db_retrieve(table, record, sizeof record, search_greater, "PRIMARY"),
            db_error_not_found);
  EXPECT_EQ(db_lock_waiters(), 0);
  EXPECT_EQ(db_close_database(db), 0);
  EXPECT_EQ(db_delete_database(path), 0);
}

}  // namespace
}  // namespace tavrin
