// Long record chains read through copies of their blocks give what the
// reads through the cache give: the same bytes, the transaction's own
// changes included, and the same error and report for a damaged block.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "database/block_allocation.h"
#include "database/block_cache.h"
#include "database/committed_blocks.h"
#include "database/database_file.h"
#include "database/db_errors.h"
#include "database/page_cipher.h"
#include "database/records.h"
#include "database/transaction.h"
#include "foundation/bytes.h"
#include "foundation/crash_report.h"
#include "platform/file.h"
#include "db_test_support.h"

namespace tavrin {
namespace {

using test::fill_pattern;

// Two chains of 20 blocks, blocks 1..20 and 21..40, each record filling
// its last block but 100 bytes.
constexpr int64_t chain_blocks = 20;
constexpr int64_t chain_count = 2;
constexpr size_t record_bytes = record_first_block_bytes + (chain_blocks - 1) * record_piece_bytes - 100;
static_assert(chain_blocks > int64_t(record_copied_chain_blocks));

// Block n's content with the seed: the pattern, its first 8 bytes the link
// to the next block unless it ends its chain.
void chain_block(int64_t n, uint64_t seed, uint8_t* content) {
  fill_pattern(content, seed + uint64_t(n));
  if (n % chain_blocks != 0) put_i64le(content, n + 1);
}

struct read_result {
  int rc = 0;
  std::vector<uint8_t> record;
  std::string report;  // what the read added to the crash report
  uint64_t buffers = 0;  // held by the cache after the read
};

class LongChainRead : public testing::Test {
 protected:
  void SetUp() override {
    install_default_db_page_cipher();
    path_ = test::scratch_path("db");
    folder_ = test::scratch_path("reports");
    ASSERT_EQ(folder_create(folder_), 0);
    set_crash_report_folder(folder_);
    test::create_and_open(db_, path_);
    ASSERT_EQ(begin_explicit_transaction(db_), 0);
    for (int64_t i = 0; i < chain_blocks * chain_count; ++i) {
      int64_t n = allocate_db_block(db_, 0, 1);
      ASSERT_EQ(n, i + 1);
      uint8_t content[512];
      chain_block(n, 100, content);
      ASSERT_EQ(test::put_block(db_, n, content, true), 0);
    }
    ASSERT_EQ(end_explicit_transaction(db_), 0);
  }
  void TearDown() override {
    set_long_chains_copied(true);
    close_db_file(db_);
    set_crash_report_folder("");
    test::remove_scratch(folder_);
    test::remove_scratch(path_);
    remove_db_page_cipher();
  }

  std::string report_text() {
    std::string report;
    read_whole_file(crash_report_path(), report);
    return report;
  }

  // The chain from `first` read one way in a transaction of its own, after
  // `prepare` (in that transaction) has run; the transaction is undone.
  read_result read_chain(bool copied, int64_t first, bool cold,
                         const std::function<void(open_database&)>& prepare) {
    read_result result;
    if (cold) clear_committed_blocks(db_.committed);
    const std::string before = report_text();
    EXPECT_EQ(open_transaction(db_), 0);
    prepare(db_);
    set_long_chains_copied(copied);
    result.record.assign(record_bytes, 0xEE);
    result.rc = read_record(db_, first, result.record.data(), record_bytes, nullptr);
    set_long_chains_copied(true);
    result.buffers = db_.cache.nb_buffers;
    EXPECT_EQ(db_.cache.locks_held, 0u);
    rollback_transaction(db_);
    release_transaction(db_);
    result.report = report_text().substr(before.size());
    return result;
  }

  // The record a chain gives when its blocks hold these contents.
  static std::vector<uint8_t> record_of(const std::vector<std::vector<uint8_t>>& blocks) {
    std::vector<uint8_t> record;
    for (size_t i = 0; i < blocks.size(); ++i) {
      if (i + 1 < blocks.size()) {
        record.insert(record.end(), blocks[i].begin() + record_link_bytes,
                      blocks[i].begin() + record_link_bytes + record_piece_bytes);
      } else {
        record.insert(record.end(), blocks[i].begin(), blocks[i].begin() + (record_bytes - record.size()));
      }
    }
    return record;
  }

  void damage_block(int64_t n) {
    int file = file_open(path_, file_access::read_write, file_disposition::open_existing);
    ASSERT_GE(file, 0);
    uint8_t raw[512];
    ASSERT_EQ(file_read_at(file, raw, 512, n * 512), 512);
    raw[100] ^= 0x04;
    ASSERT_EQ(file_write_at(file, raw, 512, n * 512), 512);
    file_close(file);
  }

