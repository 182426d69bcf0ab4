/*
 * Runs the public database calls against real files and checks their return codes, the records
 * read back and, in places, the bytes on disk. The DbInterface fixture makes a fresh file for each
 * test and holds it open in db_; tests that close db_ open it again before they end. The usual
 * order of calls is to define a table, create its indexes, open a table handle and then work on
 * records. Later tests bring in a second thread, forked processes, damaged blocks and a companion
 * log beside the database.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "database/block_io.h"
#include "database/database.h"
#include "database/database_file.h"
#include "database/db_header.h"
#include "database/fault_points.h"
#include "database/transaction.h"
#include "foundation/bytes.h"
#include "platform/file.h"
#include "tests/database/db_test_support.h"

namespace tavrin {
namespace {

// A database file with one table "people" (id, score, name) and its indexes.
class DbInterface : public ::testing::Test {
 protected:
  // Four bytes of id, four of score and 32 of name, with no padding between them.
  static constexpr size_t record_size = 40;

  // The first database slot has handle 0, so 0 is a good handle here and only negative values are
  // errors. Table handles start at db_ + 1, which is why the tests ask for more than 0 there.
  void SetUp() override {
    path_ = test::scratch_path("interface.db");
    ASSERT_EQ(db_create_database(path_), 0);
    db_ = db_open_database(path_);
    ASSERT_GE(db_, 0);
  }
  // Return codes are ignored, since a test may have stopped halfway. The file is removed only
  // after each handle on it is closed.
  void TearDown() override {
    for (int handle : extra_) db_close_database(handle);
    db_close_database(db_);
    test::remove_scratch(path_);
  }

  // Each pair is an index name and its column list. No table handle is left open: the caller opens
  // one afterwards, because db_create_index is refused while the table has an open handle. A
  // failed ASSERT returns from this helper only, not from the test.
  void create_people(const char* indexes[][2], size_t count) {
    table_definition definition;
    ASSERT_EQ(db_construct_table_definition(definition, "uint4 id int4 score string32 name"), 0);
    ASSERT_EQ(db_create_table(db_, "people", definition), 0);
    for (size_t i = 0; i < count; ++i) {
      index_definition index;
      ASSERT_EQ(db_construct_index_definition(index, indexes[i][1]), 0);
      ASSERT_EQ(db_create_index(db_, "people", indexes[i][0], index), 0);
    }
  }
  // Offsets 0, 4 and 8 follow the column order of create_people. The name must fit in 32 bytes;
  // the zeros behind it are part of the stored value, so equal names give equal keys.
  static std::vector<uint8_t> person(uint32_t id, int32_t score, const char* name) {
    std::vector<uint8_t> record(record_size, 0);
    put_u32le(record.data(), id);
    put_i32le(record.data() + 4, score);
    std::memcpy(record.data() + 8, name, strlen(name));
    return record;
  }
  int insert(table_handle table, uint32_t id, int32_t score, const char* name) {
    auto record = person(id, score, name);
    return db_insert(table, record.data(), record.size());
  }
  // Retrieves by id through `index` with `mode`: the id found, or the error.
  int64_t find(table_handle table, const char* index, uint16_t mode, uint32_t id,
               int32_t score = 0) {
    // Only id and score are filled, so this serves indexes on those two columns. Searches by name
    // build their own record.
    auto record = person(id, score, "");
    int rc = db_retrieve(table, record.data(), record.size(), mode, index);
    // On success the buffer holds the stored record, so the id is read from there and not from the
    // argument. The 64-bit result keeps large unsigned ids apart from negative error codes.
    return rc < 0 ? rc : int64_t(get_u32le(record.data()));
  }

  std::string path_;
  db_handle db_ = -1;
  std::vector<int> extra_;
};

TEST_F(DbInterface, HandlesAndLimits) {
  std::vector<db_handle> handles;
  // Starts at 1 because db_ already holds slot 0. A handle is the slot number shifted left by 8,
  // so slot 3 gives 768; the low bits are left for table slots.
  for (int i = 1; i < db_max_open_databases; ++i) {
    db_handle handle = db_open_database(path_);
    ASSERT_EQ(handle, i << 8);
    extra_.push_back(handle);
  }
  EXPECT_EQ(db_open_database(path_), db_error_too_many_databases);
  int64_t count = -1;
  EXPECT_EQ(db_query_transaction_count(extra_.back(), &count), 0);  // the 16 stay usable
  // Frees slot 15, which makes 15 << 8 a closed handle for the list below.
  EXPECT_EQ(db_close_database(extra_.back()), 0);
  extra_.pop_back();
  // In turn: a table handle of an empty slot, a slot past the last one, the slot just closed, and
  // two negative values.
  const int32_t bad_handles[] = {db_ + 1, 16 << 8, 15 << 8, -256, -1};
  for (int32_t handle : bad_handles) {
    EXPECT_EQ(db_begin_transaction(handle), db_error_bad_handle) << handle;
    EXPECT_EQ(db_close_table(handle), db_error_bad_handle) << handle;
  }
  EXPECT_EQ(db_close_table(db_ + 65), db_error_bad_handle);
  EXPECT_EQ(db_close_table(db_ + 1), db_error_bad_handle);  // an empty table slot
  EXPECT_EQ(db_open_database(path_ + ".missing"), -2);
  EXPECT_EQ(db_set_cache_size(db_, 100000), 0);
}

TEST_F(DbInterface, TablesAndNames) {
  table_definition a, b, stored;
  ASSERT_EQ(db_construct_table_definition(a, "uint4 pool uint4 a uint4 b "), 0);
  std::string many;
  // Each name has 25 or 26 characters, so the 40 names alone take 1030 bytes, more than two blocks
  // of 512.
  for (int i = 0; i < 40; ++i) many += "byte column_with_a_long_name_" + std::to_string(i) + " ";
  ASSERT_EQ(db_construct_table_definition(b, many), 0);  // needs continuation blocks
  ASSERT_EQ(db_create_table(db_, "A", a), 0);
  ASSERT_EQ(db_create_table(db_, "B", b), 0);
  EXPECT_EQ(db_create_table(db_, "A", a), db_error_name_used);
  EXPECT_EQ(db_create_table(db_, "9A", a), db_error_bad_name);
  char name[32];
  // B was created after A and yet comes first. Index names, as IndexCreation shows, come in the
  // order of creation.
  ASSERT_EQ(db_query_table_name(db_, 0, name), 0);
  EXPECT_STREQ(name, "B");
  ASSERT_EQ(db_query_table_name(db_, 1, name), 0);
  EXPECT_STREQ(name, "A");
  EXPECT_EQ(db_query_table_name(db_, 2, name), db_error_end_of_list);
  ASSERT_EQ(db_query_table_definition(db_, "B", &stored), 0);
  EXPECT_TRUE(table_definitions_equal(stored, b));
  EXPECT_EQ(db_query_table_definition(db_, "C", &stored), db_error_no_such_table);

  table_definition renamed = a;
  // Turns column a into x and leaves its type and place alone, so the refusal below rests on the
  // name only.
  std::memcpy(renamed.columns[1].name, "x\0", 2);
  EXPECT_EQ(db_open_table(db_, "A", &renamed), db_error_definition_differs);
  EXPECT_EQ(db_open_table(db_, "C", nullptr), db_error_no_such_table);
  // With a definition the open also compares it with the stored one; nullptr skips that check.
  table_handle first = db_open_table(db_, "A", &a);
  ASSERT_EQ(first, db_ + 1);
  for (int i = 1; i < db_max_open_tables; ++i)
    ASSERT_EQ(db_open_table(db_, "B", nullptr), db_ + i + 1);
  EXPECT_EQ(db_open_table(db_, "A", nullptr), db_error_too_many_tables);
  // Closing the first handle frees its slot while the others stay in use, so the next open must
  // get the same number back.
  EXPECT_EQ(db_close_table(first), 0);
  EXPECT_EQ(db_open_table(db_, "A", nullptr), first);

  // Reopened from disk, the definitions read back equal.
  ASSERT_EQ(db_close_database(db_), 0);
  db_ = db_open_database(path_);
  ASSERT_EQ(db_query_table_definition(db_, "B", &stored), 0);
  EXPECT_TRUE(table_definitions_equal(stored, b));
}

TEST_F(DbInterface, SearchModes) {
  // by_score ends in id, so that records with equal scores would still have distinct keys.
  const char* indexes[][2] = {{"PRIMARY", "id"}, {"by_score", "score,id"}};
  create_people(indexes, 2);
  table_handle t = db_open_table(db_, "people", nullptr);
  ASSERT_GT(t, 0);
  auto empty = person(0, 0, "");
  EXPECT_EQ(db_retrieve(t, empty.data(), record_size, 7, "PRIMARY"), db_error_search_mode);
  // Two things are wrong here, the size and the mode. The size error is the one returned, so the
  // size is checked first.
  EXPECT_EQ(db_retrieve(t, empty.data(), record_size - 1, 7, "PRIMARY"),
            db_error_record_size_differs);
  EXPECT_EQ(db_retrieve(t, empty.data(), record_size, 0, "nope"), db_error_no_such_index);
  EXPECT_EQ(find(t, "PRIMARY", search_first, 0), db_error_not_found);
  EXPECT_EQ(find(t, "PRIMARY", search_last, 0), db_error_not_found);
  // Each score is the negated id, so by_score runs opposite to PRIMARY: 30, 20, 10.
  for (uint32_t id : {10u, 20u, 30u}) ASSERT_EQ(insert(t, id, -int32_t(id), "x"), 0);
  struct mode_case {
    uint16_t mode;
    uint32_t key;
    int64_t expected;
  };
  // search_first and search_last ignore the key: 99 still finds 10, and 0 finds 30. The other keys
  // are 10, 20 and 30 themselves, 5 below them all, 40 above them all and 15 in a gap, where
  // less-or-equal gives 10 and greater-or-equal gives 20.
  const mode_case cases[] = {
      {search_first, 99, 10},
      {search_last, 0, 30},
      {search_less, 10, db_error_not_found},
      {search_greater, 30, db_error_not_found},
      {search_less_or_equal, 20, 20},
      {search_greater_or_equal, 20, 20},
      {search_less, 20, 10},
      {search_greater, 20, 30},
      {search_equal, 20, 20},
      {search_less, 40, 30},
      {search_less_or_equal, 40, 30},
      {search_equal, 40, db_error_not_found},
      {search_greater, 40, db_error_not_found},
      {search_greater_or_equal, 40, db_error_not_found},
      {search_greater, 5, 10},
      {search_greater_or_equal, 5, 10},
      {search_less, 5, db_error_not_found},
      {search_equal, 5, db_error_not_found},
      {search_less_or_equal, 5, db_error_not_found},
      {search_less_or_equal, 15, 10},
      {search_greater_or_equal, 15, 20},
  };
  for (const mode_case& c : cases)
    EXPECT_EQ(find(t, "PRIMARY", c.mode, c.key), c.expected) << c.mode << " " << c.key;
  // Scores are negative: -30 sorts first.
  EXPECT_EQ(find(t, "by_score", search_first, 0), 30);
  // The start key is score -20 with id 20, the record of 20 itself. The next greater key is score
  // -10, which belongs to id 10; an unsigned or bytewise order of scores would not be enough to
  // show this.
  EXPECT_EQ(find(t, "by_score", search_greater, 20, -20), 10);
  // A failed retrieve leaves the buffer alone.
  auto probe = person(40, 0, "keep");
  EXPECT_EQ(db_retrieve(t, probe.data(), record_size, search_equal, "PRIMARY"), db_error_not_found);
  EXPECT_EQ(probe, person(40, 0, "keep"));
}

TEST_F(DbInterface, RecordOperations) {
  table_definition bare;
  ASSERT_EQ(db_construct_table_definition(bare, "uint4 id"), 0);
  ASSERT_EQ(db_create_table(db_, "bare", bare), 0);
  table_handle no_index = db_open_table(db_, "bare", nullptr);
  uint8_t four[4] = {};
  // A record can be inserted only into a table with at least one index.
  EXPECT_EQ(db_insert(no_index, four, 4), db_error_no_index);

  const char* indexes[][2] = {{"PRIMARY", "id"}, {"by_name", "name"}};
  create_people(indexes, 2);
  table_handle t = db_open_table(db_, "people", nullptr);
  ASSERT_EQ(insert(t, 1, 5, "ann"), 0);
  ASSERT_EQ(insert(t, 2, 6, "bob"), 0);
  // Serves as the witness that refused calls commit nothing: it is read again after them and must
  // be the same.
  int64_t before = 0;
  ASSERT_EQ(db_query_transaction_count(db_, &before), 0);
  // Duplicate in the second index: refused, the first index keeps no trace.
  EXPECT_EQ(insert(t, 3, 7, "bob"), db_error_duplicate_key);
  EXPECT_EQ(find(t, "PRIMARY", search_equal, 3), db_error_not_found);
  // Update into another record's name: refused, nothing changed.
  auto record = person(1, 50, "bob");
  // PRIMARY picks record 1, and the new name bob then collides with record 2 in by_name. The
  // retrieve that follows must still show score 5, not 50.
  EXPECT_EQ(db_update(t, record.data(), record_size, "PRIMARY"), db_error_duplicate_key);
  record = person(1, 0, "ann");
  ASSERT_EQ(db_retrieve(t, record.data(), record_size, search_equal, "by_name"), 0);
  EXPECT_EQ(record, person(1, 5, "ann"));
  int64_t after = 0;
  ASSERT_EQ(db_query_transaction_count(db_, &after), 0);
  EXPECT_EQ(after, before);  // the refused calls committed nothing
  // A real update moves the name key.
  record = person(1, 9, "cy");
  // The index only finds the record; the whole record is replaced, and by_name must lose ann and
  // gain cy.
  ASSERT_EQ(db_update(t, record.data(), record_size, "PRIMARY"), 0);
  record = person(0, 0, "cy");
  ASSERT_EQ(db_retrieve(t, record.data(), record_size, search_equal, "by_name"), 0);
  EXPECT_EQ(record, person(1, 9, "cy"));
  record = person(0, 0, "ann");
  EXPECT_EQ(db_retrieve(t, record.data(), record_size, search_equal, "by_name"),
            db_error_not_found);
  // Delete with only the key column filled removes the other entries too.
  record = person(2, 0, "");
  // The buffer has no name, so the entry for bob can be removed only by taking its key from the
  // stored record.
  ASSERT_EQ(db_delete(t, record.data(), record_size, "PRIMARY"), 0);
  record = person(0, 0, "bob");
  EXPECT_EQ(db_retrieve(t, record.data(), record_size, search_equal, "by_name"),
            db_error_not_found);
  EXPECT_EQ(db_delete(t, record.data(), record_size, "by_name"), db_error_not_found);
  EXPECT_EQ(db_update(t, record.data(), record_size, "by_name"), db_error_not_found);
  // The buffer holds just 40 bytes, so this relies on the size being refused before the record is
  // read.
  EXPECT_EQ(db_insert(t, record.data(), record_size + 1), db_error_record_size_differs);
}

TEST_F(DbInterface, LongRecordsAndInPlaceUpdates) {
  table_definition definition;
  ASSERT_EQ(db_construct_table_definition(definition, "uint4 id byte1005 data"), 0);
  ASSERT_EQ(db_create_table(db_, "long", definition), 0);
  index_definition index;
  ASSERT_EQ(db_construct_index_definition(index, "id"), 0);
  ASSERT_EQ(db_create_index(db_, "long", "PRIMARY", index), 0);
  table_handle t = db_open_table(db_, "long", nullptr);
  // At 4 + 1005 bytes a record is longer than a block of 512, so it cannot lie in a single one.
  std::vector<uint8_t> record(1009);
  for (uint32_t id = 0; id < 30; ++id) {
    put_u32le(record.data(), id);
    // Since the ids stay below 30, two records differ in every data byte, and a mix-up of records
    // or of their parts shows.
    for (size_t i = 4; i < record.size(); ++i) record[i] = uint8_t(i * 7 + id);
    ASSERT_EQ(db_insert(t, record.data(), record.size()), 0);
  }
  put_u32le(record.data(), 17);
  // The id stays the same, so the index key does not move while all 1005 data bytes change.
  std::memset(record.data() + 4, 0xA5, 1005);
  ASSERT_EQ(db_update(t, record.data(), record.size(), "PRIMARY"), 0);
  std::vector<uint8_t> back(1009, 0);
  put_u32le(back.data(), 17);
  ASSERT_EQ(db_retrieve(t, back.data(), back.size(), search_equal, "PRIMARY"), 0);
  EXPECT_EQ(back, record);
  put_u32le(back.data(), 29);
  ASSERT_EQ(db_retrieve(t, back.data(), back.size(), search_equal, "PRIMARY"), 0);
  // The last byte of record 29 must be 7056 + 29 = 7085, which is 173 modulo 256. The buffer held
  // 0xA5, or 165, from record 17, so a retrieve that stopped short would be seen.
  EXPECT_EQ(back[1008], uint8_t(1008 * 7 + 29));
}

TEST_F(DbInterface, IndexCreation) {
  const char* indexes[][2] = {{"PRIMARY", "id"}};
  create_people(indexes, 1);
  index_definition by_score, by_name, too_long;
  ASSERT_EQ(db_construct_index_definition(by_score, "score"), 0);
  ASSERT_EQ(db_construct_index_definition(by_name, "name,id,score"), 0);
  {
    table_handle t = db_open_table(db_, "people", nullptr);
    ASSERT_EQ(insert(t, 1, 5, "ann"), 0);
    ASSERT_EQ(insert(t, 2, 5, "bob"), 0);
    // Refused while a handle is open; inside a transaction it spoils nothing.
    ASSERT_EQ(db_begin_transaction(db_), 0);
    EXPECT_EQ(db_create_index(db_, "people", "by_score", by_score), db_error_region_locked);
    // Unlike a corrupted block, the refused index creation is not recorded in the transaction: the
    // insert works and the end returns 0.
    EXPECT_EQ(insert(t, 3, 9, "cy"), 0);
    EXPECT_EQ(db_end_transaction(db_), 0);
    db_close_table(t);
  }
  // With the handle closed the creation gets as far as the records, where ann and bob both have
  // score 5. The query below shows that no half-made index stays in the list.
  EXPECT_EQ(db_create_index(db_, "people", "by_score", by_score), db_error_duplicate_key);
  char name[32];
  EXPECT_EQ(db_query_index_name(db_, "people", 1, name), db_error_end_of_list);
  {
    table_handle t = db_open_table(db_, "people", nullptr);
    // Moves bob to score 6, so that the scores 5, 6 and 9 are distinct and the same definition is
    // accepted.
    auto record = person(2, 6, "bob");
    ASSERT_EQ(db_update(t, record.data(), record_size, "PRIMARY"), 0);
    db_close_table(t);
  }
  ASSERT_EQ(db_create_index(db_, "people", "by_score", by_score), 0);
  ASSERT_EQ(db_create_index(db_, "people", "by_name", by_name), 0);
  EXPECT_EQ(db_create_index(db_, "people", "by_name", by_score), db_error_name_used);
  EXPECT_EQ(db_create_index(db_, "nobody", "x", by_score), db_error_no_such_table);
  EXPECT_EQ(db_create_index(db_, "people", "9x", by_score), db_error_bad_name);
  // Building a definition does not look at a table, so an unknown column is noticed only by
  // db_create_index.
  ASSERT_EQ(db_construct_index_definition(too_long, "wrong"), 0);
  EXPECT_EQ(db_create_index(db_, "people", "w", too_long), db_error_index_column);

  table_definition wide;
  ASSERT_EQ(db_construct_table_definition(wide, "byte100 a byte17 b uint4 c"), 0);
  ASSERT_EQ(db_create_table(db_, "wide", wide), 0);
  // Columns a and b together make a key of 117 bytes, which is over the limit.
  ASSERT_EQ(db_construct_index_definition(too_long, "a,b"), 0);
  EXPECT_EQ(db_create_index(db_, "wide", "ab", too_long), db_error_index_key_too_long);
  index_definition c;
  ASSERT_EQ(db_construct_index_definition(c, "c"), 0);
  // Sixteen indexes on the same column are allowed, as long as their names differ; the seventeenth
  // is one too many.
  for (int i = 0; i < 16; ++i)
    ASSERT_EQ(db_create_index(db_, "wide", ("i" + std::to_string(i)).c_str(), c), 0);
  EXPECT_EQ(db_create_index(db_, "wide", "i16", c), db_error_too_many_indexes);

  index_definition back;
  ASSERT_EQ(db_query_index_definition(db_, "people", "by_name", &back), 0);
  ASSERT_EQ(back.part_count, 3);
  EXPECT_STREQ(back.names[0], "name");
  EXPECT_STREQ(back.names[2], "score");
  EXPECT_EQ(db_query_index_definition(db_, "people", "none", &back), db_error_no_such_index);
  // PRIMARY is at 0, by_score at 1 and by_name at 2, so 3 is past the end.
  ASSERT_EQ(db_query_index_name(db_, "people", 2, name), 0);
  EXPECT_STREQ(name, "by_name");
  EXPECT_EQ(db_query_index_name(db_, "people", 3, name), db_error_end_of_list);

  // The new indexes hold the records that were there before them.
  table_handle t = db_open_table(db_, "people", nullptr);
  EXPECT_EQ(find(t, "by_score", search_last, 0), 3);
  auto record = person(0, 0, "bob");
  // The key is bob with id 0 and score 0, which sorts just before the stored bob with id 2 and
  // after ann.
  ASSERT_EQ(db_retrieve(t, record.data(), record_size, search_greater_or_equal, "by_name"), 0);
  EXPECT_EQ(get_u32le(record.data()), 2u);
}

TEST_F(DbInterface, ExplicitTransactions) {
  const char* indexes[][2] = {{"PRIMARY", "id"}};
  create_people(indexes, 1);
  table_handle t = db_open_table(db_, "people", nullptr);
  EXPECT_EQ(db_end_transaction(db_), db_error_no_transaction);
  EXPECT_EQ(cancel_transaction(t), db_error_no_transaction);
  ASSERT_EQ(db_begin_transaction(db_), 0);
  EXPECT_EQ(db_begin_transaction(db_), db_error_transaction_open);
  ASSERT_EQ(insert(t, 1, 0, "a"), 0);
  EXPECT_EQ(insert(t, 1, 0, "a"), db_error_duplicate_key);  // ordinary: not recorded
  ASSERT_EQ(insert(t, 2, 0, "b"), 0);
  EXPECT_EQ(db_end_transaction(db_), 0);
  ASSERT_EQ(db_begin_transaction(db_), 0);
  ASSERT_EQ(insert(t, 3, 0, "c"), 0);
  // Cancel takes the table handle, not the database handle, and drops the insert of id 3; the two
  // records of the earlier transaction stay.
  EXPECT_EQ(cancel_transaction(t), 0);
  EXPECT_EQ(find(t, "PRIMARY", search_last, 0), 2);
  EXPECT_EQ(db_lock_waiters(), 0);
}

TEST_F(DbInterface, ExplicitTransactionHoldsOtherThreadsOff) {
  const char* indexes[][2] = {{"PRIMARY", "id"}};
  create_people(indexes, 1);
  table_handle t = db_open_table(db_, "people", nullptr);
  ASSERT_EQ(db_begin_transaction(db_), 0);
  ASSERT_EQ(insert(t, 1, 0, "mine"), 0);
  // The value 1 means no answer yet; the thread sets 0 if it finds id 2 as the last record and -1
  // otherwise.
  std::atomic<int> other_result{1};
  std::thread other([&] { other_result = find(t, "PRIMARY", search_last, 0) == 2 ? 0 : -1; });
  while (db_lock_waiters() == 0) std::this_thread::yield();  // the other thread waits
  EXPECT_EQ(db_lock_waiters(), 1);
  EXPECT_EQ(other_result.load(), 1);
  // Id 2 is inserted only once the reader is known to be waiting. Had the reader got in early, it
  // would have found id 1 and stored -1.
  ASSERT_EQ(insert(t, 2, 0, "mine too"), 0);
  ASSERT_EQ(db_end_transaction(db_), 0);
  other.join();
  EXPECT_EQ(other_result.load(), 0);  // it saw the whole transaction, never a part
  EXPECT_EQ(db_lock_waiters(), 0);
}

TEST_F(DbInterface, RecordedErrorSpoilsTheTransaction) {
  const char* indexes[][2] = {{"PRIMARY", "id"}};
  create_people(indexes, 1);
  table_handle t = db_open_table(db_, "people", nullptr);
  for (uint32_t id = 1; id <= 3; ++id) ASSERT_EQ(insert(t, id, 0, "z"), 0);
  // Closed first, so that the bytes written below are not changed by an open handle.
  ASSERT_EQ(db_close_database(db_), 0);
  // Damage every block after the catalogue (records and nodes).
  int file = file_open(path_, file_access::read_write, file_disposition::open_existing);
  ASSERT_GE(file, 0);
  for (int64_t block = 4; block < 8; ++block) {
    uint8_t junk[16] = {0xde, 0xad};
    // Written past write_db_block, at byte 100 of each block: for block 4 that is offset 2148. The
    // catalogue in front stays whole, so opening the database and the table still works.
    file_write_at(file, junk, sizeof junk, block * 512 + 100);
  }
  file_close(file);
  std::string damaged = test::read_file_bytes(path_);
  db_ = db_open_database(path_);
  t = db_open_table(db_, "people", nullptr);
  ASSERT_GT(t, 0);
  ASSERT_EQ(db_begin_transaction(db_), 0);
  EXPECT_EQ(find(t, "PRIMARY", search_equal, 2), db_error_corrupted_block);
  EXPECT_EQ(insert(t, 9, 0, "y"), db_error_corrupted_block);
  int64_t count = 0;
  // The count can be read in a healthy transaction, so this code is the recorded error coming
  // back: after the first corrupted block, later calls return it too.
  EXPECT_EQ(db_query_transaction_count(db_, &count), db_error_corrupted_block);
  EXPECT_EQ(db_end_transaction(db_), db_error_corrupted_block);
  ASSERT_EQ(db_close_database(db_), 0);
  EXPECT_TRUE(test::read_file_bytes(path_) == damaged);  // nothing of the transaction stayed
  db_ = db_open_database(path_);
}

// Names a companion file in the header of the closed database at `path`
// whose slot A matches the header's stamp, as a companion-keeping tool would.
void attach_companion(const std::string& path, const std::string& companion) {
  open_database db;
  ASSERT_EQ(open_db_file(db, path, false, false), 0);
  ASSERT_EQ(begin_explicit_transaction(db), 0);
  // The header is edited in memory, so it has to be marked as changed for the transaction to write
  // it.
  ASSERT_TRUE(set_header_companion_name(db.header, companion));
  mark_header_changed(db);
  ASSERT_EQ(end_explicit_transaction(db), 0);
  uint8_t header[db_block_size];
  // The stamp is taken from the block on disk after the commit, because that is the header the
  // next open will read.
  ASSERT_EQ(read_db_block(db.file, 0, header), 0);
  close_db_file(db);
  uint8_t companion_header[db_companion_header_size] = {};
  put_u32le(companion_header, db_companion_magic);
  std::memcpy(companion_header + db_companion_slot_a_stamp_offset, header + db_header_stamp_offset,
              8);
  // Slot A ends where the companion's header ends, so the log starts out empty and its first
  // record goes right behind the header.
  put_u32le(companion_header + db_companion_slot_a_end_offset, db_companion_header_size);
  int file = file_open(companion, file_access::read_write, file_disposition::create_always);
  ASSERT_GE(file, 0);
  ASSERT_EQ(file_write_at(file, companion_header, sizeof companion_header, 0),
            int64_t(sizeof companion_header));
  file_close(file);
}

TEST_F(DbInterface, OperationLogRecords) {
  const std::string companion = test::scratch_path("log");
  ASSERT_EQ(db_close_database(db_), 0);
  attach_companion(path_, companion);
  db_ = db_open_database(path_);
  ASSERT_GE(db_, 0);
  table_definition definition;
  ASSERT_EQ(db_construct_table_definition(definition, "uint4 id byte2 b"), 0);
  ASSERT_EQ(db_create_table(db_, "t", definition), 0);
  index_definition index;
  ASSERT_EQ(db_construct_index_definition(index, "id"), 0);
  ASSERT_EQ(db_create_index(db_, "t", "P", index), 0);
  table_handle t = db_open_table(db_, "t", nullptr);
  uint8_t record[6] = {1, 0, 0, 0, 0xAA, 0xBB};
  ASSERT_EQ(db_insert(t, record, 6), 0);
  record[4] = 0xCC;
  ASSERT_EQ(db_update(t, record, 6, "P"), 0);
  // Clears the data bytes but keeps the id, to tell apart the caller's bytes and the stored CC BB
  // in the log of the delete.
  record[4] = record[5] = 0;
  ASSERT_EQ(db_delete(t, record, 6, "P"), 0);
  // Each entry is an operation code, then names led by their length, then little-endian numbers.
  // The insert reads 120, name t, size 6 in two bytes, and the six record bytes. In the first
  // entry each column gives offset, size, type and name: id is at 0 with 4 bytes, b at 4 with 2.
  const uint8_t expected[] = {
      100, 1,   't', 6,   0,           2,   0,  // create table t, size 6, 2 columns
      0,   0,   4,   0,   column_uint, 2,   'i', 'd', 4,   0,    2,    0,    column_byte, 1,
      'b', 110, 1,   't', 1,           'P', 1,   2,   'i', 'd',         // create index P (id)
      120, 1,   't', 6,   0,           1,   0,   0,   0,   0xAA, 0xBB,  // insert
      122, 1,   't', 1,   'P',         6,   0,   1,   0,   0,    0,    0xCC, 0xBB,  // update
      121, 1,   't', 1,   'P',         6,   0,   1,   0,   0,    0,    0,    0,     // delete, the
                                                                                 // caller's bytes
  };
  std::string bytes = test::read_file_bytes(companion);
  // The exact length shows that opening the table added nothing. The log is read while db_ is
  // still open, so the entries must have reached the file by then.
  ASSERT_EQ(bytes.size(), db_companion_header_size + sizeof expected);
  EXPECT_EQ(std::memcmp(bytes.data() + db_companion_header_size, expected, sizeof expected), 0);
  ASSERT_EQ(db_close_database(db_), 0);
  db_ = db_open_database(path_);
  test::remove_scratch(companion);
}

// Runs `body` in a forked process that starts when `go` is written to;
// the child must not inherit a held database lock, so it is forked first.
pid_t fork_waiting(int (*body)(const std::string&), const std::string& path, int* go) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    // The child drops its copy of the write end, so if the parent closes its own without writing,
    // the read returns 0 and the child exits with 2 instead of waiting for good.
    close(pipe_ends[1]);
    char byte;
    if (read(pipe_ends[0], &byte, 1) != 1) _exit(2);
    // The result of the body becomes the exit status. _exit skips the exit handlers and buffers
    // copied from the test process.
    _exit(body(path));
  }
  close(pipe_ends[0]);
  *go = pipe_ends[1];
  return child;
}

int child_status(pid_t child) {
  int status = 0;
  // Waits until the child ends. A child killed by a signal gives -1, so it cannot pass for an exit
  // status.
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(DbInterface, SecondProcessWaitsForTheLock) {
  const char* indexes[][2] = {{"PRIMARY", "id"}};
  create_people(indexes, 1);
  int go = -1;
  pid_t child = fork_waiting(
      [](const std::string& path) {
        // Set in the child only, so the parent's limit is untouched and the refusal comes after
        // 300 ms.
        set_db_lock_wait_limit_ms(300);
        return db_open_database(path) == db_error_region_locked ? 0 : 1;
      },
      path_, &go);
  ASSERT_GT(child, 0);
  ASSERT_EQ(db_begin_transaction(db_), 0);
  // Sent only after the transaction has begun, so the child's open is sure to meet the held lock.
  // The parent collects the child's status before it ends the transaction.
  ASSERT_EQ(write(go, "x", 1), 1);
  close(go);
  EXPECT_EQ(child_status(child), 0);
  ASSERT_EQ(db_end_transaction(db_), 0);
  // With the lock free again, another process opens and reads the table.
  child = fork_waiting(
      [](const std::string& path) {
        int handle = db_open_database(path);
        table_definition definition;
        int rc = handle < 0 ? handle : db_query_table_definition(handle, "people", &definition);
        return rc == 0 ? 0 : 1;
      },
      path_, &go);
  ASSERT_GT(child, 0);
  ASSERT_EQ(write(go, "x", 1), 1);
  close(go);
  EXPECT_EQ(child_status(child), 0);
}

}  // namespace
}  // namespace tavrin
