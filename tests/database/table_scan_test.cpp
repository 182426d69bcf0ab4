// The walk over a table's records hands out what a "first" retrieve and
// "greater" retrieves after it return, in the same order, with the same
// error where they fail, inside and outside an explicit transaction.
#include "database/table_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "database/block_cache.h"
#include "database/database_slots.h"
#include "database/global_lock_scope.h"
#include "database/table_catalog.h"
#include "database/transaction.h"
#include "foundation/bytes.h"
#include "tests/database/db_test_support.h"
#include "tests/database/record_walk.h"

namespace tavrin {
namespace {

using rows = std::vector<std::vector<uint8_t>>;

// "people": 40-byte records (id, score, name) under the indexes "id" and
// "name"; "long": 1009-byte records (three blocks each) under "id".
class TableScan : public ::testing::Test {
 protected:
  static constexpr size_t person_size = 40;
  static constexpr size_t long_size = 1009;
  static constexpr uint32_t person_count = 400;
  static constexpr uint32_t long_count = 60;

  void SetUp() override {
    path_ = test::scratch_path("table_scan.db");
    ASSERT_EQ(db_create_database(path_), 0);
    db_ = db_open_database(path_);
    ASSERT_GE(db_, 0);
    make_table("people", "uint4 id int4 score string32 name", {{"id", "id"}, {"name", "name"}});
    make_table("long", "uint4 id byte1005 data", {{"id", "id"}});
    people_ = db_open_table(db_, "people", nullptr);
    long_ = db_open_table(db_, "long", nullptr);
    ASSERT_GT(people_, 0);
    ASSERT_GT(long_, 0);
    // Inserted out of key order, so that neither index follows the blocks.
    std::vector<uint32_t> ids;
    for (uint32_t id = 1; id <= person_count; ++id) ids.push_back(id * 7);
    std::shuffle(ids.begin(), ids.end(), std::mt19937(5));
    ASSERT_EQ(db_begin_transaction(db_), 0);
    for (uint32_t id : ids) ASSERT_EQ(insert_person(id), 0);
    for (uint32_t id = long_count; id > 0; --id) {
      auto row = long_row(id);
      ASSERT_EQ(db_insert(long_, row.data(), row.size()), 0);
    }
    ASSERT_EQ(db_end_transaction(db_), 0);
  }
  void TearDown() override {
    db_close_database(db_);
    test::remove_scratch(path_);
  }

  void make_table(const char* name, const char* columns, std::vector<std::vector<const char*>> indexes) {
    table_definition definition;
    ASSERT_EQ(db_construct_table_definition(definition, columns), 0);
    ASSERT_EQ(db_create_table(db_, name, definition), 0);
    for (const auto& index : indexes) {
      index_definition parsed;
      ASSERT_EQ(db_construct_index_definition(parsed, index[1]), 0);
      ASSERT_EQ(db_create_index(db_, name, index[0], parsed), 0);
    }
  }
  static std::vector<uint8_t> person(uint32_t id) {
    std::vector<uint8_t> row(person_size, 0);
    put_u32le(row.data(), id);
    put_i32le(row.data() + 4, int32_t(id % 13) - 6);
    const std::string name = "person " + std::to_string(id * 7919 % 100003);
    std::memcpy(row.data() + 8, name.data(), name.size());
    return row;
  }
  static std::vector<uint8_t> long_row(uint32_t id) {
    std::vector<uint8_t> row(long_size, 0);
    put_u32le(row.data(), id);
    for (size_t i = 4; i < row.size(); ++i) row[i] = uint8_t(i * 7 + id);
    return row;
  }
  int insert_person(uint32_t id) {
    auto row = person(id);
    return db_insert(people_, row.data(), row.size());
  }

  // The records of "first" then "greater" retrieves; *end gets the code
  // that ended them.
  static rows retrieved(table_handle table, const char* index, size_t size, int32_t* end) {
    rows out;
    std::vector<uint8_t> row(size, 0);
    int32_t rc = db_retrieve(table, row.data(), size, search_first, index);
    while (rc == 0) {
      out.push_back(row);
      rc = db_retrieve(table, row.data(), size, search_greater, index);
    }
    *end = rc;
    return out;
  }
  // The records the walk hands out, up to `limit`; *end gets its result.
  static rows scanned(table_handle table, const char* index, int32_t* end, size_t limit = SIZE_MAX) {
    rows out;
    auto visit = [&](const uint8_t* record, size_t size) {
      out.emplace_back(record, record + size);
      return out.size() < limit;
    };
    *end = db_scan_table(table, index, visit);
    return out;
  }
  // Both ways over one index: the same records, the walk's result 0 where
  // the retrieves ended with "not found", else the retrieves' error.
  void expect_same_records(table_handle table, const char* index, size_t size, size_t expected_count) {
    int32_t retrieve_end = 0, scan_end = 0;
    const rows by_retrieve = retrieved(table, index, size, &retrieve_end);
    const rows by_scan = scanned(table, index, &scan_end);
    EXPECT_EQ(retrieve_end, db_error_not_found) << index;
    EXPECT_EQ(scan_end, 0) << index;
    EXPECT_EQ(by_scan.size(), expected_count) << index;
    EXPECT_TRUE(by_scan == by_retrieve) << index;
  }

