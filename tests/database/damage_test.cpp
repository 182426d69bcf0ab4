// Damaged files: a header that promises more than the file holds, and index
// nodes whose keys are out of order. Each gives its code; nothing grows the
// file, hangs or ends the process.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "database/block_io.h"
#include "database/btree_node.h"
#include "database/database.h"
#include "database/db_header.h"
#include "database/key_encoding.h"
#include "database/table_catalog.h"
#include "foundation/bytes.h"
#include "platform/file.h"
#include "tests/database/db_test_support.h"
#include "tests/database/maintenance_support.h"

namespace tavrin {
namespace {

constexpr const char* schema = "uint4 id byte28 pad";
constexpr size_t record_size = 32;

int64_t size_of(const std::string& path) {
  int file = file_open(path, file_access::read, file_disposition::open_existing);
  int64_t size = file_size(file);
  file_close(file);
  return size;
}

// Reads block n of the file, lets `change` edit it, writes it back.
void edit_block(const std::string& path, int64_t n, const std::function<void(uint8_t*)>& change) {
  // The ASSERT macros return from this helper alone, so the calling test runs on after a failure
  // here. The edit goes back through write_db_block because the tests expect codes about what a
  // block says; raw bytes written over a block, as in RecordedErrorSpoilsTheTransaction, give
  // db_error_corrupted_block instead.
  int file = file_open(path, file_access::read_write, file_disposition::open_existing);
  ASSERT_GE(file, 0);
  uint8_t block[db_block_size];
  ASSERT_EQ(read_db_block(file, n, block), 0);
  change(block);
  ASSERT_EQ(write_db_block(file, n, block), 0);
  file_close(file);
}

class Damage : public testing::Test {
 protected:
  // Leaves a closed, healthy file for each test to damage. The index comes before the table handle
  // because db_create_index is refused while the table is open, and before the records because
  // db_insert needs an index. Twelve inserts less three deletes leave nine records: ids 1 to 3 and
  // 7 to 12.
  void SetUp() override {
    path_ = test::scratch_path("damaged.db");
    ASSERT_EQ(db_create_database(path_), 0);
    db_handle db = db_open_database(path_);
    ASSERT_GE(db, 0);
    table_definition definition;
    ASSERT_EQ(db_construct_table_definition(definition, schema), 0);
    ASSERT_EQ(db_create_table(db, "t", definition), 0);
    index_definition index;
    ASSERT_EQ(db_construct_index_definition(index, "id"), 0);
    ASSERT_EQ(db_create_index(db, "t", "by_id", index), 0);
    table_handle table = db_open_table(db, "t", nullptr);
    ASSERT_GT(table, 0);
    for (uint32_t id = 1; id <= 12; ++id) ASSERT_EQ(db_insert(table, record_of(id).data(), record_size), 0);
    // Free a few blocks so that the header holds free ranges.
    for (uint32_t id = 4; id <= 6; ++id) ASSERT_EQ(db_delete(table, record_of(id).data(), record_size, "by_id"), 0);
    ASSERT_EQ(db_close_database(db), 0);
  }
  void TearDown() override { test::remove_scratch(path_); }

  // The id goes in little-endian at offset 0 and pad stays zero, so one call gives both the record
  // to insert and the key for by_id.
  static std::vector<uint8_t> record_of(uint32_t id) {
    std::vector<uint8_t> record(record_size, 0);
    put_u32le(record.data(), id);
    return record;
  }

  // The root node of the index (a single leaf for these few records) with
  // its first two entries swapped.
  void swap_root_entries() {
    // Follows the file's own pointers: block 0 leads to the table block, which is t's as the only
    // table, and that leads to the index block and the root.
    int file = file_open(path_, file_access::read, file_disposition::open_existing);
    ASSERT_GE(file, 0);
    uint8_t header[db_block_size], table[db_block_size], index[db_block_size];
    ASSERT_EQ(read_db_block(file, 0, header), 0);
    ASSERT_EQ(read_db_block(file, header_table_list(header), table), 0);
    ASSERT_EQ(read_db_block(file, table_index_block(table, 0), index), 0);
    const int64_t root = table_index_root(table, 0);
    file_close(file);
    index_descriptor d;
    load_index_descriptor(index, d);
    edit_block(path_, root, [&](uint8_t* block) {
      node_image image;
      ASSERT_EQ(decode_node(d, block, image), 0);
      ASSERT_FALSE(image.inner);
      ASSERT_GE(image.entries.size(), 4u);
      // Positions 1 and 2 change places while 0 stays. The node is then encoded and stored afresh,
      // so that only the order of its keys is wrong, not its form.
      std::swap(image.entries[1], image.entries[2]);
      uint8_t area[node_area_capacity];
      int used = encode_entries(d, image, 0, image.entries.size(), 0, area, sizeof area, -1);
      ASSERT_GT(used, 0);
      store_node(block, false, area, size_t(used));
    });
  }

