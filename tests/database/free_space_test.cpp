/*
 * Checks how database blocks are handed out and taken back, first on a bare 512-byte header and
 * then on a real database file. The bare tests write a table of free ranges, call one table
 * operation and read the table back. The fixture tests open a transaction, set header fields by
 * hand, then allocate, release or free a journal group, and look at the header, the file size and
 * raw blocks. A range is a first block and a count; a full table moves its upper half out to an
 * overflow block.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "database/block_allocation.h"
#include "database/block_io.h"
#include "database/database_file.h"
#include "database/db_errors.h"
#include "database/db_header.h"
#include "database/free_ranges.h"
#include "database/journal.h"
#include "database/transaction.h"
#include "db_test_support.h"
#include "foundation/bytes.h"
#include "platform/file.h"

namespace tavrin {
namespace {

using ranges = std::vector<std::pair<int64_t, int64_t>>;

// Clears every slot first, since get_ranges reads as many entries as count_free_ranges reports and
// leftovers of an earlier table could be counted. The list must not be longer than
// db_free_range_capacity.
void set_ranges(uint8_t* header, const ranges& list) {
  for (size_t i = 0; i < db_free_range_capacity; ++i) set_free_range(header, i, 0, 0);
  for (size_t i = 0; i < list.size(); ++i) set_free_range(header, i, list[i].first, list[i].second);
}

ranges get_ranges(const uint8_t* header) {
  ranges list;
  for (size_t i = 0; i < count_free_ranges(header); ++i) {
    list.emplace_back(free_range_first(header, i), free_range_count(header, i));
  }
  return list;
}

// The step must be at least 2, or neighbouring one-block ranges would touch and no longer be a
// table that merging could have produced.
ranges spaced_ranges(size_t count, int64_t first, int64_t step) {
  ranges list;
  for (size_t i = 0; i < count; ++i) list.emplace_back(first + int64_t(i) * step, 1);
  return list;
}

TEST(FreeRanges, AddMergesInsertsAndFills) {
  struct {
    const char* name;
    ranges before;
    int64_t first, count;
    int result;
    ranges after;
  } cases[] = {
      {"into empty", {}, 5, 2, 0, {{5, 2}}},
      {"bridges two", {{3, 2}, {6, 4}}, 5, 1, 0, {{3, 7}}},
      {"between, no touch", {{3, 1}, {20, 1}}, 10, 2, 0, {{3, 1}, {10, 2}, {20, 1}}},
      {"before all", {{10, 1}}, 2, 3, 0, {{2, 3}, {10, 1}}},
      {"after all", {{10, 1}}, 30, 3, 0, {{10, 1}, {30, 3}}},
      {"touches start of next", {{3, 1}, {10, 2}}, 8, 2, 0, {{3, 1}, {8, 4}}},
      {"extends previous", {{3, 2}, {10, 2}}, 5, 2, 0, {{3, 4}, {10, 2}}},
      {"full, touching", spaced_ranges(24, 2, 3), 3, 1, 0, [] {
         // Block 3 touches the end of the range at 2, which grows to 2..3 without needing a slot;
         // the next range starts at 5, so nothing else merges. Block 200 in the row below touches
         // nothing, so the full table must report the error and stay unchanged.
         ranges r = spaced_ranges(24, 2, 3);
         r[0].second = 2;
         return r;
       }()},
      {"full, apart", spaced_ranges(24, 2, 3), 200, 1, free_range_table_full, spaced_ranges(24, 2, 3)},
  };
  for (auto& c : cases) {
    uint8_t header[512] = {};
    set_ranges(header, c.before);
    EXPECT_EQ(add_free_range(c.first, c.count, header), c.result) << c.name;
    EXPECT_EQ(get_ranges(header), c.after) << c.name;
  }
}

TEST(FreeRanges, RemoveKeepsThePacking) {
  uint8_t header[512] = {};
  set_ranges(header, {{2, 1}, {5, 1}, {9, 1}});
  remove_free_range(header, 1);
  EXPECT_EQ(get_ranges(header), (ranges{{2, 1}, {9, 1}}));
  // The first removal moved range 9 down into slot 1, so the same index now takes out a different
  // range.
  remove_free_range(header, 1);
  remove_free_range(header, 0);
  EXPECT_EQ(count_free_ranges(header), 0u);
}

TEST(FreeRangesDeathTest, OverlapEndsTheProcess) {
  uint8_t header[512] = {};
  set_ranges(header, {{10, 5}});
  // The free range covers 10..14. Block 12 lies inside it, while 8..10 overlaps it by its last
  // block alone.
  EXPECT_DEATH(add_free_range(12, 1, header), "freed twice");
  EXPECT_DEATH(add_free_range(8, 3, header), "freed twice");
}

class FreeSpace : public testing::Test {
 protected:
  void SetUp() override {
    path_ = test::scratch_path("db");
    test::create_and_open(db_, path_);
  }
  void TearDown() override {
    close_db_file(db_);
    test::remove_scratch(path_);
  }
  // Opens a transaction whose header claims `block_count` blocks.
  void begin_with_blocks(int64_t block_count) {
    ASSERT_EQ(open_transaction(db_), 0);
    // The file grows before the header claims the blocks, so tests can write and read a block such
    // as 100 directly. A failed ASSERT here leaves only this helper, not the calling test.
    ASSERT_EQ(grow_db_file(db_.file, block_count), 0);
    set_header_block_count(db_.header, block_count);
    mark_header_changed(db_);
  }
  std::string path_;
  open_database db_;
};

// The ranges start at 10, 40 and 90. With one block wanted, near blocks 0 and 5 expect 90 and near
// block 100 expects 10; 50 is equally far from 10 and 90, and expects 10.
TEST_F(FreeSpace, AllocationChoosesRangeByNearBlock) {
  struct {
    int64_t near_block, wanted;
    int64_t expected;
  } cases[] = {{0, 1, 90}, {50, 1, 10}, {5, 1, 90}, {100, 1, 10},
               // range 10 is too short for 8: its neighbour 40 takes over
               {50, 8, 40},
               // range 90 too short for 25: 40 is the only long enough neighbour
               {0, 25, 90}};
  for (auto& c : cases) {
    begin_with_blocks(200);
    // Laid out again for each case, because an allocation takes blocks out of the table.
    set_ranges(db_.header, {{10, 5}, {40, 20}, {90, 8}});
    EXPECT_EQ(allocate_db_block(db_, c.near_block, c.wanted), c.expected) << c.near_block;
    rollback_transaction(db_);
    release_transaction(db_);
  }
}

TEST_F(FreeSpace, AllocationGrowsTheFileWhenNothingIsFree) {
  ASSERT_EQ(open_transaction(db_), 0);
  EXPECT_EQ(allocate_db_block(db_, 0, 1), 1);
  EXPECT_EQ(allocate_db_block(db_, 0, 1), 2);
  // The count includes the header in block 0, so handing out blocks 1 and 2 makes it 3.
  EXPECT_EQ(header_block_count(db_.header), 3);
  EXPECT_TRUE(db_.header_changed);
  ASSERT_EQ(release_db_block(db_, 1), 0);
  EXPECT_EQ(get_ranges(db_.header), (ranges{{1, 1}}));
  EXPECT_EQ(allocate_db_block(db_, 0, 1), 1);
  EXPECT_EQ(count_free_ranges(db_.header), 0u);
  rollback_transaction(db_);
  release_transaction(db_);
}

// The size the file reached is remembered within the transaction: each
// growth step is still taken when the allocation reaches it.
TEST_F(FreeSpace, AllocationGrowsTheFileAtEachStepItReaches) {
  ASSERT_EQ(open_transaction(db_), 0);
  struct {
    int64_t last_block;  // allocated up to this block
    // The file grows by 512 blocks as soon as the block count reaches its size. Block 510 makes
    // the count 511 and 512 blocks suffice; block 511 makes it 512, and the file already goes to
    // 1024.
    int64_t file_blocks;
  } steps[] = {{510, 512}, {511, 1024}, {1022, 1024}, {1023, 1536}, {1100, 1536}};
  int64_t next = 1;
  for (auto& step : steps) {
    for (; next <= step.last_block; ++next) ASSERT_EQ(allocate_db_block(db_, 0, 1), next);
    EXPECT_EQ(file_size(db_.file), step.file_blocks * 512) << step.last_block;
  }
  rollback_transaction(db_);
  release_transaction(db_);
  // A new transaction asks the file again: it is neither grown nor assumed larger.
  ASSERT_EQ(file_set_size(db_.file, 512 * 512), 0);
  ASSERT_EQ(open_transaction(db_), 0);
  // With the count at 511, this allocation reaches 512 and must grow the file. A size of 1536
  // blocks carried over from the first transaction would hide the need.
  set_header_block_count(db_.header, 511);
  EXPECT_EQ(allocate_db_block(db_, 0, 1), 511);
  EXPECT_EQ(file_size(db_.file), 1024 * 512);
  rollback_transaction(db_);
  release_transaction(db_);
}

TEST_F(FreeSpace, FullTableSpillsToAnOverflowBlockAndReloads) {
  begin_with_blocks(300);
  const ranges full = spaced_ranges(24, 2, 3);  // blocks 2, 5, ..., 71
  set_ranges(db_.header, full);
  // Block 250 touches no range and the table is full, so 250 itself becomes the overflow block. It
  // takes entries 12..23, and the first 12 stay in the header.
  ASSERT_EQ(release_db_block(db_, 250), 0);
  EXPECT_EQ(header_overflow_head(db_.header), 250);
  EXPECT_EQ(get_ranges(db_.header), ranges(full.begin(), full.begin() + 12));

  // Empty the table: the next allocation reloads entries 12..23 and frees 250.
  set_ranges(db_.header, {});
  EXPECT_EQ(allocate_db_block(db_, 0, 1), 250);
  // These are the ranges at 38, 41, ..., 71. The emptied overflow block is the one handed out, so
  // 250 is not among them.
  ranges reloaded(full.begin() + 12, full.end());
  EXPECT_EQ(get_ranges(db_.header), reloaded);
  EXPECT_EQ(header_overflow_head(db_.header), 0);
  ASSERT_EQ(commit_transaction(db_), 0);
  release_transaction(db_);
}

TEST_F(FreeSpace, FreedJournalGroupSpillsWhenTheTableIsFull) {
  begin_with_blocks(200);
  const ranges full = spaced_ranges(24, 2, 3);
  set_ranges(db_.header, full);
  // A finished group of 2 images at 100..103 (next 0, so a saved header too),
  // not at the end of the file.
  uint8_t directory[512] = {};
  // The group takes four blocks: this directory at 100, two images and the saved header.
  put_u16le(directory + db_journal_count_offset, 2);
  put_i64le(directory + db_journal_homes_offset, 80);
  put_i64le(directory + db_journal_homes_offset + 8, 81);
  ASSERT_EQ(write_db_block(db_.file, 100, directory), 0);
  set_header_journal_start(db_.header, 100);
  ASSERT_EQ(free_journal(db_), 0);

  ranges expected(full.begin(), full.begin() + 12);
  // The last block of the group, 103, is used up as the overflow block, which leaves 100..102 to
  // be listed as free.
  expected.emplace_back(100, 3);
  EXPECT_EQ(get_ranges(db_.header), expected);
  EXPECT_EQ(header_overflow_head(db_.header), 103);
  EXPECT_EQ(header_journal_start(db_.header), 0);
  uint8_t overflow[512];
  ASSERT_EQ(read_db_block(db_.file, 103, overflow), 0);
  EXPECT_EQ(get_i64le(overflow), 0);
  // After the 8-byte link, 0 for the end of the chain, each entry takes 16 bytes: first block,
  // then count. Entry 0 has 38 at byte 8 and 1 at byte 16.
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(get_i64le(overflow + 8 + 16 * i), full[12 + i].first);
    EXPECT_EQ(get_i64le(overflow + 16 + 16 * i), full[12 + i].second);
  }
  // The header reached the disk.
  uint8_t stored[512];
  ASSERT_EQ(read_db_block(db_.file, 0, stored), 0);
  // The transaction is still uncommitted, so free_journal itself must have written block 0. The
  // last 4 bytes are left out of the comparison.
  EXPECT_EQ(std::memcmp(stored, db_.header, 508), 0);
  rollback_transaction(db_);
  release_transaction(db_);
}

TEST_F(FreeSpace, FreedGroupAtTheEndIsCutWithTheLastFreeRange) {
  begin_with_blocks(104);
  set_ranges(db_.header, {{5, 2}, {90, 10}});  // 90..99 ends where the group starts
  uint8_t directory[512] = {};
  put_u16le(directory + db_journal_count_offset, 2);
  put_i64le(directory + db_journal_homes_offset, 80);
  put_i64le(directory + db_journal_homes_offset + 8, 81);
  ASSERT_EQ(write_db_block(db_.file, 100, directory), 0);
  set_header_journal_start(db_.header, 100);
  ASSERT_EQ(free_journal(db_), 0);
  // Cutting 100..103 leaves 100 blocks, and now the range 90..99 lies at the end and is cut as
  // well. Range 5..6 does not reach the end, so it stays.
  EXPECT_EQ(header_block_count(db_.header), 90);
  EXPECT_EQ(get_ranges(db_.header), (ranges{{5, 2}}));
  rollback_transaction(db_);
  release_transaction(db_);
}

}  // namespace
}  // namespace tavrin