  // Sets the stored id of the n-th record in id order, bypassing the index.
  void overwrite_stored_id(size_t n, uint32_t id) {
    global_lock_scope lock;
    open_database* db = find_open_database(db_);
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(enter_operation(*db), 0);
    int64_t table_block = 0;
    block_buffer* descriptor = nullptr;
    ASSERT_EQ(find_table(*db, "people", &table_block, &descriptor), 0);
    const int64_t record = nth_record_block(*db, descriptor, 0, n);
    cache_release_block(*db, descriptor);
    ASSERT_GT(record, 0);
    block_buffer* buffer = nullptr;
    ASSERT_EQ(cache_get_block(*db, record, false, &buffer), 0);
    cache_mark_dirty(*db, buffer);
    put_u32le(buffer->data, id);
    cache_release_block(*db, buffer);
    ASSERT_EQ(leave_operation(*db, 0, false), 0);
  }

  std::string path_;
  db_handle db_ = -1;
  table_handle people_ = -1, long_ = -1;
};

TEST_F(TableScan, HandsOutTheRetrievesRecordsInTheirOrder) {
  struct walk_case {
    const char* what;
    table_handle table;
    const char* index;
    size_t size;
    size_t count;
  };
  const walk_case cases[] = {
      {"people by id", people_, "id", person_size, person_count},
      {"people by name", people_, "name", person_size, person_count},
      {"long records (block chains) by id", long_, "id", long_size, long_count},
  };
  for (const walk_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each call its own transaction: the retrieves search from the root.
    expect_same_records(c.table, c.index, c.size, c.count);
    ASSERT_EQ(db_begin_transaction(db_), 0);
    expect_same_records(c.table, c.index, c.size, c.count);
    ASSERT_EQ(db_end_transaction(db_), 0);
  }
  int32_t end = 0;
  const rows by_id = scanned(people_, "id", &end);
  ASSERT_EQ(by_id.size(), size_t(person_count));
  for (uint32_t i = 0; i < person_count; ++i) EXPECT_EQ(by_id[i], person((i + 1) * 7));
}

// Changes made earlier in the same transaction are walked over as they
// stand: new records, a deleted one, an updated one.
TEST_F(TableScan, SeesTheTransactionsOwnChanges) {
  ASSERT_EQ(db_begin_transaction(db_), 0);
  ASSERT_EQ(insert_person(3), 0);
  ASSERT_EQ(insert_person(100000), 0);
  auto gone = person(14);
  ASSERT_EQ(db_delete(people_, gone.data(), gone.size(), "id"), 0);
  auto renamed = person(21);
  std::memcpy(renamed.data() + 8, "aaa", 4);
  ASSERT_EQ(db_update(people_, renamed.data(), renamed.size(), "id"), 0);
  expect_same_records(people_, "id", person_size, person_count + 1);
  expect_same_records(people_, "name", person_size, person_count + 1);
  int32_t end = 0;
  const rows by_name = scanned(people_, "name", &end);
  ASSERT_FALSE(by_name.empty());
  EXPECT_EQ(by_name.front(), renamed);
  ASSERT_EQ(cancel_transaction(db_), 0);
  expect_same_records(people_, "id", person_size, person_count);
}

TEST_F(TableScan, StopsWhenTheVisitorSaysSoAndRefusesBadNames) {
  int32_t end = 1;
  EXPECT_EQ(scanned(people_, "id", &end, 5).size(), 5u);
  EXPECT_EQ(end, 0);
  EXPECT_TRUE(scanned(people_, "nope", &end).empty());
  EXPECT_EQ(end, db_error_no_such_index);
  EXPECT_TRUE(scanned(people_ + 7, "id", &end).empty());
  EXPECT_EQ(end, db_error_bad_handle);
  EXPECT_TRUE(scanned(db_, "id", &end).empty());
  EXPECT_EQ(end, db_error_bad_handle);
  make_table("empty", "uint4 id", {{"id", "id"}});
  const table_handle empty = db_open_table(db_, "empty", nullptr);
  ASSERT_GT(empty, 0);
  EXPECT_TRUE(scanned(empty, "id", &end).empty());
  EXPECT_EQ(end, 0);
}

// A record whose stored key sorts below the one before it: both ways hand
// out the records before it and then fail with -255, which spoils the
// explicit transaction as the retrieve's failure does.
TEST_F(TableScan, AKeyOutOfOrderFailsAsTheRetrieveDoes) {
  constexpr size_t damaged = 150;
  overwrite_stored_id(damaged, 1);
  for (bool explicit_transaction : {false, true}) {
    SCOPED_TRACE(explicit_transaction ? "explicit transaction" : "one transaction per call");
    int32_t retrieve_end = 0, scan_end = 0;
    if (explicit_transaction) {
      ASSERT_EQ(db_begin_transaction(db_), 0);
    }
    const rows by_retrieve = retrieved(people_, "id", person_size, &retrieve_end);
    if (explicit_transaction) {
      EXPECT_EQ(db_end_transaction(db_), db_error_key_order);
      ASSERT_EQ(db_begin_transaction(db_), 0);
    }
    const rows by_scan = scanned(people_, "id", &scan_end);
    if (explicit_transaction) {
      EXPECT_EQ(db_end_transaction(db_), db_error_key_order);
    }
    EXPECT_EQ(retrieve_end, db_error_key_order);
    EXPECT_EQ(scan_end, db_error_key_order);
    EXPECT_EQ(by_scan.size(), damaged);
    EXPECT_TRUE(by_scan == by_retrieve);
  }
}

// Outside an explicit transaction the walk's own transaction refuses a
// nested one; inside it, the change is made and then found by the walk.
TEST_F(TableScan, AChangeDuringTheWalkEndsTheProcess) {
  auto insert_during = [&](const uint8_t*, size_t) {
    insert_person(1);
    return true;
  };
  EXPECT_DEATH(db_scan_table(people_, "id", insert_during), "");
  EXPECT_DEATH(
      {
        db_begin_transaction(db_);
        db_scan_table(people_, "id", insert_during);
      },
      "changed while it was walked");
}

}  // namespace
}  // namespace tavrin
