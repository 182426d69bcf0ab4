#include "database/table_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "database/btree.h"
#include "database/btree_node.h"
#include "database/database.h"
#include "database/database_slots.h"
#include "database/global_lock_scope.h"
#include "database/key_encoding.h"
#include "database/table_catalog.h"
#include "database/transaction.h"
#include "database/read_ahead.h"
#include "foundation/bytes.h"
#include "foundation/crash_report.h"
#include "platform/file.h"
#include "tests/database/db_test_support.h"
#include "tests/database/record_walk.h"

namespace tavrin {
namespace {

// Accounts of two blocks each (652 bytes) under four indexes: id, sig and
// name, and tail (a column of the chain's second block alone), each key
// unique.
class TableCheck : public ::testing::Test {
 protected:
  static constexpr size_t record_size = 652;
  static constexpr uint32_t record_count = 600;
  static constexpr const char* table = "accounts";

  void SetUp() override {
    path_ = test::scratch_path("table_check.db");
    ASSERT_EQ(db_create_database(path_), 0);
    open();
    table_definition definition;
    ASSERT_EQ(db_construct_table_definition(
                  definition, "uint4 id byte16 sig string32 name byte596 filler uint4 tail"),
              0);
    ASSERT_EQ(db_create_table(db_, table, definition), 0);
    const char* indexes[][2] = {{"id", "id"}, {"sig", "sig"}, {"name", "name,id"}, {"tail", "tail"}};
    for (auto& index : indexes) {
      index_definition parsed;
      ASSERT_EQ(db_construct_index_definition(parsed, index[1]), 0);
      ASSERT_EQ(db_create_index(db_, table, index[0], parsed), 0);
    }
    table_handle accounts = db_open_table(db_, table, nullptr);
    ASSERT_GT(accounts, 0);
    ASSERT_EQ(db_begin_transaction(db_), 0);
    for (uint32_t id = 1; id <= record_count; ++id) {
      auto row = account(id);
      ASSERT_EQ(db_insert(accounts, row.data(), row.size()), 0);
    }
    ASSERT_EQ(db_end_transaction(db_), 0);
    ASSERT_EQ(db_close_table(accounts), 0);
  }
  void TearDown() override {
    if (db_ >= 0) db_close_database(db_);
    test::remove_scratch(path_);
  }

  void open() {
    db_ = db_open_database(path_);
    ASSERT_GE(db_, 0);
  }

  static std::vector<uint8_t> account(uint32_t id) {
    std::vector<uint8_t> row(record_size, 0);
    put_u32le(row.data(), id);
    for (int i = 0; i < 16; ++i) row[4 + i] = uint8_t(id * 37 + i * 11);
    put_u32le(row.data() + 4, id * 2654435761u);
    std::string name = "user " + std::to_string(id * 7919 % 1000);
    std::memcpy(row.data() + 20, name.data(), name.size());
    put_u32le(row.data() + record_size - 4, id * 2246822519u);
    return row;
  }

  // Runs `body` on the table descriptor inside one unit of work.
  template <typename body_type>
  void with_descriptor(body_type&& body) {
    global_lock_scope lock;
    open_database* db = find_open_database(db_);
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(enter_operation(*db), 0);
    int64_t block = 0;
    block_buffer* buffer = nullptr;
    ASSERT_EQ(find_table(*db, table, &block, &buffer), 0);
    body(*db, buffer);
    cache_release_block(*db, buffer);
    ASSERT_EQ(leave_operation(*db, 0, false), 0);
  }

  int64_t index_root(size_t slot) {
    int64_t root = 0;
    with_descriptor([&](open_database&, block_buffer* d) { root = table_index_root(d->data, slot); });
    return root;
  }

  void zero_index_root(size_t slot) {
    with_descriptor([&](open_database& db, block_buffer* d) {
      cache_mark_dirty(db, d);
      set_table_index_root(d->data, slot, 0);
    });
  }

  // The first block of the n-th record in id order.
  int64_t record_block(size_t n) {
    int64_t found = 0;
    with_descriptor(
        [&](open_database& db, block_buffer* d) { found = nth_record_block(db, d, 0, n); });
    EXPECT_GE(found, 0);
    return found;
  }

