#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "database/block_allocation.h"
#include "database/block_io.h"
#include "database/database_file.h"
#include "database/db_errors.h"
#include "database/db_header.h"
#include "database/free_ranges.h"
#include "database/page_cipher.h"
#include "database/transaction.h"
#include "platform/reserved_memory.h"
#include "db_test_support.h"

namespace tavrin {
namespace {

using test::fill_pattern;
using test::put_block;

#ifdef TAVRIN_TEST_HOOKS
// Every dirty buffer of the trie, by block number, as a walk finds them.
std::vector<int64_t> walked_dirty_blocks(const open_database& db) {
  std::vector<int64_t> walked(cache_count_dirty_buffers(db.cache));
  cache_count_dirty_buffers(db.cache, walked.data());
  return walked;
}

// The block numbers of the cache's list of changed buffers, in its order.
std::vector<int64_t> listed_changed_blocks(open_database& db) {
  size_t listed = 0;
  block_buffer* const* changed = cache_changed_buffers(db, &listed);
  std::vector<int64_t> numbers;
  for (size_t i = 0; i < listed; ++i) numbers.push_back(changed[i]->block_number);
  return numbers;
}
#endif

class BlockCache : public testing::Test {
 protected:
  void SetUp() override {
    path_ = test::scratch_path("db");
    test::create_and_open(db_, path_);
  }
  void TearDown() override {
    close_db_file(db_);
    test::remove_scratch(path_);
    set_cache_memory_load_source(nullptr);
  }
  // Opens a transaction whose header claims `count` blocks (content: zero blocks).
  void begin_with_blocks(int64_t count) {
    ASSERT_EQ(open_transaction(db_), 0);
    ASSERT_EQ(grow_db_file(db_.file, count), 0);
    set_header_block_count(db_.header, count);
    mark_header_changed(db_);
  }
  void end_without_commit() {
    rollback_transaction(db_);
    release_transaction(db_);
  }
  // Writes each block 1..last's own pattern straight to the file.
  void write_patterns(int64_t last) {
    uint8_t content[512];
    for (int64_t n = 1; n <= last; ++n) {
      fill_pattern(content, uint64_t(n));
      ASSERT_EQ(write_db_block(db_.file, n, content), 0);
    }
  }
  // Reads blocks 1..last through the cache: each holds its own pattern (the
  // checksum slot is the file's).
  void expect_patterns_read_back(int64_t last) {
    uint8_t content[512];
    for (int64_t n = 1; n <= last; ++n) {
      block_buffer* buffer;
      ASSERT_EQ(cache_get_block(db_, n, false, &buffer), 0) << n;
      fill_pattern(content, uint64_t(n));
      ASSERT_EQ(std::memcmp(buffer->data, content, 508), 0) << n;
      cache_release_block(db_, buffer);
    }
  }
  std::string path_;
  open_database db_;
};

TEST_F(BlockCache, RefusesBlockZeroAndBlocksBeyondTheCount) {
  begin_with_blocks(10);
  block_buffer* buffer = reinterpret_cast<block_buffer*>(1);
  const int64_t refused[] = {0, -1, 10, 11, INT64_MAX};
  for (int64_t n : refused) {
    EXPECT_EQ(cache_get_block(db_, n, false, &buffer), db_error_bad_block_number) << n;
    EXPECT_EQ(buffer, nullptr);
  }
  ASSERT_EQ(cache_get_block(db_, 9, false, &buffer), 0);
  cache_release_block(db_, buffer);
  cache_release_block(db_, nullptr);  // releasing none does nothing
  end_without_commit();
}

TEST_F(BlockCache, GetsNestAndNewBlocksStartZeroed) {
  begin_with_blocks(10);
  block_buffer* first;
  ASSERT_EQ(cache_get_block(db_, 4, false, &first), 0);
  std::memset(first->data, 0xAB, 508);
  cache_mark_dirty(db_, first);
  block_buffer* again;
  ASSERT_EQ(cache_get_block(db_, 4, false, &again), 0);
  EXPECT_EQ(again, first);
  EXPECT_EQ(first->nb_locks, 2);
  EXPECT_EQ(first->data[7], 0xAB);
  cache_release_block(db_, again);
  cache_release_block(db_, first);
  ASSERT_EQ(cache_get_block(db_, 4, true, &again), 0);
  EXPECT_EQ(again->data[7], 0);
  EXPECT_EQ(again->before_image[7], 0);  // the stored content stays the before-image
  EXPECT_TRUE(again->dirty);
  cache_release_block(db_, again);
  // Discarding returns the block to its stored content.
  cache_discard_block(db_, 4);
  ASSERT_EQ(cache_get_block(db_, 4, false, &again), 0);
  EXPECT_FALSE(again->dirty);
  cache_release_block(db_, again);
  end_without_commit();
}

TEST_F(BlockCache, AllowsTwoHundredFiftyFiveLocks) {
  begin_with_blocks(10);
  block_buffer* buffer;
  for (int i = 0; i < 255; ++i) ASSERT_EQ(cache_get_block(db_, 3, false, &buffer), 0);
  EXPECT_EQ(buffer->nb_locks, 255);
  EXPECT_DEATH(cache_get_block(db_, 3, false, &buffer), "");
  for (int i = 0; i < 255; ++i) cache_release_block(db_, buffer);
  EXPECT_DEATH(cache_release_block(db_, buffer), "");
  end_without_commit();
}

TEST_F(BlockCache, LockedBuffersLeftAtCommitEndTheProcess) {
  begin_with_blocks(10);
  block_buffer* buffer;
  ASSERT_EQ(cache_get_block(db_, 3, false, &buffer), 0);
  EXPECT_DEATH(commit_transaction(db_), "");
  cache_release_block(db_, buffer);
  end_without_commit();
}

// Runs the same transaction with a cache of `chunks` and returns the file's
// bytes up to the block count.
std::string write_with_cache(const std::string& path, uint32_t chunks, size_t* header_writes) {
  open_database db;
  test::create_and_open(db, path);
  EXPECT_EQ(begin_explicit_transaction(db), 0);
  uint8_t content[512];
  for (int i = 0; i < 2200; ++i) {
    int64_t n = allocate_db_block(db, 0, 1);
    fill_pattern(content, uint64_t(n));
    EXPECT_EQ(put_block(db, n, content, true), 0);
  }
  EXPECT_EQ(end_explicit_transaction(db), 0);
  db.cache_size = chunks;
  test::step_recorder recorder;
  EXPECT_EQ(begin_explicit_transaction(db), 0);
  for (int64_t pass = 0; pass < 2; ++pass) {
    for (int64_t n = 1 + pass; n <= 2200; n += 1 + pass) {
      fill_pattern(content, uint64_t(n) * 7 + uint64_t(pass));
      EXPECT_EQ(put_block(db, n, content, false), 0);
    }
  }
  // Blocks given back and taken again in the same transaction.
  for (int64_t n = 100; n < 110; ++n) EXPECT_EQ(release_db_block(db, n), 0);
  for (int i = 0; i < 5; ++i) {
    int64_t n = allocate_db_block(db, 0, 1);
    fill_pattern(content, uint64_t(n) + 99);
    EXPECT_EQ(put_block(db, n, content, true), 0);
  }
  EXPECT_EQ(end_explicit_transaction(db), 0);
  *header_writes = 0;
  for (auto& step : recorder.steps) *header_writes += step.step == "write" && step.block == 0;
  uint8_t header[512];
  EXPECT_EQ(read_db_block(db.file, 0, header), 0);
  close_db_file(db);
  std::string bytes = test::read_file_bytes(path);
  bytes.resize(size_t(header_block_count(header)) * 512);
  return bytes;
}

TEST_F(BlockCache, TinyCacheWritesTheSameFileAsALargeOne) {
  TAVRIN_REQUIRE_FAULT_POINTS();
  install_default_db_page_cipher();
  const std::string small = test::scratch_path("small");
  const std::string large = test::scratch_path("large");
  size_t small_header_writes, large_header_writes;
  const std::string a = write_with_cache(small, 1, &small_header_writes);
  const std::string b = write_with_cache(large, 64, &large_header_writes);
  EXPECT_EQ(large_header_writes, 2u);  // flagged at commit, then cleared
  EXPECT_GT(small_header_writes, 3u);  // intermediate flushes flag it earlier
  EXPECT_EQ(a.size(), b.size());
  // The headers differ only in the commit check, which each file takes from
  // its path and the creation counter; every block in use is stored
  // identically. (A block freed in the transaction may keep the content an
  // intermediate flush gave it: it is free space either way.)
  uint8_t header_a[512], header_b[512];
  std::memcpy(header_a, a.data(), 512);
  std::memcpy(header_b, b.data(), 512);
  crypt_db_page(0, header_a);
  crypt_db_page(0, header_b);
  EXPECT_EQ(header_commit_counter(header_a), 2u);
  std::memset(header_a + 20, 0, 4);
  std::memset(header_b + 20, 0, 4);
  EXPECT_EQ(std::memcmp(header_a, header_b, 508), 0);
  ASSERT_EQ(count_free_ranges(header_a), 1u);
  EXPECT_EQ(free_range_first(header_a, 0), 105);
  EXPECT_EQ(free_range_count(header_a, 0), 5);
  size_t differing = 0;
  for (int64_t block = 1; block * 512 < int64_t(a.size()); ++block) {
    if (block >= 105 && block < 110) continue;
    if (a.compare(size_t(block) * 512, 512, b, size_t(block) * 512, 512) != 0) ++differing;
  }
  EXPECT_EQ(differing, 0u);
  test::remove_scratch(small);
  test::remove_scratch(large);
  remove_db_page_cipher();
}

// The list of changed buffers holds each dirty block once, in block order,
// however the blocks became dirty (taken as new, marked, marked again) or
// clean again (given up), read at several points of one transaction.
TEST_F(BlockCache, ChangedBuffersComeOnceEachInBlockOrder) {
  constexpr int64_t count = 2000;
  begin_with_blocks(count);
  std::mt19937 random(11);
  std::set<int64_t> dirty;
  for (int round = 0; round < 6; ++round) {
    for (int step = 0; step < 700; ++step) {
      const int64_t n = 1 + int64_t(random() % uint32_t(count - 1));
      block_buffer* buffer = nullptr;
      switch (random() % 4) {
        case 0:
          ASSERT_EQ(cache_get_block(db_, n, true, &buffer), 0);
          cache_release_block(db_, buffer);
          dirty.insert(n);
          break;
        case 3:
          cache_discard_block(db_, n);
          dirty.erase(n);
          break;
        default:
          ASSERT_EQ(cache_get_block(db_, n, false, &buffer), 0);
          cache_mark_dirty(db_, buffer);
          cache_release_block(db_, buffer);
          dirty.insert(n);
          break;
      }
    }
    size_t listed = 0;
    block_buffer* const* changed = cache_changed_buffers(db_, &listed);
    std::vector<int64_t> numbers;
    for (size_t i = 0; i < listed; ++i) {
      EXPECT_TRUE(changed[i]->dirty);
      numbers.push_back(changed[i]->block_number);
    }
    EXPECT_EQ(numbers, std::vector<int64_t>(dirty.begin(), dirty.end())) << "round " << round;
  }
  end_without_commit();
}

// Intermediate flushes make buffers clean and eviction hands them out again
// for other blocks: the list of changed buffers then holds each buffer once,
// never more entries than buffers in use, while what it returns stays every
// dirty block once in block order.
TEST_F(BlockCache, BuffersReusedAfterAFlushAreListedOnce) {
  constexpr int64_t count = 12000;
  db_.cache_size = 1;
  begin_with_blocks(count);
  size_t shrinks = 0, previous = 0;
  for (int64_t n = 20; n < count; ++n) {
    block_buffer* buffer = nullptr;
    ASSERT_EQ(cache_get_block(db_, n, true, &buffer), 0);
    cache_release_block(db_, buffer);
    if (n % 7 == 0) {  // a few low blocks change again and again, as index nodes do
      ASSERT_EQ(cache_get_block(db_, 1 + n % 13, false, &buffer), 0);
      cache_mark_dirty(db_, buffer);
      cache_release_block(db_, buffer);
    }
    const block_cache& cache = db_.cache;
    ASSERT_LE(cache.changed_count, cache.nb_buffers - cache.nb_free_buffers) << "block " << n;
    if (cache.changed_count < previous) ++shrinks;
    previous = cache.changed_count;
  }
  EXPECT_GT(shrinks, 3u);  // several intermediate flushes
  size_t listed = 0;
  block_buffer* const* changed = cache_changed_buffers(db_, &listed);
  ASSERT_GT(listed, 0u);
  for (size_t i = 0; i < listed; ++i) {
    EXPECT_TRUE(changed[i]->dirty);
    if (i > 0) {
      EXPECT_LT(changed[i - 1]->block_number, changed[i]->block_number);
    }
  }
  end_without_commit();
}

// Changed lists that grow a little at a time, unsorted, come out in order,
// and the room to sort them is taken again only when it doubles.
TEST_F(BlockCache, SortRoomForGrowingChangedListsDoubles) {
  constexpr int64_t count = 3000;
  begin_with_blocks(count);
  std::set<size_t> capacities;
  for (int64_t n = count - 1; n >= 1000; --n) {  // descending: never in order
    block_buffer* buffer = nullptr;
    ASSERT_EQ(cache_get_block(db_, n, true, &buffer), 0);
    cache_release_block(db_, buffer);
    if (n % 10 != 0) continue;
    size_t listed = 0;
    block_buffer* const* changed = cache_changed_buffers(db_, &listed);
    ASSERT_EQ(listed, size_t(count - n));
    for (size_t i = 0; i < listed; ++i) ASSERT_EQ(changed[i]->block_number, n + int64_t(i));
    capacities.insert(db_.cache.changed_keys_capacity);
  }
  EXPECT_LE(capacities.size(), 9u);  // 10 to 2000 entries: doublings, not 200 sizes
  end_without_commit();
}

#ifdef TAVRIN_TEST_HOOKS
// The count of dirty buffers the cache keeps equals a walk of the trie
// after every kind of step: blocks taken new, marked, marked again, given
// up with and without a before-image, written by intermediate flushes and
// evicted. The list of changed buffers stays every dirty block once, in
// order, also when an ascending list names a buffer twice in a row.
TEST_F(BlockCache, DirtyCountEqualsAWalkOfTheTrie) {
  constexpr int64_t count = 9000;
  db_.cache_size = 1;
  begin_with_blocks(count);
  std::mt19937 random(5);
  size_t flushes = 0, previous = 0;
  auto check = [&](int step) {
    ASSERT_EQ(db_.cache.nb_dirty, cache_count_dirty_buffers(db_.cache)) << "step " << step;
  };
  for (int step = 0; step < 30000; ++step) {
    block_buffer* buffer = nullptr;
    // Mostly ascending, as records are written, with random blocks between.
    const int64_t n = step % 3 == 0 ? 1 + int64_t(random() % uint32_t(count - 1)) : 1 + (step / 3) % (count - 1);
    switch (random() % 6) {
      case 0:
        ASSERT_EQ(cache_get_block(db_, n, true, &buffer), 0);
        cache_release_block(db_, buffer);
        break;
      case 1:
        cache_discard_block(db_, n);
        break;
      case 2:  // given up and changed again at once: listed twice in a row
        ASSERT_EQ(cache_get_block(db_, n, false, &buffer), 0);
        cache_mark_dirty(db_, buffer);
        cache_release_block(db_, buffer);
        cache_discard_block(db_, n);
        ASSERT_EQ(cache_get_block(db_, n, false, &buffer), 0);
        cache_mark_dirty(db_, buffer);
        cache_release_block(db_, buffer);
        break;
      case 3:
        ASSERT_EQ(cache_get_block(db_, n, false, &buffer), 0);
        cache_release_block(db_, buffer);
        break;
      default:
        ASSERT_EQ(cache_get_block(db_, n, false, &buffer), 0);
        cache_mark_dirty(db_, buffer);
        cache_mark_dirty(db_, buffer);
        cache_release_block(db_, buffer);
        break;
    }
    check(step);
    if (db_.cache.changed_count < previous) ++flushes;
    previous = db_.cache.changed_count;
    if (step % 1000 == 999) {
      // The plain form: every dirty buffer of the trie, by block number.
      const std::vector<int64_t> numbers = listed_changed_blocks(db_);
      ASSERT_EQ(numbers, walked_dirty_blocks(db_)) << "step " << step;
      ASSERT_EQ(numbers.size(), db_.cache.nb_dirty);
      previous = db_.cache.changed_count;
    }
  }
  EXPECT_GT(flushes, 3u);
  end_without_commit();
  EXPECT_EQ(db_.cache.nb_dirty, 0u);
}

// One transaction of reads, changes and new blocks in a cache of two chunks,
// with the eviction forecast and without it: the same steps reach the file
// in the same order, the file ends with the same bytes, and after every get
// the cache holds as many buffers and nodes, free and in use.
struct forecast_run {
  std::vector<test::step_record> steps;
  std::vector<uint64_t> counts;
  std::string bytes;
};

forecast_run run_with_forecast(const std::string& path, bool forecast) {
  forecast_run run;
  set_cache_eviction_forecast(forecast);
  open_database db;
  test::create_and_open(db, path);
  uint8_t content[512];
  EXPECT_EQ(begin_explicit_transaction(db), 0);
  for (int i = 0; i < 6000; ++i) {
    int64_t n = allocate_db_block(db, 0, 1);
    fill_pattern(content, uint64_t(n));
    EXPECT_EQ(put_block(db, n, content, true), 0);
  }
  EXPECT_EQ(end_explicit_transaction(db), 0);
  db.cache_size = 2;  // an eviction alone frees enough only beyond 1000 buffers
  {
    test::step_recorder recorder;
    EXPECT_EQ(begin_explicit_transaction(db), 0);
    std::mt19937 random(17);
    for (int step = 0; step < 18000; ++step) {
      // Phases that scan the file, where evictions alone make room (the
      // buffers left share their nodes), and phases of many changes, where
      // the dirty buffers fill the cache and force flushes; their second
      // half only adds blocks, so that the dirty buffers they leave are
      // consecutive.
      const bool scan = (step / 3000) % 2 == 0;
      const uint32_t kind = scan ? 0 : (step % 3000 < 1500 ? 4 + random() % 4 : (random() % 2 ? 0 : 6));
      block_buffer* buffer = nullptr;
      if (kind < 4) {  // reads
        const int64_t n = 1 + (scan ? step % 5999 : int64_t(random() % 5999));
        EXPECT_EQ(cache_get_block(db, n, false, &buffer), 0);
        cache_release_block(db, buffer);
      } else if (kind < 6) {  // old blocks changed
        const int64_t n = 1 + int64_t(random() % 5999);
        fill_pattern(content, uint64_t(n) * 3 + uint64_t(step));
        EXPECT_EQ(put_block(db, n, content, false), 0);
      } else {  // new blocks
        const int64_t n = allocate_db_block(db, 0, 1);
        fill_pattern(content, uint64_t(n) + uint64_t(step));
        EXPECT_EQ(put_block(db, n, content, true), 0);
      }
      const block_cache& cache = db.cache;
      run.counts.insert(run.counts.end(), {cache.nb_buffers, cache.nb_free_buffers, cache.nb_arrows,
                                           cache.nb_free_arrows, cache.chunk_count, cache.changed_count});
    }
    EXPECT_EQ(end_explicit_transaction(db), 0);
    run.steps = recorder.steps;
  }
  close_db_file(db);
  run.bytes = test::read_file_bytes(path);
  set_cache_eviction_forecast(true);
  return run;
}

// The state of the cache after an eviction: the counts and every block held
// with its dirty flag and locks.
struct eviction_state {
  uint64_t buffers, free_buffers, arrows, free_arrows, dirty;
  std::vector<int64_t> held;
  std::vector<uint32_t> flags;
  bool operator==(const eviction_state&) const = default;
};

std::vector<eviction_state> run_evictions(open_database& db, bool by_levels) {
  set_cache_eviction_by_levels(by_levels);
  std::vector<eviction_state> states;
  std::mt19937 random(17);
  constexpr int64_t count = int64_t(1) << 16;
  std::vector<block_buffer*> locked;
  int64_t run_at = 1;
  for (int step = 0; step < 40000; ++step) {
    // Runs, as records are written, and scattered blocks, so that the lowest
    // subtrees are full, sparse or hold a single path.
    const int64_t n = step % 4 == 0 ? 1 + int64_t(random() % uint32_t(count - 1)) : run_at;
    if (step % 4 != 0) run_at = run_at % (count - 1) + 1 + int64_t(random() % 3 == 0 ? random() % 200 : 0);
    if (run_at >= count) run_at = 1;
    const bool held_locked = std::any_of(locked.begin(), locked.end(),
                                         [&](const block_buffer* b) { return b->block_number == n; });
    block_buffer* buffer = nullptr;
    switch (random() % 8) {
      case 0:
        if (held_locked) break;
        EXPECT_EQ(cache_get_block(db, n, true, &buffer), 0);
        cache_release_block(db, buffer);
        break;
      case 1:
        if (!held_locked) cache_discard_block(db, n);
        break;
      case 2:  // kept locked across a few evictions
        EXPECT_EQ(cache_get_block(db, n, false, &buffer), 0);
        locked.push_back(buffer);
        break;
      case 3:
        EXPECT_EQ(cache_get_block(db, n, false, &buffer), 0);
        cache_mark_dirty(db, buffer);
        cache_release_block(db, buffer);
        break;
      default:
        EXPECT_EQ(cache_get_block(db, n, false, &buffer), 0);
        cache_release_block(db, buffer);
        break;
    }
    if (buffer) {
      EXPECT_EQ(buffer->block_number, n);  // never another block's buffer
    }
    if (locked.size() > 40 || (step % 997 == 0 && !locked.empty())) {
      cache_release_block(db, locked.front());
      locked.erase(locked.begin());
    }
    if (step % 250 == 249) {
      cache_evict(db);
      eviction_state state{db.cache.nb_buffers, db.cache.nb_free_buffers, db.cache.nb_arrows,
                           db.cache.nb_free_arrows, db.cache.nb_dirty, {}, {}};
      state.held.resize(cache_count_held_buffers(db.cache));
      cache_count_held_buffers(db.cache, state.held.data());
      for (int64_t held : state.held) {
        block_buffer* again = nullptr;
        EXPECT_EQ(cache_get_block(db, held, false, &again), 0);
        state.flags.push_back(uint32_t(again->dirty) | uint32_t(again->nb_locks - 1) << 1);
        // The same buffer as a walk finds: the table of recent lookups
        // names no freed buffer.
        EXPECT_EQ(again->block_number, held);
        cache_release_block(db, again);
      }
      states.push_back(std::move(state));
    }
  }
  for (block_buffer* b : locked) cache_release_block(db, b);
  set_cache_eviction_by_levels(true);
  return states;
}

// The eviction walks the lowest levels of the trie level by level; it frees
// what the recursive walk (kept as the old form) frees, in a cache that
// also flushes when it runs short.
TEST_F(BlockCache, EvictionByLevelsFreesWhatTheRecursiveWalkFrees) {
  std::vector<eviction_state> states[2];
  for (bool by_levels : {true, false}) {
    db_.cache_size = 2;
    begin_with_blocks(int64_t(1) << 16);
    states[by_levels] = run_evictions(db_, by_levels);
    end_without_commit();
  }
  ASSERT_EQ(states[0].size(), states[1].size());
  size_t freed_some = 0, kept_dirty_or_locked = 0;
  for (size_t i = 0; i < states[0].size(); ++i) {
    ASSERT_TRUE(states[0][i] == states[1][i]) << "eviction " << i;
    freed_some += states[0][i].free_buffers > 0;
    kept_dirty_or_locked += std::any_of(states[0][i].flags.begin(), states[0][i].flags.end(),
                                        [](uint32_t f) { return f != 0; });
  }
  EXPECT_GT(freed_some, 100u);
  EXPECT_GT(kept_dirty_or_locked, 100u);
}

TEST_F(BlockCache, EvictionForecastLeavesFlushesAndCountsAsTheyWere) {
  TAVRIN_REQUIRE_FAULT_POINTS();
  const std::string with = test::scratch_path("forecast");
  const std::string without = test::scratch_path("walk");
  const forecast_run a = run_with_forecast(with, true);
  const forecast_run b = run_with_forecast(without, false);
  ASSERT_EQ(a.steps.size(), b.steps.size());
  size_t header_writes = 0;
  for (size_t i = 0; i < a.steps.size(); ++i) {
    ASSERT_EQ(a.steps[i].step, b.steps[i].step) << i;
    ASSERT_EQ(a.steps[i].block, b.steps[i].block) << i;
    header_writes += a.steps[i].step == "write" && a.steps[i].block == 0;
  }
  EXPECT_GT(header_writes, 4u);  // intermediate flushes happened
  EXPECT_TRUE(a.counts == b.counts);
  // The files differ only in the commit check, taken from the path, of the
  // header and of its copies in the journal (and so in their checksums).
  ASSERT_EQ(a.bytes.size(), b.bytes.size());
  size_t differing = 0;
  for (size_t block = 0; block * 512 < a.bytes.size(); ++block) {
    std::string block_a = a.bytes.substr(block * 512, 512), block_b = b.bytes.substr(block * 512, 512);
    if (block_a == block_b) continue;
    for (std::string* copy : {&block_a, &block_b}) {
      copy->replace(20, 4, 4, '\0');
      copy->replace(508, 4, 4, '\0');
    }
    if (block_a != block_b) {
      ++differing;
      ADD_FAILURE() << "block " << block;
    }
  }
  EXPECT_EQ(differing, 0u);
  test::remove_scratch(with);
  test::remove_scratch(without);
}

// One transaction of changes in a cache of one chunk, a few old blocks
// kept changed and locked across flushes (which pass them by): after every
// flush, the list of changed buffers as the shortcuts keep it (no walk of
// the list when no buffer is dirty, the sort's pairs made in its first pass)
// or as the walks do.
struct changed_list_run {
  std::vector<std::vector<int64_t>> lists;  // after every flush
  std::vector<uint64_t> counts;
  test::recorded_file_run file;
  size_t flushes_passing_locked = 0;  // which leave those buffers dirty
  bool list_lost_a_buffer = false;
};

changed_list_run run_changed_list(const std::string& origin, const std::string& path, bool shortcuts) {
  set_cache_changed_list_shortcuts(shortcuts);
  changed_list_run run;
  uint8_t content[512];
  constexpr int64_t old_blocks = 3000;
  const auto write_old_blocks = [&](open_database& db) {
    EXPECT_EQ(begin_explicit_transaction(db), 0);
    for (int64_t i = 0; i < old_blocks; ++i) {
      const int64_t n = allocate_db_block(db, 0, 1);
      fill_pattern(content, uint64_t(n));
      EXPECT_EQ(put_block(db, n, content, true), 0);
    }
    EXPECT_EQ(end_explicit_transaction(db), 0);
  };
  run.file = test::record_work_on_copy(origin, path, [&](open_database& db) {
    EXPECT_EQ(begin_explicit_transaction(db), 0);
    std::mt19937 random(23);
    std::vector<block_buffer*> locked;
    size_t previous = 0;
    for (int step = 0; step < 20000 && !run.list_lost_a_buffer; ++step) {
      const int64_t n = 1 + int64_t(random() % (old_blocks - 1));
      const bool held = std::any_of(locked.begin(), locked.end(), [&](const block_buffer* b) { return b->block_number == n; });
      const size_t locked_before = locked.size();
      block_buffer* buffer = nullptr;
      switch (random() % 8) {
        case 0:  // changed and kept locked for a while
          // One, two or three at a time, by stretch.
          if (held || locked.size() > size_t(step / 5000 % 3) || (step / 2500) % 2 != 0) break;
          EXPECT_EQ(cache_get_block(db, n, false, &buffer), 0);
          cache_mark_dirty(db, buffer);
          buffer->data[step % 500] ^= 1;
          locked.push_back(buffer);
          break;
        case 1:  // given up and changed again at once: listed twice in a row
          if (held) break;
          fill_pattern(content, uint64_t(step));
          EXPECT_EQ(put_block(db, n, content, false), 0);
          cache_discard_block(db, n);
          EXPECT_EQ(put_block(db, n, content, false), 0);
          break;
        case 2:
          if (held) break;
          fill_pattern(content, uint64_t(n) * 7 + uint64_t(step));
          EXPECT_EQ(put_block(db, n, content, false), 0);
          break;
        default: {  // new blocks, as records are written
          const int64_t added = allocate_db_block(db, 0, 1);
          fill_pattern(content, uint64_t(added) + uint64_t(step));
          EXPECT_EQ(put_block(db, added, content, true), 0);
          break;
        }
      }
      // Stretches with locked buffers and stretches without any.
      const bool locking = (step / 2500) % 2 == 0;
      if (!locked.empty() && (!locking || random() % 40 == 0)) {
        cache_release_block(db, locked.front());
        locked.erase(locked.begin());
      }
      const size_t count = db.cache.changed_count;
      run.counts.push_back(count);
      if (count < previous) {  // a flush
        run.flushes_passing_locked += locked_before > 0;
        std::vector<int64_t> numbers = listed_changed_blocks(db);
        // A dirty buffer missing from the list would never be written.
        run.list_lost_a_buffer = numbers != walked_dirty_blocks(db);
        run.lists.push_back(std::move(numbers));
      }
      previous = db.cache.changed_count;
    }
    for (block_buffer* b : locked) cache_release_block(db, b);
    if (run.list_lost_a_buffer) {
      EXPECT_EQ(cancel_explicit_transaction(db), 0);
    } else {
      EXPECT_EQ(end_explicit_transaction(db), 0);
    }
  }, write_old_blocks);
  set_cache_changed_list_shortcuts(true);
  return run;
}

TEST(BlockCacheChangedList, ShortcutsListAndWriteWhatTheWalksDo) {
  const std::string origin = test::create_origin("origin"), path = test::scratch_path("changed");
  const changed_list_run walked = run_changed_list(origin, path, false);
  const changed_list_run shortcut = run_changed_list(origin, path, true);
  test::remove_scratch(origin);
  ASSERT_FALSE(walked.list_lost_a_buffer);
  ASSERT_FALSE(shortcut.list_lost_a_buffer);
  EXPECT_TRUE(shortcut.lists == walked.lists);
  EXPECT_TRUE(shortcut.counts == walked.counts);
  test::expect_same_steps(shortcut.file.steps, walked.file.steps);
  EXPECT_TRUE(shortcut.file.bytes == walked.file.bytes);
  EXPECT_GT(walked.lists.size(), 10u);
  EXPECT_GT(walked.flushes_passing_locked, 3u);
  EXPECT_LT(walked.flushes_passing_locked + 3, walked.lists.size());  // and flushes that leave none
}

#endif  // TAVRIN_TEST_HOOKS

uint32_t high_load() { return 90; }
uint32_t low_load() { return 50; }

TEST_F(BlockCache, HighMemoryLoadStopsGrowthAtThirtyTwoChunks) {
  struct {
    memory_load_source load;
    bool above_32;
  } cases[] = {{high_load, false}, {low_load, true}};
  for (auto& c : cases) {
    set_cache_memory_load_source(c.load);
    db_.cache_size = 64;
    begin_with_blocks(40001);
    uint32_t most_chunks = 0;
    for (int64_t n = 1; n <= 40000; ++n) {
      block_buffer* buffer;
      ASSERT_EQ(cache_get_block(db_, n, true, &buffer), 0);
      cache_release_block(db_, buffer);
      most_chunks = std::max(most_chunks, db_.cache.chunk_count);
    }
    EXPECT_EQ(most_chunks > 32, c.above_32);
    EXPECT_LE(most_chunks, 64u);
    end_without_commit();
  }
}

// A one-chunk cache evicts and prunes its trie all the time; every get, in
// any order, still finds the block's own content, also after a new block's
// discard emptied the part of the trie above it.
TEST_F(BlockCache, EvictionsAndDiscardsKeepEveryBlockFindable) {
  constexpr int64_t count = 6000;
  db_.cache_size = 1;
  begin_with_blocks(count);
  uint8_t content[512];
  for (int64_t n = 1; n < count; ++n) {
    fill_pattern(content, uint64_t(n));
    ASSERT_EQ(write_db_block(db_.file, n, content), 0);
  }
  std::vector<int64_t> order;
  for (int64_t n = 1; n < count; ++n) order.push_back(n);
  std::vector<int64_t> backward(order.rbegin(), order.rend());
  std::vector<int64_t> shuffled = order;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
  for (const auto* pass : {&order, &shuffled, &backward, &shuffled}) {
    for (int64_t n : *pass) {
      block_buffer* buffer;
      if (n % 97 == 0) {  // taken as new and given up: its path is pruned
        ASSERT_EQ(cache_get_block(db_, n, true, &buffer), 0);
        cache_release_block(db_, buffer);
        cache_discard_block(db_, n);
      }
      ASSERT_EQ(cache_get_block(db_, n, false, &buffer), 0) << n;
      fill_pattern(content, uint64_t(n));
      // The checksum slot is the file's; the rest is the pattern.
      ASSERT_EQ(std::memcmp(buffer->data, content, 508), 0) << n;
      cache_release_block(db_, buffer);
    }
  }
  end_without_commit();
}

// The pages that [start, start + size) touches, of 4 KiB.
size_t pages_spanned(const void* start, size_t size) {
  const uintptr_t first = reinterpret_cast<uintptr_t>(start);
  return (first + size + 4095) / 4096 - first / 4096;
}

// The table of recent lookups is sized for the whole cache at the first
// get, so filling the cache does not grow it; a cache made larger later gets
// a table for its new size when the next transaction starts, grows it as
// its buffers outrun even that, and every block stays findable.
TEST_F(BlockCache, RecentTableIsSizedForTheWholeCacheAndGrowsOnlyBeyondIt) {
  constexpr int64_t count = 40000;
  const auto begin_with_patterns = [&] {
    begin_with_blocks(count);
    write_patterns(count - 1);
  };
  db_.cache_size = 4;
  begin_with_patterns();
  block_buffer* first;
  ASSERT_EQ(cache_get_block(db_, 1, false, &first), 0);
  cache_release_block(db_, first);
  const uint64_t whole_cache = uint64_t(db_.cache_size) * db_cache_chunk_size / sizeof(block_buffer);
  const uint32_t sized_mask = db_.cache.recent_mask;
  EXPECT_GE(uint64_t(sized_mask) + 1, whole_cache * 4);
  expect_patterns_read_back(count - 1);
  EXPECT_EQ(db_.cache.recent_mask, sized_mask);
  end_without_commit();

  db_.cache_size = 32;  // more buffers than the table was sized for
  begin_with_patterns();
  // The transaction starts with an empty table sized for the larger cache,
  // backed with memory, room to list every buffer of the cache as changed,
  // and room, backed too, to order that list at the commit.
  const uint64_t larger_cache = uint64_t(db_.cache_size) * db_cache_chunk_size / sizeof(block_buffer);
  EXPECT_GE(uint64_t(db_.cache.recent_mask) + 1, larger_cache * 4);
  EXPECT_GE(db_.cache.changed_capacity, larger_cache);
  EXPECT_GT(db_.cache.recent_used_capacity, db_.cache.recent_mask / 4);
  EXPECT_GE(db_.cache.changed_keys_capacity, 2 * larger_cache);
  uint8_t probe[1];
  if (populate_pages(probe, sizeof probe)) {
    const size_t table_bytes = (size_t(db_.cache.recent_mask) + 1) * sizeof(recent_block);
    EXPECT_EQ(resident_pages(db_.cache.recent, table_bytes), pages_spanned(db_.cache.recent, table_bytes));
    const size_t sort_bytes = db_.cache.changed_keys_capacity * sizeof(changed_key);
    EXPECT_EQ(resident_pages(db_.cache.changed_keys, sort_bytes), pages_spanned(db_.cache.changed_keys, sort_bytes));
  }
  for (size_t i = 0; i <= db_.cache.recent_mask; ++i) {
    ASSERT_EQ(db_.cache.recent[i].buffer, nullptr) << i;
  }
  expect_patterns_read_back(count - 1);
  EXPECT_GT(db_.cache.recent_mask, sized_mask);
  EXPECT_GE(uint64_t(db_.cache.recent_mask) + 1, db_.cache.nb_buffers * 4);
  expect_patterns_read_back(count - 1);
  end_without_commit();
}

// A transaction that took chunks from the system leaves them, and as many
// more while the cache may grow, backed with memory for the next ones; a
// cache keeps no chunk beyond its size; the blocks read back the same
// through chunks kept in either way.
TEST_F(BlockCache, ChunksKeptForLaterTransactionsAreBackedWithMemory) {
  constexpr int64_t count = 1500;  // a chunk and a half of buffers
  // Whether the system backs pages on request at all (Linux 5.14 and later).
  uint8_t probe[1];
  const bool populates = populate_pages(probe, sizeof probe);
  const auto expect_spares_backed = [&] {
    if (!populates) return;
    for (uint32_t i = 0; i < db_.cache.spare_count; ++i) {
      const uint8_t* chunk = db_.cache.spare_chunks[i];
      EXPECT_EQ(resident_pages(chunk, db_cache_chunk_size), pages_spanned(chunk, db_cache_chunk_size)) << i;
    }
  };
  struct case_row {
    uint32_t cache_size;
    uint32_t spares_after;  // the chunks used, and as many ready within the size
  };
  const case_row rows[] = {{8, 4}, {3, 3}, {2, 2}};
  for (const case_row& row : rows) {
    SCOPED_TRACE(row.cache_size);
    db_.cache_size = row.cache_size;
    begin_with_blocks(count);
    write_patterns(count - 1);
    expect_patterns_read_back(count - 1);
    EXPECT_EQ(db_.cache.chunk_count, 2u);
    end_without_commit();
    EXPECT_EQ(db_.cache.spare_count, row.spares_after);
    expect_spares_backed();
    // The next transaction works in the kept chunks and takes none from the system.
    begin_with_blocks(count);
    expect_patterns_read_back(count - 1);
    EXPECT_EQ(db_.cache.fresh_chunks, 0u);
    end_without_commit();
    EXPECT_EQ(db_.cache.spare_count, row.spares_after);
    cache_free_memory(db_.cache);
  }
}

// After a transaction larger than any before, the spares are enough for one
// a quarter larger (two chunks at least), backed with memory: transactions
// that grow little by little take no chunk from the system, the spares never
// pass the cache size, and every block reads back the same.
TEST_F(BlockCache, SparesAreReadyForATransactionLargerThanAnyBefore) {
  constexpr int64_t count = 9000;
  uint8_t probe[1];
  const bool populates = populate_pages(probe, sizeof probe);
  db_.cache_size = 12;
  // Blocks read by each transaction, in turn.
  const int64_t reads[] = {1500, 2500, 3500, 4500, 500, 5500, 6500, 8500, 8900};
  uint32_t most = 0, grew_from_spares = 0;
  for (int64_t last : reads) {
    SCOPED_TRACE(last);
    const uint32_t spares_before = db_.cache.spare_count;
    begin_with_blocks(count);
    write_patterns(last);
    expect_patterns_read_back(last);
    const uint32_t used = db_.cache.chunk_count;
    EXPECT_EQ(db_.cache.fresh_chunks, used > spares_before ? used - spares_before : 0);
    grew_from_spares += used > most && db_.cache.fresh_chunks == 0;
    most = std::max(most, used);
    end_without_commit();
    EXPECT_EQ(db_.cache.most_chunks, most);
    EXPECT_EQ(db_.cache.spare_count, std::min(db_.cache_size, most + std::max(most / 4, 2u)));
    for (uint32_t i = 0; populates && i < db_.cache.spare_count; ++i) {
      const uint8_t* chunk = db_.cache.spare_chunks[i];
      EXPECT_EQ(resident_pages(chunk, db_cache_chunk_size), pages_spanned(chunk, db_cache_chunk_size)) << i;
    }
  }
  // Transactions larger than any before worked in chunks already in memory.
  EXPECT_GE(grew_from_spares, 4u);
  EXPECT_GE(most, 9u);
}

TEST_F(BlockCache, FailsCleanlyWhenEveryBufferIsLocked) {
  db_.cache_size = 1;
  begin_with_blocks(3000);
  std::vector<block_buffer*> held;
  int rc = 0;
  for (int64_t n = 1; n < 3000 && rc == 0; ++n) {
    block_buffer* buffer;
    rc = cache_get_block(db_, n, false, &buffer);
    if (rc == 0) held.push_back(buffer);
  }
  EXPECT_EQ(rc, db_error_cache_exhausted);
  EXPECT_GT(held.size(), 900u);
  for (block_buffer* buffer : held) cache_release_block(db_, buffer);
  // Released buffers can be evicted again.
  block_buffer* buffer;
  for (int i = 0; i < 200; ++i) {
    cache_release_block(db_, nullptr);
  }
  ASSERT_EQ(cache_get_block(db_, 2999, false, &buffer), 0);
  cache_release_block(db_, buffer);
  end_without_commit();
}

}  // namespace
}  // namespace tavrin