  std::string path_;
  std::string folder_;
  open_database db_;
};

// Writes block n of its chain with the seed in the open transaction.
void change_block(open_database& db, int64_t n, uint64_t seed) {
  uint8_t content[512];
  chain_block(n, seed, content);
  ASSERT_EQ(test::put_block(db, n, content, false), 0);
}

TEST_F(LongChainRead, CopiedReadsGiveWhatCachedReadsGive) {
  struct read_case {
    const char* what;
    int64_t first;
    bool cold;  // no committed copies at the start
    std::function<void(open_database&)> prepare;
    std::vector<std::pair<int64_t, uint64_t>> changed;  // blocks the record shows changed, seed
    bool writes = false;  // the transaction changes blocks before the read
  };
  const auto nothing = [](open_database&) {};
  // A block held by a clean buffer of this transaction.
  const auto take_buffer = [](int64_t n) {
    return [n](open_database& db) {
      block_buffer* buffer = nullptr;
      ASSERT_EQ(cache_get_block(db, n, false, &buffer), 0);
      cache_release_block(db, buffer);
    };
  };
  const read_case cases[] = {
      {"from the file", 1, true, nothing, {}},
      {"the second chain from the file", 21, true, nothing, {}},
      {"from committed copies", 1, false, nothing, {}},
      {"some blocks held by buffers", 21, true,
       [&](open_database& db) {
         take_buffer(23)(db);
         take_buffer(30)(db);
       },
       {}},
      {"some blocks changed by the transaction", 1, true,
       [](open_database& db) {
         change_block(db, 3, 700);
         change_block(db, 12, 700);
         change_block(db, 20, 700);
       },
       {{3, 700}, {12, 700}, {20, 700}},
       true},
      {"another chain changed by the transaction", 21, true,
       [](open_database& db) { change_block(db, 5, 700); }, {}, true},
      {"changed blocks over committed copies", 1, false,
       [&](open_database& db) {
         change_block(db, 1, 800);
         take_buffer(7)(db);
         change_block(db, 15, 800);
       },
       {{1, 800}, {15, 800}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<uint8_t>> blocks;
    for (int64_t n = c.first; n < c.first + chain_blocks; ++n) {
      uint64_t seed = 100;
      for (const auto& [block, changed_seed] : c.changed)
        if (block == n) seed = changed_seed;
      blocks.emplace_back(512);
      chain_block(n, seed, blocks.back().data());
    }
    // Each read starts from the same committed copies: a cached read keeps
    // copies of the blocks it loads, a copied read none.
    const auto warm = [&] {
      if (!c.cold) read_chain(false, c.first, true, nothing);
    };
    warm();
    const read_result cached = read_chain(false, c.first, c.cold, c.prepare);
    warm();
    const read_result copied = read_chain(true, c.first, c.cold, c.prepare);
    EXPECT_EQ(cached.rc, 0);
    EXPECT_EQ(copied.rc, 0);
    EXPECT_TRUE(cached.record == record_of(blocks));
    EXPECT_TRUE(copied.record == cached.record);
    EXPECT_EQ(copied.report, "");
    // Once the transaction has changed a block, every block of the chain
    // takes its buffer as before, so the chunks fill alike.
    if (c.writes) {
      EXPECT_EQ(copied.buffers, cached.buffers);
    }
  }
  // Read from the file, the copies take no buffer; through the cache, one a block.
  const auto nothing_done = [](open_database&) {};
  EXPECT_EQ(read_chain(false, 1, true, nothing_done).buffers, uint64_t(chain_blocks));
  EXPECT_EQ(read_chain(true, 1, true, nothing_done).buffers, 0u);
}

TEST_F(LongChainRead, ADamagedBlockGivesTheSameErrorAndReport) {
  damage_block(14);
  for (bool cold : {true, false}) {
    SCOPED_TRACE(cold ? "from the file" : "after the other chain was read");
    if (!cold) read_chain(false, 21, true, [](open_database&) {});
    const read_result cached = read_chain(false, 1, cold, [](open_database&) {});
    const read_result copied = read_chain(true, 1, cold, [](open_database&) {});
    EXPECT_EQ(cached.rc, db_error_corrupted_block);
    EXPECT_EQ(copied.rc, db_error_corrupted_block);
    EXPECT_EQ(cached.report.substr(0, 22), "corrupted db block 14\n");
    EXPECT_EQ(copied.report, cached.report);
  }
  // The undamaged chain beside it reads alike both ways.
  const read_result cached = read_chain(false, 21, true, [](open_database&) {});
  const read_result copied = read_chain(true, 21, true, [](open_database&) {});
  EXPECT_EQ(cached.rc, 0);
  EXPECT_EQ(copied.rc, 0);
  EXPECT_TRUE(copied.record == cached.record);
}

}  // namespace
}  // namespace tavrin