  // Random bytes over one block of the closed file; the database is opened
  // again afterwards, with an empty cache.
  void scramble_block(int64_t block) {
    ASSERT_GT(block, 0);
    ASSERT_EQ(db_close_database(db_), 0);
    db_ = -1;
    std::mt19937 random{uint32_t(block)};
    uint8_t bytes[512];
    for (uint8_t& b : bytes) b = uint8_t(random());
    int file = file_open(path_, file_access::read_write, file_disposition::open_existing);
    ASSERT_GE(file, 0);
    ASSERT_EQ(file_write_at(file, bytes, sizeof bytes, block * 512), 512);
    file_close(file);
    open();
  }

  // Changes the tree of one index alone: the records and the other indexes
  // stay as they are.
  template <typename change_type>
  void change_index(size_t slot, change_type&& change) {
    with_descriptor([&](open_database& db, block_buffer* d) {
      block_buffer* stored = nullptr;
      ASSERT_EQ(cache_get_block(db, table_index_block(d->data, slot), false, &stored), 0);
      index_descriptor index{};
      load_index_descriptor(stored->data, index);
      cache_release_block(db, stored);
      int64_t root = table_index_root(d->data, slot);
      change(db, index, root);
      cache_mark_dirty(db, d);
      set_table_index_root(d->data, slot, root);
    });
  }

  // The blocks from the root of an index's tree down to its leftmost leaf.
  std::vector<int64_t> left_spine(size_t slot) {
    std::vector<int64_t> spine;
    change_index(slot, [&spine](open_database& db, const index_descriptor& index, int64_t& root) {
      for (int64_t block = root; block != 0;) {
        node_image image;
        ASSERT_EQ(read_node(db, index, block, image), 0);
        spine.push_back(block);
        block = image.inner ? image.leftmost : 0;
      }
    });
    return spine;
  }

  static int read_node(open_database& db, const index_descriptor& index, int64_t block, node_image& image) {
    block_buffer* stored = nullptr;
    int rc = cache_get_block(db, block, false, &stored);
    if (rc < 0) return rc;
    rc = decode_node(index, stored->data, image);
    cache_release_block(db, stored);
    return rc;
  }

  // One node of an index's tree decoded, changed and stored again.
  template <typename change_type>
  static void rewrite_node(open_database& db, const index_descriptor& index, int64_t block, change_type&& change) {
    node_image image;
    ASSERT_EQ(read_node(db, index, block, image), 0);
    change(db, image);
    uint8_t area[node_area_capacity];
    const int used = encode_entries(index, image, 0, image.entries.size(), image.leftmost, area, sizeof area, -1);
    ASSERT_GE(used, 0);
    block_buffer* stored = nullptr;
    ASSERT_EQ(cache_get_block(db, block, false, &stored), 0);
    cache_mark_dirty(db, stored);
    store_node(stored->data, image.inner, area, size_t(used));
    cache_release_block(db, stored);
  }

  // A node of an index's tree changed through `change`.
  template <typename change_type>
  void rewrite_index_node(size_t slot, int64_t block, change_type&& change) {
    change_index(slot, [&](open_database& db, const index_descriptor& index, int64_t&) {
      rewrite_node(db, index, block, [&](open_database& in, node_image& image) { change(in, index, image); });
    });
  }

  // One bit of a block of the closed file flipped (its checksum then fails).
  void flip_bit(int64_t block) {
    ASSERT_EQ(db_close_database(db_), 0);
    db_ = -1;
    int file = file_open(path_, file_access::read_write, file_disposition::open_existing);
    ASSERT_GE(file, 0);
    uint8_t byte = 0;
    ASSERT_EQ(file_read_at(file, &byte, 1, block * 512 + 200), 1);
    byte ^= 0x10;
    ASSERT_EQ(file_write_at(file, &byte, 1, block * 512 + 200), 1);
    file_close(file);
    open();
  }

  // The second block of the chain of the n-th record in id order.
  int64_t second_record_block(size_t n) {
    int64_t first = record_block(n);
    int64_t second = 0;
    with_descriptor([&](open_database& db, block_buffer*) {
      block_buffer* stored = nullptr;
      ASSERT_EQ(cache_get_block(db, first, false, &stored), 0);
      second = get_i64le(stored->data);
      cache_release_block(db, stored);
    });
    return second;
  }

  table_check_result check() {
    table_check_result result;
    EXPECT_EQ(db_check_table(db_, table, &result), 0);
    return result;
  }