  std::string path_;
};

TEST_F(Damage, HeaderBeyondTheFileIsRefusedWithoutGrowth) {
  struct header_case {
    const char* what;
    std::function<void(uint8_t*, int64_t file_blocks)> change;
  };
  // Each case breaks the header and leaves the file's length alone. Blocks count from 0, so the
  // block count is itself the first number past the end: with a count of 20, a range or an
  // overflow head at 20 is already outside.
  const header_case cases[] = {
      {"block count beyond the file",
       [](uint8_t* h, int64_t blocks) { set_header_block_count(h, blocks + 1); }},
      {"block count far beyond the file",
       [](uint8_t* h, int64_t) { set_header_block_count(h, int64_t(1) << 40); }},
      {"block count zero", [](uint8_t* h, int64_t) { set_header_block_count(h, 0); }},
      {"free range beyond the block count",
       [](uint8_t* h, int64_t) { set_free_range(h, 0, header_block_count(h), 4); }},
      {"free range of no blocks", [](uint8_t* h, int64_t) { set_free_range(h, 0, 2, 0); }},
      {"free ranges out of order",
       [](uint8_t* h, int64_t) {
         // Each range is in bounds by itself: with a count of 20 they are block 18 and block 1.
         // Only their order is wrong.
         set_free_range(h, 0, header_block_count(h) - 2, 1);
         set_free_range(h, 1, 1, 1);
       }},
      {"overflow head beyond the block count",
       [](uint8_t* h, int64_t) { set_header_overflow_head(h, header_block_count(h)); }},
  };
  const std::string good = test::scratch_path("good.db");
  test::copy_file(path_, good);
  const int64_t size = size_of(path_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // At open.
    test::copy_file(good, path_);
    edit_block(path_, 0, [&](uint8_t* h) { c.change(h, size / 512); });
    EXPECT_EQ(db_open_database(path_), db_error_file_too_short);
    // At the start of a transaction of a database opened before the damage.
    test::copy_file(good, path_);
    db_handle db = db_open_database(path_);
    ASSERT_GE(db, 0);
    table_handle table = db_open_table(db, "t", nullptr);
    ASSERT_GT(table, 0);
    // The handles come from the good file, so the damage shows only if a transaction reads the
    // header again. db_insert starts one of its own, db_begin_transaction an explicit one.
    edit_block(path_, 0, [&](uint8_t* h) { c.change(h, size / 512); });
    std::vector<uint8_t> record = record_of(100);
    EXPECT_EQ(db_insert(table, record.data(), record_size), db_error_file_too_short);
    EXPECT_EQ(db_begin_transaction(db), db_error_file_too_short);
    EXPECT_EQ(db_close_database(db), 0);
    EXPECT_EQ(size_of(path_), size);
  }
  // A truncated file.
  test::copy_file(good, path_);
  int file = file_open(path_, file_access::read_write, file_disposition::open_existing);
  uint8_t header[db_block_size];
  ASSERT_EQ(read_db_block(file, 0, header), 0);
  const int64_t count = header_block_count(header);
  // Here the header stays as it was and the file shrinks: with a count of 20 it keeps 19 blocks.
  ASSERT_EQ(file_set_size(file, (count - 1) * 512), 0);
  file_close(file);
  // Made before the open, so that it catches the line the refusal writes.
  test::trace_capture trace;
  EXPECT_EQ(db_open_database(path_), db_error_file_too_short);
  // One line names the file and both sizes.
  const std::string expected = "database " + path_ + " refused: file shorter than its block count (file " +
                               std::to_string(count - 1) + " blocks, block count " +
                               std::to_string(count) + ")";
  EXPECT_NE(trace.text().find(expected), std::string::npos) << trace.text();
  test::remove_scratch(good);
}

TEST_F(Damage, WalksRefuseKeysOutOfOrder) {
  swap_root_entries();
  db_handle db = db_open_database(path_);
  ASSERT_GE(db, 0);
  table_handle table = db_open_table(db, "t", nullptr);
  ASSERT_GT(table, 0);
  for (bool explicit_transaction : {false, true}) {
    for (bool forward : {true, false}) {
      SCOPED_TRACE(std::to_string(explicit_transaction) + (forward ? " forward" : " backward"));
      if (explicit_transaction) {
        ASSERT_EQ(db_begin_transaction(db), 0);
      }
      std::vector<uint8_t> record = record_of(0);
      uint16_t mode = forward ? search_first : search_last;
      int rc = 0;
      int steps = 0;
      // Each retrieve leaves the found record in the buffer as the key of the next step. Nine
      // records in good order would end the walk with db_error_not_found after nine steps, so
      // reaching 100 means that it goes in circles.
      for (; steps < 100; ++steps) {
        rc = db_retrieve(table, record.data(), record_size, mode, "by_id");
        if (rc != 0) break;
        mode = forward ? search_greater : search_less;
      }
      EXPECT_LT(steps, 100);
      EXPECT_EQ(rc, db_error_key_order);
      if (explicit_transaction) {
        // The failed retrieve was recorded in the transaction, so ending it gives the same code.
        // The next pass begins a new transaction, which must start without that error.
        EXPECT_EQ(db_end_transaction(db), db_error_key_order);
      }
    }
  }
  EXPECT_EQ(db_close_database(db), 0);
}

}  // namespace
}  // namespace tavrin
