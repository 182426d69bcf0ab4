// Copies of committed blocks outliving a transaction: trusted only while the
// file is in the state they were taken from, and never carrying one
// transaction's journal bookkeeping into the next.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "database/block_allocation.h"
#include "database/block_io.h"
#include "database/database_file.h"
#include "database/db_errors.h"
#include "database/db_header.h"
#include "database/fault_points.h"
#include "database/page_cipher.h"
#include "database/transaction.h"
#include "db_test_support.h"
#include "patterned_db.h"

namespace tavrin {
namespace {

using test::fill_pattern;
using test::put_block;

constexpr int64_t block_total = 8;

class CacheRetention : public test::patterned_db {
 protected:
  CacheRetention() : patterned_db(block_total) {}
  // Reads block n in a transaction that commits (so the copies may be kept);
  // *kept tells whether the read was served by a committed copy.
  static uint64_t read_seed_and_buffer(open_database& db, int64_t n, bool* kept = nullptr) {
    EXPECT_EQ(open_transaction(db), 0);
    if (kept) *kept = find_committed_block(db.committed, n) != nullptr;
    block_buffer* buffer = nullptr;
    EXPECT_EQ(cache_get_block(db, n, false, &buffer), 0);
    uint64_t seed = ~uint64_t(0);
    for (uint64_t s : {100, 200, 300, 400}) {
      uint8_t expected[512];
      fill_pattern(expected, s + uint64_t(n));
      if (buffer && std::memcmp(buffer->data, expected, 508) == 0) seed = s;
    }
    cache_release_block(db, buffer);
    EXPECT_EQ(commit_transaction(db), 0);
    release_transaction(db);
    return seed;
  }
  // Another handle on the same file rewrites blocks first..last with `seed`.
  static void change_through_other_handle(const std::string& path, int64_t first, int64_t last,
                                          uint64_t seed) {
    open_database other;
    ASSERT_EQ(open_db_file(other, path, false, true), 0);
    ASSERT_EQ(begin_explicit_transaction(other), 0);
    for (int64_t n = first; n <= last; ++n) write_pattern(other, n, seed);
    ASSERT_EQ(end_explicit_transaction(other), 0);
    close_db_file(other);
  }
};

TEST_F(CacheRetention, KeptBuffersServeTheNextTransactionUntilTheFileChanges) {
  bool kept = false;
  EXPECT_EQ(read_seed_and_buffer(db_, 3), 100u);
  EXPECT_TRUE(db_.committed_valid);
  EXPECT_EQ(read_seed_and_buffer(db_, 3, &kept), 100u);
  EXPECT_TRUE(kept);  // the committed copy, not a fresh read
  // Our own commit keeps it too.
  ASSERT_EQ(begin_explicit_transaction(db_), 0);
  write_pattern(db_, 2, 200);
  ASSERT_EQ(end_explicit_transaction(db_), 0);
  EXPECT_EQ(read_seed_and_buffer(db_, 3, &kept), 100u);
  EXPECT_TRUE(kept);
  EXPECT_EQ(read_seed_and_buffer(db_, 2), 200u);

  // Each way another party can change the file between two transactions.
  struct change_case {
    const char* what;
    std::function<void(const std::string&)> change;
    int64_t block;
    uint64_t expected_seed;
  };
  const change_case cases[] = {
      {"another handle commits a change", [](const std::string& path) { change_through_other_handle(path, 3, 3, 200); }, 3,
       200},
      {"a forked process commits a change",
       [](const std::string& path) {
         pid_t child = fork();
         if (child == 0) {
           open_database other;
           int rc = open_db_file(other, path, false, true);
           if (rc == 0) rc = begin_explicit_transaction(other);
           uint8_t content[512];
           for (int64_t n = 1; rc == 0 && n <= block_total; ++n) {
             fill_pattern(content, 300 + uint64_t(n));
             rc = put_block(other, n, content, false);
           }
           if (rc == 0) rc = end_explicit_transaction(other);
           close_db_file(other);
           _exit(rc == 0 ? 0 : 1);
         }
         int status = -1;
         ASSERT_EQ(waitpid(child, &status, 0), child);
         ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
       },
       5, 300},
      {"another handle changes many blocks through intermediate flushes",
       [](const std::string& path) {
         open_database other;
         ASSERT_EQ(open_db_file(other, path, false, true), 0);
         other.cache_size = 1;
         ASSERT_EQ(begin_explicit_transaction(other), 0);
         for (int i = 0; i < 3000; ++i) {
           int64_t n = allocate_db_block(other, 0, 1);
           ASSERT_GT(n, 0);
           write_pattern(other, n, 0, true);
         }
         for (int64_t n = 1; n <= block_total; ++n) write_pattern(other, n, 400);
         ASSERT_EQ(end_explicit_transaction(other), 0);
         close_db_file(other);
       },
       7, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(read_seed_and_buffer(db_, c.block), c.expected_seed);  // filled the cache
    c.change(path_);
    EXPECT_EQ(read_seed_and_buffer(db_, c.block), c.expected_seed);
  }
}

// A read-only look at a block: the committed copy itself while the cache
// holds no buffer of the block, the transaction's own buffer once it does
// (its changes included), and an ordinary load when there is no copy.
TEST_F(CacheRetention, AReadOnlyLookTakesTheCopyOnlyWhileTheCacheHasNoBuffer) {
  EXPECT_EQ(read_seed_and_buffer(db_, 3), 100u);  // leaves a committed copy of 3
  ASSERT_EQ(open_transaction(db_), 0);
  auto look = [this](int64_t n, uint64_t seed, bool expect_buffer) {
    const uint8_t* view = nullptr;
    block_buffer* buffer = nullptr;
    ASSERT_EQ(cache_read_block(db_, n, &view, &buffer), 0);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(buffer != nullptr, expect_buffer) << n;
    EXPECT_EQ(view, buffer ? buffer->data : find_committed_block(db_.committed, n));
    uint8_t expected[512];
    fill_pattern(expected, seed + uint64_t(n));
    EXPECT_EQ(std::memcmp(view, expected, 508), 0) << n;
    cache_release_block(db_, buffer);
  };
  look(3, 100, false);
  write_pattern(db_, 3, 200);  // changed in this transaction: its buffer counts
  look(3, 200, true);
  clear_committed_blocks(db_.committed);
  look(5, 100, true);  // no copy: loaded, which keeps one
  EXPECT_NE(find_committed_block(db_.committed, 5), nullptr);
  const uint8_t* view = nullptr;
  block_buffer* buffer = nullptr;
  EXPECT_EQ(cache_read_block(db_, 1000000, &view, &buffer), db_error_bad_block_number);
  EXPECT_EQ(view, nullptr);
  EXPECT_EQ(buffer, nullptr);
  rollback_transaction(db_);
  release_transaction(db_);
}

// Until the transaction changes a block, its buffers hold the file's bytes:
// the copy answers even for a block the cache holds a buffer of. After the
// first change the buffers count again.
TEST_F(CacheRetention, BeforeAnyChangeTheCopyAnswersEvenBesideABuffer) {
  EXPECT_EQ(read_seed_and_buffer(db_, 3), 100u);  // copies of 3 and 4
  EXPECT_EQ(read_seed_and_buffer(db_, 4), 100u);
  ASSERT_EQ(open_transaction(db_), 0);
  auto look = [this](int64_t n, uint64_t seed, bool expect_buffer) {
    const uint8_t* view = nullptr;
    block_buffer* buffer = nullptr;
    ASSERT_EQ(cache_read_block(db_, n, &view, &buffer), 0);
    EXPECT_EQ(buffer != nullptr, expect_buffer) << n;
    EXPECT_EQ(view, buffer ? buffer->data : find_committed_block(db_.committed, n));
    uint8_t expected[512];
    fill_pattern(expected, seed + uint64_t(n));
    EXPECT_EQ(std::memcmp(view, expected, 508), 0) << n;
    cache_release_block(db_, buffer);
  };
  block_buffer* held = nullptr;
  ASSERT_EQ(cache_get_block(db_, 3, false, &held), 0);  // a clean buffer of 3
  look(3, 100, false);
  cache_release_block(db_, held);
  write_pattern(db_, 4, 200);  // the first change
  look(3, 100, true);
  look(4, 200, true);
  rollback_transaction(db_);
  release_transaction(db_);
}

TEST_F(CacheRetention, OnlyACommittedTransactionLeavesItsCache) {
  // Changes that are rolled back or cancelled never reach a later transaction.
  EXPECT_EQ(read_seed_and_buffer(db_, 2), 100u);
  ASSERT_EQ(begin_explicit_transaction(db_), 0);
  write_pattern(db_, 2, 200);
  EXPECT_EQ(cancel_explicit_transaction(db_), 0);
  EXPECT_TRUE(db_.committed_valid);  // nothing reached the file
  EXPECT_EQ(read_seed_and_buffer(db_, 2), 100u);

  ASSERT_EQ(begin_explicit_transaction(db_), 0);
  write_pattern(db_, 2, 300);
  EXPECT_EQ(leave_operation(db_, -5, true), -5);
  EXPECT_EQ(end_explicit_transaction(db_), -5);
  EXPECT_EQ(read_seed_and_buffer(db_, 2), 100u);
}

TEST_F(CacheRetention, ARolledBackFlushAndAnotherThreadsCommitReachTheNextRead) {
  // A small cache, so that the transactions below flush in their middle; set
  // before the first read, since a new size drops the copies.
  db_.cache_size = 1;
  bool kept = false;
  EXPECT_EQ(read_seed_and_buffer(db_, 2), 100u);
  EXPECT_EQ(read_seed_and_buffer(db_, 2, &kept), 100u);
  ASSERT_TRUE(kept);
  // A change of a kept block that an intermediate flush writes in place,
  // then cancelled: the journal brings the block back, and the copy with it.
  ASSERT_EQ(begin_explicit_transaction(db_), 0);
  write_pattern(db_, 2, 200);
  for (int i = 0; i < 3000; ++i) {
    int64_t n = allocate_db_block(db_, 0, 1);
    ASSERT_GT(n, 0);
    write_pattern(db_, n, 0, true);
  }
  EXPECT_TRUE(header_rollback_flag(db_.header));  // block 2 went to the file
  EXPECT_EQ(cancel_explicit_transaction(db_), 0);
  EXPECT_EQ(read_seed_and_buffer(db_, 2), 100u);
  EXPECT_EQ(read_seed_and_buffer(db_, 5), 100u);
  // The same change committed: the copy follows the block's first write.
  EXPECT_EQ(read_seed_and_buffer(db_, 3), 100u);
  EXPECT_EQ(read_seed_and_buffer(db_, 3, &kept), 100u);
  ASSERT_TRUE(kept);
  ASSERT_EQ(begin_explicit_transaction(db_), 0);
  write_pattern(db_, 3, 200);
  for (int i = 0; i < 3000; ++i) {
    int64_t n = allocate_db_block(db_, 0, 1);
    ASSERT_GT(n, 0);
    write_pattern(db_, n, 0, true);
  }
  EXPECT_TRUE(header_rollback_flag(db_.header));
  const uint8_t* copy = find_committed_block(db_.committed, 3);
  ASSERT_NE(copy, nullptr);
  uint8_t stored[512];
  ASSERT_EQ(read_db_block(db_.file, 3, stored), 0);
  EXPECT_EQ(std::memcmp(copy, stored, sizeof stored), 0);  // the copy is what the file holds
  ASSERT_EQ(end_explicit_transaction(db_), 0);
  EXPECT_EQ(read_seed_and_buffer(db_, 3), 200u);
  // Another thread of this process commits through its own handle.
  EXPECT_EQ(read_seed_and_buffer(db_, 2), 100u);
  EXPECT_EQ(read_seed_and_buffer(db_, 2, &kept), 100u);
  ASSERT_TRUE(kept);
  std::thread writer([this] { change_through_other_handle(path_, 2, 2, 300); });
  writer.join();
  EXPECT_EQ(read_seed_and_buffer(db_, 2), 300u);
}

#ifdef TAVRIN_TEST_HOOKS
// Fails the first in-place write of `block` after the flagged header.
struct fail_in_place {
  int64_t block;
  bool flagged = false;
  static int hook(void* context, const char* step, int64_t block) {
    auto* self = static_cast<fail_in_place*>(context);
    if (std::strcmp(step, "write") != 0) return 0;
    if (block == 0) self->flagged = true;
    return self->flagged && block == self->block ? -5 : 0;
  }
};
#endif

TEST_F(CacheRetention, KeptBuffersAreJournaledAgainInTheNextTransaction) {
  TAVRIN_REQUIRE_FAULT_POINTS();
#ifdef TAVRIN_TEST_HOOKS
  // Committed once (the buffers of 3 and 4 are kept, journaled then) ...
  ASSERT_EQ(begin_explicit_transaction(db_), 0);
  write_pattern(db_, 3, 200);
  write_pattern(db_, 4, 200);
  ASSERT_EQ(end_explicit_transaction(db_), 0);
  ASSERT_TRUE(db_.committed_valid);
  // ... then changed again; the commit stops after 3 is written in place.
  fail_in_place fault{4};
  set_db_fault_hook(&fail_in_place::hook, &fault);
  ASSERT_EQ(begin_explicit_transaction(db_), 0);
  write_pattern(db_, 3, 300);
  write_pattern(db_, 4, 300);
  EXPECT_EQ(end_explicit_transaction(db_), -5);
  set_db_fault_hook(nullptr, nullptr);
  // The journal of the second transaction must bring back 3 as committed.
  EXPECT_EQ(read_seed_and_buffer(db_, 3), 200u);
  EXPECT_EQ(read_seed_and_buffer(db_, 4), 200u);
  open_database other;
  ASSERT_EQ(open_db_file(other, path_, false, true), 0);
  EXPECT_EQ(read_seed_and_buffer(other, 3), 200u);
  close_db_file(other);
#endif
}

// A flush adds copies of the blocks the transaction loaded or took more
// than once, never of blocks made whole once; every copy holds what the
// file holds, and the transaction reads its own content back.
TEST_F(CacheRetention, FlushesAddCopiesOfBlocksTakenAgainOnly) {
  db_.cache_size = 1;
  ASSERT_EQ(begin_explicit_transaction(db_), 0);
  write_pattern(db_, 2, 200);  // an old block, loaded
  std::vector<int64_t> once, again;
  for (int i = 0; i < 3000; ++i) {
    const int64_t n = allocate_db_block(db_, 0, 1);
    ASSERT_GT(n, 0);
    write_pattern(db_, n, 500, true);
    if (i % 8 == 0) {
      write_pattern(db_, n, 500);
      again.push_back(n);
    } else {
      once.push_back(n);
    }
  }
  ASSERT_TRUE(header_rollback_flag(db_.header));  // flushed on the way
  size_t again_kept = 0;
  for (int64_t n : again) again_kept += find_committed_block(db_.committed, n) != nullptr;
  EXPECT_GT(again_kept, 0u);
  for (int64_t n : once) EXPECT_EQ(find_committed_block(db_.committed, n), nullptr) << n;
  uint8_t stored[512];
  for (int64_t n = 1; n <= again.back(); ++n) {
    const uint8_t* copy = find_committed_block(db_.committed, n);
    if (!copy) continue;
    ASSERT_EQ(read_db_block(db_.file, n, stored), 0) << n;
    EXPECT_EQ(std::memcmp(copy, stored, 512), 0) << n;
  }
  for (int64_t n : again) {
    block_buffer* buffer = nullptr;
    ASSERT_EQ(cache_get_block(db_, n, false, &buffer), 0);
    uint8_t expected[512];
    fill_pattern(expected, 500 + uint64_t(n));
    EXPECT_EQ(std::memcmp(buffer->data, expected, 508), 0) << n;
    cache_release_block(db_, buffer);
  }
  for (int i = 0; i < 100; ++i) {  // still changed at the commit
    const int64_t n = allocate_db_block(db_, 0, 1);
    ASSERT_GT(n, 0);
    write_pattern(db_, n, 500, true);
    once.push_back(n);
  }
  ASSERT_EQ(end_explicit_transaction(db_), 0);
  // After the commit too, blocks made whole once have no copy, and every
  // copy is the file's block.
  ASSERT_TRUE(db_.committed_valid);
  for (int64_t n : once) {
    EXPECT_EQ(find_committed_block(db_.committed, n), nullptr) << n;
    ASSERT_EQ(read_db_block(db_.file, n, stored), 0) << n;
    uint8_t expected[512];
    fill_pattern(expected, 500 + uint64_t(n));
    EXPECT_EQ(std::memcmp(stored, expected, 508), 0) << n;
  }
  for (int64_t n = 1; n <= once.back(); ++n) {
    const uint8_t* copy = find_committed_block(db_.committed, n);
    if (!copy) continue;
    ASSERT_EQ(read_db_block(db_.file, n, stored), 0) << n;
    EXPECT_EQ(std::memcmp(copy, stored, 512), 0) << n;
  }
  EXPECT_EQ(read_seed_and_buffer(db_, 2), 200u);
}

// The same transactions on two copies of one database, with a small cache
// so that they need intermediate flushes: one handle that keeps its cache
// between them, and a handle reopened for each. The files must be equal.
TEST(CacheRetentionFiles, KeptCacheWritesTheSameFileAsAFreshOne) {
  install_default_db_page_cipher();
  const std::string origin = test::scratch_path("origin");
  const std::string kept_path = test::scratch_path("kept");
  const std::string fresh_path = test::scratch_path("fresh");
  {
    open_database db;
    test::create_and_open(db, origin);
    close_db_file(db);
  }
  test::copy_file(origin, kept_path);
  test::copy_file(origin, fresh_path);

  // Transaction t on an open handle: adds blocks in the first, then rewrites
  // ranges and adds a few.
  auto run = [](open_database& db, int t) {
    ASSERT_EQ(begin_explicit_transaction(db), 0);
    uint8_t content[512];
    if (t == 0) {
      for (int i = 0; i < 3000; ++i) {
        int64_t n = allocate_db_block(db, 0, 1);
        ASSERT_GT(n, 0);
        fill_pattern(content, uint64_t(n));
        ASSERT_EQ(put_block(db, n, content, true), 0);
      }
    } else {
      const int64_t first = t == 1 ? 1 : 600;
      const int64_t last = t == 1 ? 3000 : 2400;
      for (int64_t n = first; n <= last; ++n) {
        fill_pattern(content, uint64_t(n) * 7 + uint64_t(t));
        ASSERT_EQ(put_block(db, n, content, false), 0);
      }
      for (int i = 0; i < 100; ++i) {
        int64_t n = allocate_db_block(db, 0, 1);
        ASSERT_GT(n, 0);
        fill_pattern(content, uint64_t(n) + 9000);
        ASSERT_EQ(put_block(db, n, content, true), 0);
      }
    }
    ASSERT_EQ(end_explicit_transaction(db), 0);
  };
  constexpr uint32_t small_cache = 2;
  open_database kept;
  ASSERT_EQ(open_db_file(kept, kept_path, false, true), 0);
  kept.cache_size = small_cache;
  for (int t = 0; t < 3; ++t) {
    run(kept, t);
    open_database fresh;
    ASSERT_EQ(open_db_file(fresh, fresh_path, false, true), 0);
    fresh.cache_size = small_cache;
    run(fresh, t);
    close_db_file(fresh);
  }
  EXPECT_TRUE(kept.committed_valid);
  close_db_file(kept);
  EXPECT_TRUE(test::read_file_bytes(kept_path) == test::read_file_bytes(fresh_path));
  test::remove_scratch(origin);
  test::remove_scratch(kept_path);
  test::remove_scratch(fresh_path);
  remove_db_page_cipher();
}

}  // namespace
}  // namespace tavrin