  // The check as the file is read for it: the stream (in runs of `run_blocks`,
  // 0 for the usual length) or, with `run_blocks` -1, no stream (every
  // record read through the cache); with `whole_records`, the records the
  // stream gives are placed whole rather than only their key bytes; with
  // `searched`, every record's key is searched for from the root of the
  // index's tree, through no path kept from the search before; the stream
  // with `threads` threads; with `kept`, the database keeps its check's
  // stream and the check runs twice, the second through the stream the
  // first started. Each from a database opened afresh; the result and the
  // crash report text of the (last) check.
  struct read_way {
    int64_t run_blocks;
    bool whole_records = false;
    bool searched = false;
    bool kept = false;
  };
  std::pair<table_check_result, std::string> check_read_as(const read_way& way, size_t threads = 2) {
    EXPECT_EQ(db_close_database(db_), 0);
    open();
    file_delete(crash_report_path());
    refuse_read_ahead_streams(way.run_blocks < 0);
    set_read_ahead_stream_run_blocks(way.run_blocks < 0 ? 0 : way.run_blocks);
    set_read_ahead_stream_threads(threads);
    set_table_check_whole_records(way.whole_records);
    refuse_table_check_kept_paths(way.searched);
    const size_t streams_before = read_ahead_streams_started();
    if (way.kept) {
      EXPECT_EQ(db_keep_check_stream(db_, true), 0);
      check();
      file_delete(crash_report_path());
    }
    table_check_result result = check();
    if (way.kept) {
      EXPECT_EQ(read_ahead_streams_started() - streams_before, 1u);
      EXPECT_EQ(db_keep_check_stream(db_, false), 0);
    }
    refuse_table_check_kept_paths(false);
    set_table_check_whole_records(false);
    refuse_read_ahead_streams(false);
    set_read_ahead_stream_run_blocks(0);
    set_read_ahead_stream_threads(0);
    std::string report;
    read_whole_file(crash_report_path(), report);
    return {result, report};
  }

  // The check with the stream, in usual and in short runs (which the table
  // outgrows many times over), with only the key bytes of each record placed
  // or the whole record, with each record's key searched for through the
  // path of the search before or from the root, through a stream kept from
  // the check before, and with one, two or four threads reading ahead, gives
  // what it gives without the stream and searching every key from the root,
  // crash report included. The result of the usual stream is returned.
  table_check_result check_every_way() {
    const std::string folder = test::scratch_path("reports");
    folder_create(folder);
    set_crash_report_folder(folder);
    const auto plain = check_read_as({-1, false, true});
    const read_way ways[] = {{0},          {-1},           {16},           {3},
                             {0, true},    {3, true},      {0, false, true}, {3, true, true},
                             {0, false, false, true}, {3, false, false, true}};
    std::vector<std::pair<table_check_result, std::string>> streamed;
    for (size_t threads : {2, 1, 4})
      for (const read_way& way : ways)
        if (way.run_blocks >= 0 || threads == 2) streamed.push_back(check_read_as(way, threads));
    set_crash_report_folder("");
    for (size_t way = 0; way < streamed.size(); ++way) {
      SCOPED_TRACE(way);
      const auto& [result, report] = streamed[way];
      const table_check_result& a = plain.first;
      EXPECT_EQ(report, plain.second);
      EXPECT_EQ(result.records_damaged, a.records_damaged);
      EXPECT_EQ(result.reference_slot, a.reference_slot);
      EXPECT_EQ(result.record_count, a.record_count);
      for (size_t slot = 0; slot < table_check_slots; ++slot) {
        EXPECT_EQ(result.index_present[slot], a.index_present[slot]) << slot;
        EXPECT_EQ(result.index_damaged[slot], a.index_damaged[slot]) << slot;
        EXPECT_EQ(std::memcmp(result.index_names[slot], a.index_names[slot], db_name_size), 0) << slot;
      }
    }
    return streamed[0].first;
  }

  // Every account is found through every index, with its whole record.
  void expect_every_account_found() {
    table_handle accounts = db_open_table(db_, table, nullptr);
    ASSERT_GT(accounts, 0);
    for (const char* index : {"id", "sig", "name", "tail"}) {
      for (uint32_t id = 1; id <= record_count; ++id) {
        auto wanted = account(id);
        auto row = wanted;
        std::memset(row.data() + 52, 0, record_size - 56);
        ASSERT_EQ(db_retrieve(accounts, row.data(), row.size(), search_equal, index), 0)
            << index << " " << id;
        ASSERT_EQ(row, wanted) << index << " " << id;
      }
    }
    ASSERT_EQ(db_close_table(accounts), 0);
  }

