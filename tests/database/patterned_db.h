// A database of `block_count` blocks, block n holding the pattern of seed
// 100 + n, written in one transaction: the fixture of the tests that read
// blocks back and watch where each load is served from.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "database/block_allocation.h"
#include "database/database_file.h"
#include "database/page_cipher.h"
#include "database/transaction.h"
#include "db_test_support.h"

namespace tavrin::test {

class patterned_db : public testing::Test {
 protected:
  explicit patterned_db(int64_t block_count) : block_count_(block_count) {}
  void SetUp() override {
    install_default_db_page_cipher();
    path_ = scratch_path("db");
    create_and_open(db_, path_);
    ASSERT_EQ(begin_explicit_transaction(db_), 0);
    for (int64_t i = 0; i < block_count_; ++i) {
      int64_t n = allocate_db_block(db_, 0, 1);
      ASSERT_EQ(n, i + 1);
      write_pattern(db_, n, 100, true);
    }
    ASSERT_EQ(end_explicit_transaction(db_), 0);
  }
  void TearDown() override {
    close_db_file(db_);
    remove_scratch(path_);
    remove_db_page_cipher();
  }
  // Writes block n with the pattern of seed + n in the current transaction.
  static void write_pattern(open_database& db, int64_t n, uint64_t seed, bool is_new = false) {
    uint8_t content[512];
    fill_pattern(content, seed + uint64_t(n));
    ASSERT_EQ(put_block(db, n, content, is_new), 0);
  }
  int64_t block_count_;
  std::string path_;
  open_database db_;
};

}  // namespace tavrin::test
