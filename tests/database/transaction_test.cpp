/*
 * Exercises commit, rollback, recovery and locking of the block database against a real scratch
 * file. The fixture opens a fresh database for a test, and its helpers add or rewrite blocks in
 * one explicit transaction and read block 0 back from the file. Tests then compare three views:
 * the header in memory, the blocks on disk, and the ordered write and sync steps noted by a
 * recorder. Journal tests rely on blocks past the committed block count staying readable, since a
 * commit cuts the journal off without wiping it. The later tests open further handles on the same
 * path to check locks, or damage the closed or open file by hand to check what an open refuses.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "database/block_allocation.h"
#include "database/block_io.h"
#include "database/companion_file.h"
#include "database/database_file.h"
#include "database/db_errors.h"
#include "database/db_header.h"
#include "database/fault_points.h"
#include "database/file_locks.h"
#include "database/page_cipher.h"
#include "database/transaction.h"
#include "db_test_support.h"
#include "foundation/bytes.h"
#include "platform/file.h"

namespace tavrin {
namespace {

using test::fill_pattern;
using test::put_block;
using test::step_recorder;

// The page cipher is installed before the database is created and removed after it is closed, so
// it is in place for the whole life of db_. TearDown also runs close_db_file on a handle whose
// last open failed, as some tests end that way.
class Transactions : public testing::Test {
 protected:
  void SetUp() override {
    install_default_db_page_cipher();
    path_ = test::scratch_path("db");
    test::create_and_open(db_, path_);
  }
  void TearDown() override {
    close_db_file(db_);
    test::remove_scratch(path_);
    remove_db_page_cipher();
  }
  // Commits `count` new blocks 1..count holding patterns seed + n.
  void add_blocks(int64_t count, uint64_t seed) {
    // The numbers 1..count hold only on a fresh database, where block 0 is the header and nothing
    // else is allocated. The pattern depends on the block number: with seed 7, block 2 holds
    // pattern 9.
    ASSERT_EQ(begin_explicit_transaction(db_), 0);
    for (int64_t i = 0; i < count; ++i) {
      int64_t n = allocate_db_block(db_, 0, 1);
      ASSERT_GT(n, 0);
      uint8_t content[512];
      fill_pattern(content, seed + uint64_t(n));
      // The last argument is true for a block allocated in this transaction and false for one that
      // already existed, as in change_blocks.
      ASSERT_EQ(put_block(db_, n, content, true), 0);
    }
    ASSERT_EQ(end_explicit_transaction(db_), 0);
  }
  // Rewrites blocks first..last in one transaction.
  int change_blocks(int64_t first, int64_t last, uint64_t seed) {
    // A function returning int cannot use the ASSERT macros, so the first failure is carried in rc
    // and stops the loop. Passing it to leave_operation with true records it in the transaction,
    // and end_explicit_transaction then rolls back and returns it instead of committing.
    int rc = begin_explicit_transaction(db_);
    for (int64_t n = first; rc == 0 && n <= last; ++n) {
      uint8_t content[512];
      fill_pattern(content, seed + uint64_t(n));
      rc = put_block(db_, n, content, false);
    }
    leave_operation(db_, rc, true);
    return end_explicit_transaction(db_);
  }
  // Reads the header from the file rather than from db_.header, so a test sees what was really
  // written. The copy in last_header_ is replaced by the next call; a test that needs an older
  // header must copy it first.
  uint8_t stored_header(size_t offset_check = 0) {
    uint8_t header[512];
    EXPECT_EQ(read_db_block(db_.file, 0, header), 0);
    std::memcpy(last_header_, header, 512);
    return header[offset_check];
  }
  std::string path_;
  open_database db_;
  uint8_t last_header_[512];
};

TEST_F(Transactions, ReadingTransactionWritesNothing) {
  TAVRIN_REQUIRE_FAULT_POINTS();
  add_blocks(5, 100);
  stored_header();
  const uint32_t counter = header_commit_counter(last_header_);
  EXPECT_EQ(counter, 1u);
  // Created after add_blocks, so it sees the steps of the reading transaction alone.
  step_recorder recorder;
  ASSERT_EQ(begin_explicit_transaction(db_), 0);
  block_buffer* buffer;
  ASSERT_EQ(cache_get_block(db_, 3, false, &buffer), 0);
  cache_release_block(db_, buffer);
  ASSERT_EQ(end_explicit_transaction(db_), 0);
  EXPECT_TRUE(recorder.steps.empty());
  stored_header();
  EXPECT_EQ(header_commit_counter(last_header_), counter);
}

TEST_F(Transactions, AddingBlocksWritesAnEmptyGroupAndCutsItOff) {
  TAVRIN_REQUIRE_FAULT_POINTS();
  step_recorder recorder;
  add_blocks(3, 7);
  stored_header();
  // Four blocks are the header and the three new ones.
  EXPECT_EQ(header_block_count(last_header_), 4);
  EXPECT_EQ(header_journal_start(last_header_), 0);
  EXPECT_FALSE(header_rollback_flag(last_header_));
  EXPECT_EQ(header_commit_counter(last_header_), 1u);
  // The group (directory + saved header) was written at 4..5, beyond the new count.
  uint8_t directory[512];
  ASSERT_EQ(read_db_block(db_.file, 4, directory), 0);
  // No old block was changed, so the group has no images, and a next of 0 marks it as the last in
  // the chain. The saved header behind it still counts one block, the state before the
  // transaction.
  EXPECT_EQ(get_u16le(directory + db_journal_count_offset), 0);
  EXPECT_EQ(get_i64le(directory), 0);
  uint8_t saved[512];
  ASSERT_EQ(read_db_block(db_.file, 5, saved), 0);
  EXPECT_EQ(header_block_count(saved), 1);
  // Steps: new blocks, group, flagged header between syncs, commit header.
  std::vector<std::string> expected = {"write 1", "write 2", "write 3", "write 4", "write 5",
                                       "sync -1",  "write 0", "sync -1", "sync -1", "write 0",
                                       "sync -1"};
  std::vector<std::string> seen;
  for (auto& s : recorder.steps) seen.push_back(s.step + " " + std::to_string(s.block));
  EXPECT_EQ(seen, expected);
  uint8_t content[512], expected_content[512];
  ASSERT_EQ(test::read_committed_block(db_, 2, content), 0);
  // Seed 7 plus block number 2. The comparison leaves out the last 4 bytes of the block.
  fill_pattern(expected_content, 9);
  EXPECT_EQ(std::memcmp(content, expected_content, 508), 0);
}

// Groups start at the old block count, 201. A full first group takes a directory at 201, images at
// 202..262 and the saved header at 263, so the second starts at 264. That one has no saved header:
// directory and 61 images end at 325, and the third starts at 326. The chain runs from newest to
// oldest through next.
TEST_F(Transactions, JournalGroupsHoldSixtyOneImages) {
  struct group {
    int64_t at;
    uint16_t images;
    int64_t next;
    // Block number that the group's first image belongs to; blocks are changed in ascending order,
    // so the second group begins with block 62.
    int64_t first_home;
  };
  struct {
    int64_t changed;
    std::vector<group> groups;  // oldest first
  } cases[] = {
      {1, {{201, 1, 0, 1}}},
      {61, {{201, 61, 0, 1}}},
      {62, {{201, 61, 0, 1}, {264, 1, 201, 62}}},
      {123, {{201, 61, 0, 1}, {264, 61, 201, 62}, {326, 1, 264, 123}}},
  };
  add_blocks(200, 0);
  uint64_t seed = 1000;
  for (auto& c : cases) {
    stored_header();
    uint8_t header_before[512];
    // Copied out because the next stored_header call overwrites last_header_, and the saved header
    // in the journal must match the state before this case.
    std::memcpy(header_before, last_header_, 512);
    // Raising the seed by 1000 gives a case patterns that no earlier case used, as block numbers
    // stay below 1000. The block count stays 201, so the next case writes its journal over this
    // one.
    ASSERT_EQ(change_blocks(1, c.changed, seed += 1000), 0) << c.changed;
    stored_header();
    EXPECT_EQ(header_block_count(last_header_), 201) << c.changed;
    EXPECT_EQ(header_journal_start(last_header_), 0) << c.changed;
    for (auto& g : c.groups) {
      uint8_t directory[512];
      ASSERT_EQ(read_db_block(db_.file, g.at, directory), 0);
      EXPECT_EQ(get_u16le(directory + db_journal_count_offset), g.images) << c.changed;
      EXPECT_EQ(get_i64le(directory), g.next) << c.changed;
      EXPECT_EQ(get_i64le(directory + db_journal_homes_offset), g.first_home) << c.changed;
      // The oldest group alone carries the saved header, right behind its images: for 61 images,
      // 201 + 1 + 61 = 263.
      if (g.next == 0) {
        uint8_t saved[512];
        ASSERT_EQ(read_db_block(db_.file, g.at + 1 + g.images, saved), 0);
        EXPECT_EQ(std::memcmp(saved, header_before, 508), 0) << c.changed;
      }
    }
  }
}

TEST_F(Transactions, OldBlocksAreOverwrittenOnlyAfterTheFlaggedHeaderIsOnDisk) {
  TAVRIN_REQUIRE_FAULT_POINTS();
  add_blocks(10, 0);  // blocks 1..10, block count 11
  step_recorder recorder;
  ASSERT_EQ(begin_explicit_transaction(db_), 0);
  uint8_t content[512];
  fill_pattern(content, 77);
  // Gaps between the numbers make the home blocks differ from a plain run, so the images' places
  // cannot be confused with them.
  for (int64_t n : {2, 3, 6, 10}) ASSERT_EQ(put_block(db_, n, content, false), 0);
  ASSERT_EQ(allocate_db_block(db_, 0, 1), 11);  // new, next to old block 10 in the trie
  ASSERT_EQ(put_block(db_, 11, content, true), 0);
  ASSERT_EQ(end_explicit_transaction(db_), 0);
  // The first step on block 0 is the flagged header; syncs carry -1 and do not match. It splits
  // the steps into writes that leave the old state intact and writes that destroy it. A sync on
  // both sides keeps the journal on disk before the flag, and the flag on disk before any old
  // block is overwritten.
  size_t flagged = 0;
  while (flagged < recorder.steps.size() && recorder.steps[flagged].block != 0) ++flagged;
  ASSERT_LT(flagged + 1, recorder.steps.size());
  EXPECT_EQ(recorder.steps[flagged - 1].step, "sync");
  EXPECT_EQ(recorder.steps[flagged + 1].step, "sync");
  std::vector<int64_t> in_place, before_flag;
  for (size_t i = 0; i < recorder.steps.size(); ++i) {
    const auto& step = recorder.steps[i];
    if (step.step != "write" || step.block == 0) continue;
    (i < flagged ? before_flag : in_place).push_back(step.block);
  }
  // New block 11 and the group (directory, 4 images, saved header) at 12..17.
  EXPECT_EQ(before_flag, (std::vector<int64_t>{11, 12, 13, 14, 15, 16, 17}));
  EXPECT_EQ(in_place, (std::vector<int64_t>{2, 3, 6, 10}));
}

TEST_F(Transactions, RecordedErrorUndoesEvenIntermediateFlushes) {
  add_blocks(1500, 0);
  const auto before = test::snapshot(db_);
  // With so small a cache, changed blocks must reach the file before the transaction ends, so
  // undoing it needs the journal and not just dropping buffers.
  db_.cache_size = 1;  // forces intermediate flushes
  step_recorder recorder;
  ASSERT_EQ(begin_explicit_transaction(db_), 0);
  uint8_t content[512];
  for (int64_t n = 1; n <= 1500; ++n) {
    fill_pattern(content, 5000 + uint64_t(n));
    ASSERT_EQ(put_block(db_, n, content, false), 0);
  }
  int64_t added = allocate_db_block(db_, 0, 1);
  ASSERT_GT(added, 0);
  ASSERT_EQ(put_block(db_, added, content, true), 0);
  EXPECT_TRUE(header_rollback_flag(db_.header));  // an intermediate flush wrote in place
  // The true records the error in the transaction. From then on enter_operation refuses further
  // work with the same code, and ending the transaction rolls back and reports it. The begin that
  // follows succeeds, so the error does not outlive its transaction.
  EXPECT_EQ(leave_operation(db_, db_error_corrupted_block, true), db_error_corrupted_block);
  EXPECT_EQ(enter_operation(db_), db_error_corrupted_block);
  EXPECT_EQ(end_explicit_transaction(db_), db_error_corrupted_block);
  EXPECT_TRUE(test::snapshot(db_) == before);
  // Cancel behaves the same, without an error.
  ASSERT_EQ(begin_explicit_transaction(db_), 0);
  // The buffer still holds the last pattern, 5000 + 1500, which differs from what add_blocks
  // stored, so the snapshot would show any block left unrestored.
  for (int64_t n = 1; n <= 1200; ++n) ASSERT_EQ(put_block(db_, n, content, false), 0);
  EXPECT_EQ(cancel_explicit_transaction(db_), 0);
  EXPECT_TRUE(test::snapshot(db_) == before);
}

TEST_F(Transactions, ExplicitTransactionStates) {
  EXPECT_EQ(end_explicit_transaction(db_), db_error_no_transaction);
  EXPECT_EQ(cancel_explicit_transaction(db_), db_error_no_transaction);
  ASSERT_EQ(begin_explicit_transaction(db_), 0);
  EXPECT_EQ(begin_explicit_transaction(db_), db_error_transaction_open);
  EXPECT_EQ(enter_operation(db_), 0);
  // An expected failure is not recorded.
  EXPECT_EQ(leave_operation(db_, db_error_not_found, false), db_error_not_found);
  EXPECT_EQ(enter_operation(db_), 0);
  EXPECT_EQ(end_explicit_transaction(db_), 0);
  // Implicit: a failure rolls back, success commits.
  ASSERT_EQ(enter_operation(db_), 0);
  int64_t n = allocate_db_block(db_, 0, 1);
  EXPECT_EQ(leave_operation(db_, db_error_duplicate_key, false), db_error_duplicate_key);
  ASSERT_EQ(enter_operation(db_), 0);
  EXPECT_EQ(header_block_count(db_.header), 1);
  // The same number comes back because the rollback also undid the first allocation.
  EXPECT_EQ(allocate_db_block(db_, 0, 1), n);
  EXPECT_EQ(leave_operation(db_, 0, false), 0);
  stored_header();
  EXPECT_EQ(header_block_count(last_header_), 2);
}

TEST_F(Transactions, ReplayStopsAtASavedHeaderThatIsStillFlagged) {
  add_blocks(4, 0);
  uint8_t header[512];
  ASSERT_EQ(read_db_block(db_.file, 0, header), 0);
  // An all-zero directory means no images and no older group, so replay looks for the saved header
  // at 10 + 1 + 0 = 11. The block count of 12 makes the header cover both hand-written blocks.
  // Restoring a header that is itself flagged would leave the file asking for replay again, hence
  // the refusal.
  uint8_t directory[512] = {};
  ASSERT_EQ(write_db_block(db_.file, 10, directory), 0);  // n 0, next 0
  uint8_t saved[512];
  std::memcpy(saved, header, 512);
  set_header_rollback_flag(saved, true);
  ASSERT_EQ(write_db_block(db_.file, 11, saved), 0);
  set_header_rollback_flag(header, true);
  set_header_journal_start(header, 10);
  set_header_block_count(header, 12);
  ASSERT_EQ(write_db_block(db_.file, 0, header), 0);
  close_db_file(db_);
  EXPECT_EQ(open_db_file(db_, path_, false, true), db_error_saved_header_flag);
}

TEST_F(Transactions, BadMagicIsRefused) {
  uint8_t header[512];
  ASSERT_EQ(read_db_block(db_.file, 0, header), 0);
  header[0] ^= 1;
  ASSERT_EQ(write_db_block(db_.file, 0, header), 0);
  // The handle was opened before the damage, so this shows that a transaction start checks the
  // header on disk again. The depth of 0 shows that the failed start gave its lock back.
  EXPECT_EQ(open_transaction(db_), db_error_bad_magic);
  EXPECT_EQ(db_.file_lock_depth, 0u);
  close_db_file(db_);
  EXPECT_EQ(open_db_file(db_, path_, false, true), db_error_bad_magic);
  EXPECT_EQ(open_db_file(db_, path_ + ".missing", false, true), db_error_no_such_file);
}

TEST_F(Transactions, TwoHandlesExcludeEachOther) {
  // A short wait makes the expected refusals arrive quickly. The limit is not tied to a handle, so
  // it is set back at the end for later tests.
  set_db_lock_wait_limit_ms(300);
  open_database other;
  ASSERT_EQ(open_db_file(other, path_, false, true), 0);
  ASSERT_EQ(begin_explicit_transaction(db_), 0);
  EXPECT_EQ(open_transaction(other), db_error_region_locked);
  // An open needs the header lock too.
  open_database third;
  EXPECT_EQ(open_db_file(third, path_, false, true), db_error_region_locked);
  ASSERT_EQ(end_explicit_transaction(db_), 0);
  ASSERT_EQ(open_transaction(other), 0);
  // A transaction opened directly has to be both rolled back and released; the release is a step
  // of its own.
  rollback_transaction(other);
  release_transaction(other);
  close_db_file(other);
  set_db_lock_wait_limit_ms(120000);
}

TEST_F(Transactions, TableOpenersHoldOneByteEach) {
  set_db_lock_wait_limit_ms(200);
  open_database other;
  ASSERT_EQ(open_db_file(other, path_, false, true), 0);
  file_lock_record first{}, second{}, third{};
  ASSERT_EQ(lock_shared_byte(db_.file, 7, first), 0);
  ASSERT_EQ(lock_shared_byte(other.file, 7, second), 0);
  // Openers take the lowest free byte after the block's first one: for block 7 that is 3585, then
  // 3586. Two openers can therefore coexist, while a lock on the whole block collides with either.
  EXPECT_EQ(first.offset, 7 * 512 + 1);
  EXPECT_EQ(second.offset, 7 * 512 + 2);
  // The whole block (index creation) cannot be had while openers hold bytes.
  EXPECT_EQ(lock_db_block(other.file, 7, third), db_error_region_locked);
  EXPECT_EQ(unlock_file_lock(first), 0);
  // A length of 0 marks the record as holding no lock, so it can be used again.
  EXPECT_EQ(first.length, 0u);
  ASSERT_EQ(lock_shared_byte(db_.file, 7, first), 0);
  EXPECT_EQ(first.offset, 7 * 512 + 1);  // the freed byte is taken again
  unlock_file_lock(first);
  unlock_file_lock(second);
  ASSERT_EQ(lock_db_block(other.file, 7, third), 0);
  unlock_file_lock(third);
  close_db_file(other);
  set_db_lock_wait_limit_ms(120000);
}

TEST_F(Transactions, OpenWithoutSharingIsRefusedWhileOpen) {
  open_database exclusive;
  EXPECT_EQ(open_db_file(exclusive, path_, true, false), db_error_file_in_use);
  // The refusal works both ways: an exclusive open fails while a shared handle exists, and a
  // shared one fails while the exclusive handle exists.
  close_db_file(db_);
  ASSERT_EQ(open_db_file(exclusive, path_, true, false), 0);
  EXPECT_EQ(open_db_file(db_, path_, false, true), db_error_file_in_use);
  close_db_file(exclusive);
  // Leaves db_ open again, as TearDown expects to close it.
  ASSERT_EQ(open_db_file(db_, path_, false, true), 0);
}

TEST_F(Transactions, CompanionLogFollowsCommits) {
  const std::string companion = test::scratch_path("log");
  {
    int file = file_open(companion, file_access::read_write, file_disposition::create_always);
    ASSERT_GE(file, 0);
    uint8_t header[db_companion_header_size] = {};
    put_u32le(header, db_companion_magic);
    uint8_t db_header[512];
    ASSERT_EQ(read_db_block(db_.file, 0, db_header), 0);
    // Slot A pairs the database's current stamp with the log's end, 116, the size of the bare
    // header. An open accepts the companion only if a slot has the stamp found in the database
    // header.
    std::memcpy(header + db_companion_slot_a_stamp_offset, db_header + db_header_stamp_offset, 8);
    put_u32le(header + db_companion_slot_a_end_offset, 116);
    ASSERT_EQ(file_write_at(file, header, sizeof header, 0), int64_t(sizeof header));
    file_close(file);
  }
  // Name the companion in the header (an ordinary committed change).
  ASSERT_EQ(begin_explicit_transaction(db_), 0);
  ASSERT_TRUE(set_header_companion_name(db_.header, companion));
  // The name was written straight into the header in memory, so the transaction has to be told
  // that there is something to commit.
  mark_header_changed(db_);
  ASSERT_EQ(end_explicit_transaction(db_), 0);
  close_db_file(db_);
  // The commit changed the stamp, so the companion matches no slot.
  EXPECT_EQ(open_db_file(db_, path_, false, true), db_error_companion_stamp);
  // The last argument false opens the database without the companion check, which makes it
  // possible to read the new stamp and copy it into the companion.
  ASSERT_EQ(open_db_file(db_, path_, false, false), 0);
  uint8_t db_header[512];
  ASSERT_EQ(read_db_block(db_.file, 0, db_header), 0);
  close_db_file(db_);
  {
    int file = file_open(companion, file_access::read_write, file_disposition::open_existing);
    ASSERT_EQ(file_write_at(file, db_header + db_header_stamp_offset, 8, 16), 8);
    file_close(file);
  }
  ASSERT_EQ(open_db_file(db_, path_, false, true), 0);
  ASSERT_EQ(enter_operation(db_), 0);
  ASSERT_EQ(log_append_u8(db_, 100), 0);
  // Only the low 16 bits are kept, low byte first: 0x12345 becomes 45 23.
  ASSERT_EQ(log_append_u16(db_, 0x12345), 0);
  ASSERT_EQ(log_append(db_, "abc", 3), 0);
  // Changes the database itself, so the commit writes a header with a new stamp that the companion
  // must follow.
  ASSERT_GT(allocate_db_block(db_, 0, 1), 0);
  ASSERT_EQ(leave_operation(db_, 0, false), 0);

  std::string bytes = test::read_file_bytes(companion);
  ASSERT_EQ(bytes.size(), 116u + 6);
  // The literal is split because a hex escape takes in every hex digit after it, and "abc" would
  // be read as part of \x23.
  EXPECT_EQ(bytes.substr(116), std::string("\x64\x45\x23" "abc", 6));
  ASSERT_EQ(read_db_block(db_.file, 0, db_header), 0);
  const uint8_t* c = reinterpret_cast<const uint8_t*>(bytes.data());
  // The commit puts the new stamp and end, 116 + 1 + 2 + 3 = 122, in slot B and leaves slot A at
  // the previous end. Until the next transaction start, the companion thus describes the state
  // both before and after the commit.
  EXPECT_EQ(std::memcmp(c + db_companion_slot_b_stamp_offset, db_header + 16, 8), 0);
  EXPECT_EQ(get_u32le(c + db_companion_slot_b_end_offset), 122u);
  EXPECT_EQ(get_u32le(c + db_companion_slot_a_end_offset), 116u);
  // The next transaction start settles slot A from slot B.
  ASSERT_EQ(open_transaction(db_), 0);
  EXPECT_EQ(get_u32le(db_.companion_header + db_companion_slot_a_end_offset), 122u);
  rollback_transaction(db_);
  release_transaction(db_);
  test::remove_scratch(companion);
}

}  // namespace
}  // namespace tavrin