  std::string path_;
  db_handle db_ = -1;
};

TEST_F(TableCheck, HealthyTableHasNoFindings) {
  table_check_result result = check_every_way();
  EXPECT_FALSE(result.records_damaged);
  EXPECT_EQ(result.reference_slot, 0);
  EXPECT_EQ(result.record_count, record_count);
  for (size_t slot = 0; slot < db_index_slots; ++slot) {
    EXPECT_EQ(result.index_present[slot], slot < 4) << slot;
    EXPECT_FALSE(result.index_damaged[slot]) << slot;
  }
  EXPECT_STREQ(result.index_names[1], "sig");
}

// Random bytes over the root block of each index in turn: the check names
// that index alone, the rebuild brings it back, and every account is found
// through every index afterwards.
TEST_F(TableCheck, ScrambledRootIsFoundAndRebuilt) {
  const char* names[] = {"id", "sig", "name"};
  for (size_t slot = 0; slot < 3; ++slot) {
    SCOPED_TRACE(names[slot]);
    scramble_block(index_root(slot));
    table_check_result result = check();
    EXPECT_FALSE(result.records_damaged);
    EXPECT_NE(result.reference_slot, int(slot));
    EXPECT_EQ(result.record_count, record_count);
    for (size_t other = 0; other < 3; ++other) EXPECT_EQ(result.index_damaged[other], other == slot);

    ASSERT_EQ(db_rebuild_index(db_, table, names[slot]), 0);
    result = check();
    for (size_t other = 0; other < 3; ++other) EXPECT_FALSE(result.index_damaged[other]);
    expect_every_account_found();
  }
}

// An index whose root was zeroed walks cleanly but names no record: it must
// not be taken as the reference, or the rebuild would empty the table.
TEST_F(TableCheck, EmptiedFirstIndexIsNotTheReference) {
  zero_index_root(0);
  table_check_result result = check();
  EXPECT_FALSE(result.records_damaged);
  EXPECT_EQ(result.reference_slot, 1);
  EXPECT_TRUE(result.index_damaged[0]);
  EXPECT_FALSE(result.index_damaged[1]);
  EXPECT_FALSE(result.index_damaged[2]);
  ASSERT_EQ(db_rebuild_index(db_, table, "id"), 0);
  expect_every_account_found();
}

TEST_F(TableCheck, DamagedRecordIsReportedAndNotRebuiltOver) {
  scramble_block(record_block(record_count / 2));
  table_check_result result = check();
  EXPECT_TRUE(result.records_damaged);
  EXPECT_EQ(result.reference_slot, -1);
  EXPECT_EQ(db_rebuild_index(db_, table, "sig"), db_error_not_found);
  // The second block of a chain counts as the record too.
  table_check_result again = check();
  EXPECT_TRUE(again.records_damaged);
}

TEST_F(TableCheck, DamagedSecondBlockOfARecordIsReported) {
  int64_t first = record_block(3);
  uint8_t content[512];
  int64_t second = 0;
  with_descriptor([&](open_database& db, block_buffer*) {
    block_buffer* stored = nullptr;
    ASSERT_EQ(cache_get_block(db, first, false, &stored), 0);
    std::memcpy(content, stored->data, 8);
    cache_release_block(db, stored);
    second = get_i64le(content);
  });
  scramble_block(second);
  EXPECT_TRUE(check().records_damaged);
}

TEST_F(TableCheck, RefusalsAndBadNames) {
  table_handle accounts = db_open_table(db_, table, nullptr);
  ASSERT_GT(accounts, 0);
  table_check_result result;
  EXPECT_EQ(db_check_table(db_, table, &result), db_error_region_locked);
  EXPECT_EQ(db_rebuild_index(db_, table, "id"), db_error_region_locked);
  ASSERT_EQ(db_close_table(accounts), 0);

  EXPECT_EQ(db_check_table(db_, "missing", &result), db_error_no_such_table);
  EXPECT_EQ(db_check_table(db_, "9bad", &result), db_error_bad_name);
  EXPECT_EQ(db_check_table(db_ + 0x100, table, &result), db_error_bad_handle);
  EXPECT_EQ(db_rebuild_index(db_, table, "missing"), db_error_no_such_index);
  // A rebuild of a healthy index leaves every key in place.
  ASSERT_EQ(db_rebuild_index(db_, table, "name"), 0);
  expect_every_account_found();
}

// The verdicts on damaged files, wherever in the file the damage lies (the
// check reads the file in runs, some of them ahead on helper threads): the
// same with the stream and without it, crash reports included.
TEST_F(TableCheck, DamagedFilesKeepTheirVerdicts) {
  struct verdict {
    bool records_damaged;
    int reference_slot;
    bool index_damaged[4];
  };
  struct damage_case {
    const char* what;
    std::function<void()> damage;
    verdict expected;
  };
  const verdict records_lost{true, -1, {true, true, true, true}};
  const damage_case cases[] = {
      {"a bit of the first record's first block",
       [this] { flip_bit(record_block(0)); }, records_lost},
      {"a bit of a middle record's second block",
       [this] { flip_bit(second_record_block(record_count / 2)); }, records_lost},
      {"a bit of the last record's second block",
       [this] { flip_bit(second_record_block(record_count - 1)); }, records_lost},
      {"a bit of the sig index's root", [this] { flip_bit(index_root(1)); },
       {false, 0, {false, true, false, false}}},
      {"a bit of the tail index's root", [this] { flip_bit(index_root(3)); },
       {false, 0, {false, false, false, true}}},
      {"the sig index without one record's entry",
       [this] {
         change_index(1, [](open_database& db, const index_descriptor& index, int64_t& root) {
           uint8_t key[db_key_capacity];
           build_key(account(record_count / 2).data(), index, key);
           int64_t removed = 0;
           ASSERT_EQ(btree_delete(db, index, root, key, &removed), 0);
         });
       },
       {false, 0, {false, true, false, false}}},
      {"the tail index with two records' entries swapped",
       [this] {
         const int64_t blocks[2] = {record_block(4), record_block(9)};
         change_index(3, [&blocks](open_database& db, const index_descriptor& index, int64_t& root) {
           const uint32_t ids[2] = {5, 10};  // the 5th and 10th in id order
           for (int i = 0; i < 2; ++i) {
             uint8_t key[db_key_capacity];
             build_key(account(ids[i]).data(), index, key);
             int64_t removed = 0;
             ASSERT_EQ(btree_delete(db, index, root, key, &removed), 0);
             ASSERT_EQ(btree_insert(db, index, root, key, blocks[1 - i], nullptr), 0);
           }
         });
       },
       {false, 0, {false, false, false, true}}},
      {"the name index with an entry under a key no record has",
       [this] {
         const int64_t named = record_block(7);
         change_index(2, [named](open_database& db, const index_descriptor& index, int64_t& root) {
           std::vector<uint8_t> stranger = account(record_count + 5);
           uint8_t key[db_key_capacity];
           build_key(stranger.data(), index, key);
           ASSERT_EQ(btree_insert(db, index, root, key, named, nullptr), 0);
         });
       },
       {true, 0, {false, false, true, false}}},
      {"a bit of the first leaf of the sig index", [this] { flip_bit(left_spine(1).back()); },
       {false, 0, {false, true, false, false}}},
      {"the id index with a child beyond the end of the file",
       [this] {
         rewrite_index_node(0, left_spine(0).front(), [](open_database&, const index_descriptor&, node_image& root) {
           ASSERT_TRUE(root.inner);
           root.entries[root.entries.size() / 2].child = int64_t(1) << 40;
         });
       },
       {false, 1, {true, false, false, false}}},
      {"the sig index with its root named as a child of its own",
       [this] {
         const int64_t root_block = left_spine(1).front();
         rewrite_index_node(1, root_block, [root_block](open_database&, const index_descriptor&, node_image& root) {
           ASSERT_TRUE(root.inner);
           root.entries.back().child = root_block;
         });
       },
       {false, 0, {false, true, false, false}}},
      {"the sig index with the first two subtrees of its root swapped",
       [this] {
         rewrite_index_node(1, left_spine(1).front(), [](open_database&, const index_descriptor&, node_image& root) {
           ASSERT_TRUE(root.inner);
           std::swap(root.leftmost, root.entries[0].child);
         });
       },
       {false, 0, {false, true, false, false}}},
      {"the name index with the first and the middle entries of its first leaf swapped",
       [this] {
         rewrite_index_node(2, left_spine(2).back(), [](open_database&, const index_descriptor&, node_image& leaf) {
           ASSERT_GE(leaf.entries.size(), 3u);
           std::swap(leaf.entries[0], leaf.entries[leaf.entries.size() / 2]);
         });
       },
       {false, 0, {false, false, true, false}}},
      {"the id index with the first key of its first leaf's parent that of the leaf's first entry",
       [this] {
         const std::vector<int64_t> spine = left_spine(0);
         ASSERT_GE(spine.size(), 2u);
         rewrite_index_node(0, spine[spine.size() - 2], [](open_database& db, const index_descriptor& index, node_image& parent) {
           node_image leaf;
           ASSERT_EQ(read_node(db, index, parent.leftmost, leaf), 0);
           ASSERT_FALSE(leaf.inner);
           std::memcpy(parent.entries[0].key, leaf.entries[0].key, sizeof leaf.entries[0].key);
           parent.entries[0].key_length = leaf.entries[0].key_length;
         });
       },
       {false, 1, {true, false, false, false}}},
      // Searched from the root, the first key is found before the middle
      // entry is met and the second record is read (and reported); a search
      // halving the leaf would meet the middle entry first and stop before it.
      {"the id index's first leaf with its middle entry under a key below the first, and a bit of the second "
       "record's first block",
       [this] {
         rewrite_index_node(0, left_spine(0).back(), [](open_database&, const index_descriptor& index, node_image& leaf) {
           ASSERT_GE(leaf.entries.size(), 4u);
           const uint8_t lowest[db_key_capacity]{};
           compress_key(index, lowest, leaf.entries[leaf.entries.size() / 2]);
         });
         flip_bit(record_block(1));
       },
       records_lost},
  };
  for (const damage_case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    c.damage();
    table_check_result result = check_every_way();
    EXPECT_EQ(result.records_damaged, c.expected.records_damaged);
    EXPECT_EQ(result.reference_slot, c.expected.reference_slot);
    for (size_t slot = 0; slot < 4; ++slot) EXPECT_EQ(result.index_damaged[slot], c.expected.index_damaged[slot]) << slot;
  }
}

// A stream kept from an earlier check reads the file, which does not yet
// hold a record changed in the caller's transaction: a check in that
// transaction reads the record as changed.
TEST_F(TableCheck, AKeptStreamIsNotUsedOverAnUncommittedChange) {
  ASSERT_EQ(db_keep_check_stream(db_, true), 0);
  EXPECT_FALSE(check().records_damaged);
  table_handle accounts = db_open_table(db_, table, nullptr);
  ASSERT_GT(accounts, 0);
  ASSERT_EQ(db_begin_transaction(db_), 0);
  auto row = account(record_count / 2);
  put_u32le(row.data() + record_size - 4, 12345u);
  ASSERT_EQ(db_update(accounts, row.data(), row.size(), "id"), 0);
  ASSERT_EQ(db_close_table(accounts), 0);
  const table_check_result result = check();
  ASSERT_EQ(db_end_transaction(db_), 0);
  EXPECT_FALSE(result.records_damaged);
  EXPECT_EQ(result.reference_slot, 0);
  for (size_t slot = 0; slot < 4; ++slot) EXPECT_FALSE(result.index_damaged[slot]) << slot;
  EXPECT_FALSE(check().index_damaged[3]);
  EXPECT_EQ(db_keep_check_stream(db_, false), 0);
  EXPECT_EQ(db_keep_check_stream(-1, true), db_error_bad_handle);
}

// A file cut short after its header was written is refused at the open,
// before any table can be checked.
TEST_F(TableCheck, ATruncatedFileIsRefused) {
  const int64_t last = second_record_block(record_count - 1);
  ASSERT_EQ(db_close_database(db_), 0);
  db_ = -1;
  int file = file_open(path_, file_access::read_write, file_disposition::open_existing);
  ASSERT_GE(file, 0);
  ASSERT_EQ(file_set_size(file, last * 512), 0);
  file_close(file);
  EXPECT_EQ(db_open_database(path_), db_error_file_too_short);
}

// Inside an explicit transaction the rebuild is undone with it.
TEST_F(TableCheck, RebuildFollowsTheExplicitTransaction) {
  scramble_block(index_root(1));
  ASSERT_EQ(db_begin_transaction(db_), 0);
  ASSERT_EQ(db_rebuild_index(db_, table, "sig"), 0);
  ASSERT_EQ(cancel_transaction(db_), 0);
  EXPECT_TRUE(check().index_damaged[1]);
}

}  // namespace
}  // namespace tavrin
