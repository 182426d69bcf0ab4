// Blocks read ahead in runs: a forward walk is served from one read, yet
// every load still gives what the file holds at that moment, each block is
// still checked on its own, and nothing of a run outlives a write or the
// transaction.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "database/block_allocation.h"
#include "database/block_io.h"
#include "database/database_file.h"
#include "database/db_errors.h"
#include "database/db_header.h"
#include "database/page_cipher.h"
#include "database/tracked_write.h"
#include "database/transaction.h"
#include "foundation/crash_report.h"
#include "platform/file.h"
#include "db_test_support.h"
#include "patterned_db.h"

namespace tavrin {
namespace {

using test::fill_pattern;

constexpr int64_t block_total = 200;

class ReadAhead : public test::patterned_db {
 protected:
  ReadAhead() : patterned_db(block_total) {}
  // Starts a transaction whose loads all come from the file (no committed
  // copies to serve them).
  void open_cold() {
    clear_committed_blocks(db_.committed);
    ASSERT_EQ(open_transaction(db_), 0);
  }
  void end() {
    EXPECT_EQ(commit_transaction(db_), 0);
    release_transaction(db_);
  }
  // Loads block n in the open transaction: the seed of its pattern (100 ..
  // 400), or ~0 for another content, or the error.
  int64_t seed_of(int64_t n) {
    block_buffer* buffer = nullptr;
    int rc = cache_get_block(db_, n, false, &buffer);
    if (rc < 0) return rc;
    int64_t seed = -1000;
    for (uint64_t s : {100, 200, 300, 400}) {
      uint8_t expected[512];
      fill_pattern(expected, s + uint64_t(n));
      if (std::memcmp(buffer->data, expected, 508) == 0) seed = int64_t(s);
    }
    cache_release_block(db_, buffer);
    return seed;
  }
  // Rewrites block n in the file beside the cache, as journal and overflow
  // blocks are written.
  static void write_beside(open_database& db, int64_t n, uint64_t seed) {
    uint8_t content[512];
    fill_pattern(content, seed + uint64_t(n));
    ASSERT_EQ(write_tracked_block(db, n, content), 0);
  }
};

TEST_F(ReadAhead, AForwardWalkIsServedFromRunsThatEndAtTheBlockCount) {
  open_cold();
  for (int64_t n = 1; n < block_total + 1; ++n) {
    ASSERT_EQ(seed_of(n), 100) << n;
    // From the second load on, the block came with a run.
    if (n >= 2) {
      EXPECT_LE(db_.read_ahead.first, n);
      EXPECT_GT(db_.read_ahead.first + db_.read_ahead.count, n);
    }
  }
  EXPECT_LE(db_.read_ahead.first + db_.read_ahead.count, header_block_count(db_.header));
  // The cache took nothing beyond what was asked: one buffer per load.
  EXPECT_EQ(db_.cache.nb_buffers, uint64_t(block_total));
  end();
  EXPECT_EQ(db_.read_ahead.count, 0);
}

TEST_F(ReadAhead, EveryLoadSeesTheFileAsItIsThen) {
  struct change_case {
    const char* what;
    std::function<void(open_database&)> change;  // in the transaction, after the run was read
    int64_t block;
    int64_t expected;
  };
  const change_case cases[] = {
      {"a block of the run written beside the cache",
       [](open_database& db) { write_beside(db, 30, 300); }, 30, 300},
      {"a block of the run freed and taken again as a new block",
       [](open_database& db) {
         ASSERT_EQ(release_db_block(db, 31), 0);
         // The new block is filled whole; its buffer is the transaction's.
         write_pattern(db, 31, 400, true);
       },
       31, 400},
      {"a block of the run changed in the cache",
       [](open_database& db) { write_pattern(db, 32, 200); }, 32, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    open_cold();
    for (int64_t n = 20; n <= 29; ++n) ASSERT_EQ(seed_of(n), 100);
    ASSERT_GT(db_.read_ahead.first + db_.read_ahead.count, c.block);  // the run holds it
    c.change(db_);
    EXPECT_EQ(seed_of(c.block), c.expected);
    for (int64_t n = 33; n <= 40; ++n) EXPECT_EQ(seed_of(n), 100) << n;
    end();
    // The next transaction reads what was committed.
    open_cold();
    EXPECT_EQ(seed_of(c.block), c.expected);
    end();
  }
}

TEST_F(ReadAhead, ARunNeverOutlivesItsTransaction) {
  open_cold();
  for (int64_t n = 50; n <= 60; ++n) ASSERT_EQ(seed_of(n), 100);
  ASSERT_GT(db_.read_ahead.first + db_.read_ahead.count, 70);
  end();
  // Another handle changes a block of that run between two transactions.
  {
    open_database other;
    ASSERT_EQ(open_db_file(other, path_, false, true), 0);
    ASSERT_EQ(begin_explicit_transaction(other), 0);
    write_pattern(other, 70, 300);
    ASSERT_EQ(end_explicit_transaction(other), 0);
    close_db_file(other);
  }
  ASSERT_EQ(open_transaction(db_), 0);
  db_.read_ahead.last_loaded = 69;  // as if the walk went on
  EXPECT_EQ(seed_of(70), 300);
  end();
}

TEST_F(ReadAhead, EachBlockOfARunIsCheckedOnItsOwn) {
  const std::string folder = test::scratch_path("reports");
  ASSERT_EQ(folder_create(folder), 0);
  set_crash_report_folder(folder);
  // Block 44 is damaged on disk (one bit).
  int file = file_open(path_, file_access::read_write, file_disposition::open_existing);
  ASSERT_GE(file, 0);
  uint8_t raw[512];
  ASSERT_EQ(file_read_at(file, raw, 512, 44 * 512), 512);
  raw[100] ^= 0x04;
  ASSERT_EQ(file_write_at(file, raw, 512, 44 * 512), 512);
  file_close(file);

  open_cold();
  for (int64_t n = 40; n <= 43; ++n) EXPECT_EQ(seed_of(n), 100) << n;
  EXPECT_EQ(seed_of(44), db_error_corrupted_block);
  for (int64_t n = 45; n <= 50; ++n) EXPECT_EQ(seed_of(n), 100) << n;
  end();
  std::string report;
  ASSERT_EQ(read_whole_file(crash_report_path(), report), 0);
  EXPECT_EQ(report.substr(0, 22), "corrupted db block 44\n");
  set_crash_report_folder("");
  test::remove_scratch(folder);
}

}  // namespace
}  // namespace tavrin
